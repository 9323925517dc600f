/*
 * Turns raw return addresses into a library, an owner, a function and a place in the source. add()
 * collects addresses, resolve() sorts them, groups them by the file they were loaded from and runs
 * addr2line once for each group outside the C runtime, and frame() finds an address by binary
 * search. resolve() therefore has to run after the last add() and before the first frame(). Where
 * addr2line gives nothing, a frame still has the library and owner found through dladdr.
 * shortFunction() and ownerName() need no Resolver and turn results into short text.
 */
#include "bench/pipeline/StackNames.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>

namespace stack_names {

namespace {

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// With position 0, rfind can match only at the start, so a long text is not searched through.
bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The program is settled first, whatever its file name. The rest go by prefix, so version suffixes
// do not matter: libc.so.6 comes out as System. Case counts, which keeps libkorvel_NDI apart from
// libkorvel_ndi_runtime.
Owner ownerOf(const std::string& library, bool isProgram) {
    if (isProgram) {
        return Owner::Program;
    }
    if (startsWith(library, "libkorvel_NDI")) {
        return Owner::KorvelNdi;
    }
    if (startsWith(library, "libkorvel_Capture")) {
        return Owner::KorvelCapture;
    }
    if (startsWith(library, "libkorvel_ndi_runtime")) {
        return Owner::Runtime;
    }
    if (startsWith(library, "libc.so") || startsWith(library, "libstdc++") ||
        startsWith(library, "libgcc_s") || startsWith(library, "libm.so") ||
        startsWith(library, "ld-linux")) {
        return Owner::System;
    }
    return Owner::Library;
}

std::string programPath() {
    char path[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty string.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Where the program itself is loaded: dladdr names it by however it was started.
void* programBase() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&programPath), &info);
    return info.dli_fbase;
}

// Runs addr2line on `offsets` of `file`: for each, the chain of functions inlined at it
// (innermost first) and the innermost place.
std::vector<std::pair<std::vector<std::string>, std::string>> lookUp(
    const std::string& file, const std::vector<uintptr_t>& offsets) {
    // One result per offset, in the same order, whatever happens below: if addr2line cannot run,
    // the caller can still index it and finds empty entries.
    std::vector<std::pair<std::vector<std::string>, std::string>> results(offsets.size());
    if (offsets.empty()) {
        return results;
    }
    // A marker address after each one separates the inline chains in the output.
    std::ostringstream command;
    command << "addr2line -f -C -i -e '" << file << "'";
    for (uintptr_t offset : offsets) {
        command << " 0x" << std::hex << offset << " 0x0";
    }
    command << " 2>/dev/null";
    FILE* pipe = popen(command.str().c_str(), "r");
    if (pipe == nullptr) {
        return results;
    }
    std::vector<std::string> lines;
    char line[8192];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        lines.push_back(text);
    }
    pclose(pipe);
    size_t at = 0;
    // Output that ends early leaves the remaining results empty.
    for (size_t i = 0; i < offsets.size() && at + 1 < lines.size(); ++i) {
        auto& result = results[i];
        // Pairs of lines (function, place) up to the marker's "??" pair.
        bool first = true;
        // For an address in g, inlined into f, the lines are g, /src/a.cpp:10, f, /src/a.cpp:20
        // and then the marker's pair. The result is {g, f} with the place a.cpp:10.
        while (at + 1 < lines.size()) {
            const std::string function = lines[at];
            const std::string place = lines[at + 1];
            at += 2;
            if (function == "??" && startsWith(place, "??:")) {
                if (!first) {
                    break;
                }
                // The address itself had no name: its marker follows.
                if (at + 1 < lines.size() && lines[at] == "??") {
                    // Left unread, the marker would be taken for the next address's answer, and
                    // later results would land on the wrong offsets.
                    at += 2;
                }
                break;
            }
            if (first) {
                result.second = baseName(place);
            }
            first = false;
            result.first.push_back(function);
        }
    }
    return results;
}

}  // namespace

// Duplicates may be added, since resolve() removes them. New entries go at the end, which breaks
// the order frame() relies on until resolve() runs again.
void Resolver::add(void* const* frames, int depth) {
    for (int i = 0; i < depth; ++i) {
        Entry entry;
        entry.address = frames[i];
        entries.push_back(entry);
    }
    resolved = false;
}

void Resolver::resolve() {
    // Brings equal addresses together for unique() and gives frame() its search order. It has to
    // come before the batches are filled, because they refer to entries by index.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.address < b.address; });
    entries.erase(
        std::unique(entries.begin(), entries.end(),
                    [](const Entry& a, const Entry& b) { return a.address == b.address; }),
        entries.end());
    const std::string program = programPath();
    void* const programAt = programBase();
    struct Batch {
        std::string file;
        bool isProgram = false;
        // indices[k] and offsets[k] belong to the same entry.
        std::vector<size_t> indices;
        std::vector<uintptr_t> offsets;
    };
    std::map<std::string, Batch> batches;
    for (size_t i = 0; i < entries.size(); ++i) {
        Dl_info info{};
        // A return address points after its call: one byte back is inside it.
        void* inside = static_cast<char*>(entries[i].address) - 1;
        if (dladdr(inside, &info) == 0 || info.dli_fname == nullptr) {
            // An address in no loaded file keeps the default owner, Library, and gets no function
            // or place.
            entries[i].frame.library = "?";
            continue;
        }
        const bool isProgram = info.dli_fbase == programAt;
        const std::string file = isProgram ? program : std::string(info.dli_fname);
        Batch& batch = batches[file];
        batch.file = file;
        batch.isProgram = isProgram;
        batch.indices.push_back(i);
        // addr2line wants the position within the file, not in memory: with a library loaded at
        // 0x7f0000001000, the return address 0x7f0000002235 becomes 0x7f0000002234 and then the
        // offset 0x1234.
        batch.offsets.push_back(reinterpret_cast<uintptr_t>(inside) -
                                reinterpret_cast<uintptr_t>(info.dli_fbase));
        entries[i].frame.library = baseName(file);
        entries[i].frame.owner = ownerOf(entries[i].frame.library, isProgram);
    }
    for (auto& item : batches) {
        Batch& batch = item.second;
        // The C runtime's frames are told apart by library alone.
        if (ownerOf(baseName(batch.file), batch.isProgram) == Owner::System) {
            continue;
        }
        const auto found = lookUp(batch.file, batch.offsets);
        for (size_t k = 0; k < batch.indices.size(); ++k) {
            Frame& frame = entries[batch.indices[k]].frame;
            // The chain runs outwards, so back() is the function the others were inlined into. For
            // {g, f} the frame says f, while its place is the line inside g.
            if (!found[k].first.empty()) {
                frame.function = found[k].first.back();
            }
            frame.place = found[k].second;
        }
    }
    resolved = true;
}

// An address that was never added gives a default Frame, with an empty library; one that was added
// but belongs to no loaded file has "?" there.
Frame Resolver::frame(void* address) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), address,
                                     [](const Entry& e, void* a) { return e.address < a; });
    if (it != entries.end() && it->address == address) {
        return it->frame;
    }
    return Frame();
}

// Without a default case, a compiler can warn when a new Owner value is not handled here. The last
// return covers values outside the enum.
const char* ownerName(Owner owner) {
    switch (owner) {
        case Owner::Program:
            return "host";
        case Owner::KorvelNdi:
            return "korvel_NDI";
        case Owner::KorvelCapture:
            return "korvel_Capture";
        case Owner::Runtime:
            return "runtime";
        case Owner::System:
            return "C/C++ runtime";
        case Owner::Library:
            return "library";
    }
    return "?";
}

std::string shortFunction(const std::string& function) {
    // A lambda ("Outer::inner()::{lambda()#1}", also inside the template arguments of the
    // function that runs it) is named after the function it is in.
    const size_t lambda = function.find("::{lambda");
    if (lambda != std::string::npos) {
        // In "handler<void (), Outer::inner(int)::{lambda()#1}>::run" the parameter list is
        // skipped back to its opening bracket, then the name is read back to the space before it,
        // which gives "Outer::inner". The first match is used, so nested lambdas go by the
        // outermost function.
        size_t end = lambda;
        if (end > 0 && function[end - 1] == ')') {
            int open = 0;
            // Counting brackets finds the one that opens the whole list even when a parameter has
            // its own, as in f(void (*)(int)).
            while (end > 0) {
                const char c = function[--end];
                open += c == ')' ? 1 : c == '(' ? -1 : 0;
                if (open == 0) {
                    break;
                }
            }
        }
        size_t begin = end;
        while (begin > 0) {
            const char c = function[begin - 1];
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
                  c == '~')) {
                break;
            }
            --begin;
        }
        return function.substr(begin, end - begin);
    }
    const std::string& text = function;
    // Template arguments and parameters go, from the outside in.
    std::string result;
    int depth = 0;
    // "void Box<int>::put(char)" leaves this loop as "void Box::put".
    for (char c : text) {
        if (c == '<' || c == '(') {
            ++depth;
        } else if (c == '>' || c == ')') {
            // Held at 0 because a '>' need not close anything, as in operator->; a negative depth
            // would put the brackets that follow out of step.
            depth = std::max(0, depth - 1);
        } else if (depth == 0) {
            result += c;
        }
    }
    // A return type before the name.
    const size_t space = result.rfind(' ');
    if (space != std::string::npos) {
        result = result.substr(space + 1);
    }
    return result;
}

}  // namespace stack_names

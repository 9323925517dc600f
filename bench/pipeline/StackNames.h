#pragma once

// Names for the stacks the census keeps: which library a frame is in, and the function at it
// (through addr2line, on the library's own debug information). Used once a run is over:
// everything here allocates.

#include <string>
#include <vector>

namespace stack_names {

// Whose code a library is: the program itself, one of the plug-ins, the bundled runtime, the
// C and C++ runtime, or another library.
enum class Owner { Program, KorvelNdi, KorvelCapture, Runtime, System, Library };

struct Frame {
    std::string library;  // file name, without its folder
    Owner owner = Owner::Library;
    std::string function;  // outermost function at the address; empty when unknown
    std::string place;     // file:line of the innermost function, without folders
};

// Resolves every frame of the stacks given, with one addr2line run per library.
class Resolver {
public:
    void add(void* const* frames, int depth);
    void resolve();
    Frame frame(void* address) const;

private:
    struct Entry {
        void* address = nullptr;
        Frame frame;
    };
    std::vector<Entry> entries;
    bool resolved = false;
};

const char* ownerName(Owner owner);
// The function name without its parameters, template arguments and return type; a lambda
// named after the function it is in.
std::string shortFunction(const std::string& function);

}  // namespace stack_names

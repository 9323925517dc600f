#include "platform/os/LibraryFile.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/SharedLibrary.h"
#include "platform/os/WideText.h"
#include "platform/os/win/SystemError.h"

namespace korvel::os {

namespace {

// A file handle closed when it goes.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle(handle) {}
    ~FileHandle() {
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle; }

private:
    HANDLE handle;
};

bool readAt(HANDLE file, uint64_t offset, void* buffer, DWORD size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    return ::ReadFile(file, buffer, size, &got, &at) != FALSE && got == size;
}

std::string cutShort(uint64_t needed, uint64_t fileSize) {
    return "is cut short: its headers need " + std::to_string(needed) + " bytes, the file has " +
           std::to_string(fileSize);
}

std::string checkPe(HANDLE file, uint64_t fileSize) {
    IMAGE_DOS_HEADER dos{};
    if (fileSize < sizeof dos || !readAt(file, 0, &dos, sizeof dos) ||
        dos.e_magic != IMAGE_DOS_SIGNATURE) {
        return "is not a library (no PE header)";
    }
    const uint64_t ntOffset = static_cast<uint32_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    const uint64_t headerEnd = ntOffset + sizeof signature + sizeof header;
    if (headerEnd > fileSize) {
        return cutShort(headerEnd, fileSize);
    }
    if (!readAt(file, ntOffset, &signature, sizeof signature) ||
        !readAt(file, ntOffset + sizeof signature, &header, sizeof header)) {
        return "cannot be read";
    }
    if (signature != IMAGE_NT_SIGNATURE) {
        return "is not a library (no PE header)";
    }
    if (header.Machine != IMAGE_FILE_MACHINE_AMD64 ||
        header.SizeOfOptionalHeader < sizeof(IMAGE_OPTIONAL_HEADER64)) {
        return "is not a 64-bit library";
    }
    IMAGE_OPTIONAL_HEADER64 optional{};
    if (headerEnd + sizeof optional > fileSize) {
        return cutShort(headerEnd + sizeof optional, fileSize);
    }
    if (!readAt(file, headerEnd, &optional, sizeof optional)) {
        return "cannot be read";
    }
    if (optional.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        return "is not a 64-bit library";
    }
    if (optional.SizeOfHeaders > fileSize) {
        return cutShort(optional.SizeOfHeaders, fileSize);
    }
    const uint64_t sectionsAt = headerEnd + header.SizeOfOptionalHeader;
    const uint64_t sectionsEnd =
        sectionsAt + static_cast<uint64_t>(header.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER);
    if (sectionsEnd > fileSize) {
        return cutShort(sectionsEnd, fileSize);
    }
    std::vector<IMAGE_SECTION_HEADER> sections(header.NumberOfSections);
    if (!sections.empty() &&
        !readAt(file, sectionsAt, sections.data(),
                static_cast<DWORD>(sections.size() * sizeof(IMAGE_SECTION_HEADER)))) {
        return "cannot be read";
    }
    for (const IMAGE_SECTION_HEADER& section : sections) {
        const uint64_t end =
            static_cast<uint64_t>(section.PointerToRawData) + section.SizeOfRawData;
        if (section.SizeOfRawData > 0 && end > fileSize) {
            return cutShort(end, fileSize);
        }
    }
    return {};
}

// The program's module handle is its base address, inside its image.
std::wstring folderOfProgram() {
    return WideText::fromUtf8(SharedLibrary::folderOf(::GetModuleHandleW(nullptr)));
}

std::wstring systemFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length <= MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

bool isRegularFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool LibraryFile::isFullPath(const std::string& path) {
    const bool drive = path.size() >= 3 &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool share = path.size() >= 3 && (path[0] == '\\' || path[0] == '/') &&
                       (path[1] == '\\' || path[1] == '/');
    return drive || share;
}

bool LibraryFile::exists(const std::string& path) {
    return ::GetFileAttributesW(WideText::fromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string LibraryFile::problem(const std::string& path) {
    FileHandle file(::CreateFileW(WideText::fromUtf8(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return "cannot be opened: " + describeSystemError(::GetLastError());
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return "is not a regular file";
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) == FALSE || size.QuadPart < 0) {
        return "cannot be read";
    }
    return checkPe(file.get(), static_cast<uint64_t>(size.QuadPart));
}

std::string LibraryFile::findInSystemSearch(const std::string& fileName) {
    if (fileName.empty() || fileName.find_first_of("\\/:") != std::string::npos) {
        return {};
    }
    const std::wstring name = WideText::fromUtf8(fileName);
    for (const std::wstring& folder : {folderOfProgram(), systemFolder()}) {
        if (!folder.empty() && isRegularFile(folder + L"\\" + name)) {
            return WideText::toUtf8((folder + L"\\" + name).c_str());
        }
    }
    return {};
}

}  // namespace korvel::os

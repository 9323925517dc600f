#include "platform/os/TextFile.h"

#include <windows.h>

#include <algorithm>

#include "platform/os/WideText.h"
#include "platform/os/win/SystemError.h"

namespace korvel::os {

struct TextFile::Native {
    HANDLE file;
};

TextFile::TextFile() = default;

TextFile::~TextFile() {
    close();
}

bool TextFile::open(const std::string& path) {
    close();
    // Others may read the log, and delete or rename it, while it is being written.
    HANDLE file = ::CreateFileW(WideText::fromUtf8(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A pipe would block the writing thread once nobody reads it, and a device is no file.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return false;
    }
    native = std::make_unique<Native>(Native{file});
    end = 0;
    return true;
}

bool TextFile::isOpen() const {
    return native != nullptr;
}

void TextFile::close() {
    if (native) {
        ::CloseHandle(native->file);
        native.reset();
    }
}

bool TextFile::write(const std::string& lines, int& error) {
    if (!native) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    // The platform's line ends, as a text-mode stream writes them.
    std::string text;
    text.reserve(lines.size() + lines.size() / 16);
    for (const char letter : lines) {
        if (letter == '\n') {
            text += '\r';
        }
        text += letter;
    }
    size_t done = 0;
    while (done < text.size()) {
        const size_t piece = std::min<size_t>(text.size() - done, 1u << 30);
        DWORD written = 0;
        const BOOL wrote = ::WriteFile(native->file, text.data() + done, static_cast<DWORD>(piece),
                                       &written, nullptr);
        if (!wrote || written == 0) {
            error = wrote ? ERROR_DISK_FULL : static_cast<int>(::GetLastError());
            if (done > 0) {
                // Cut the torn piece off again. Should that fail too, the next piece still
                // starts where the last whole one ended and overwrites the torn rest.
                LARGE_INTEGER at;
                at.QuadPart = end;
                ::SetFilePointerEx(native->file, at, nullptr, FILE_BEGIN);
                ::SetEndOfFile(native->file);
            }
            return false;
        }
        done += written;
    }
    end += static_cast<int64_t>(done);
    return true;
}

std::string TextFile::describe(int error) {
    return describeSystemError(static_cast<DWORD>(error));
}

}  // namespace korvel::os

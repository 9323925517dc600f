#include "platform/os/RiffFile.h"

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <utility>

#include "platform/os/WideText.h"

// The chunk operations over the multimedia file I/O functions (mmioOpenW, mmioCreateChunk,
// mmioWrite, mmioAscend, mmioClose): the file is laid out by the system's own chunk code.
namespace korvel::os {

struct RiffFile::Native {
    HMMIO file;
    std::wstring path;
    // The furthest byte ever written, and where the content ends: bytes taken back with
    // cutBack stay in the file until they are overwritten or the file is cut at close.
    uint32_t length = 0;
    uint32_t end = 0;
};

namespace {

// The layer's code for a failed chunk call.
uint32_t fromMmio(MMRESULT result, uint32_t otherwise) {
    switch (result) {
        case MMSYSERR_NOERROR:
            return RiffOk;
        case MMIOERR_CANNOTSEEK:
            return RiffCannotSeek;
        case MMIOERR_CANNOTCLOSE:
            return RiffCannotClose;
        case MMIOERR_CANNOTWRITE:
            return RiffCannotWrite;
        default:
            return otherwise;
    }
}

MMCKINFO toNative(const RiffChunk& chunk) {
    MMCKINFO native{};
    native.ckid = chunk.id;
    native.cksize = chunk.size;
    native.fccType = chunk.formType;
    native.dwDataOffset = chunk.dataOffset;
    // A created chunk's size is provisional: ascending writes the real one.
    native.dwFlags = chunk.created ? MMIO_DIRTY : 0;
    return native;
}

// Cuts the closed file at `end`, where bytes taken back lie beyond the content.
bool cutFile(const std::wstring& path, uint32_t end) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER at;
    at.QuadPart = end;
    const bool cut = ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
    ::CloseHandle(file);
    return cut;
}

// A pipe or a device at the name (the multimedia functions would open either): a pipe
// blocks its writer once nobody reads it, and neither is a file.
bool namesSpecialFile(const std::wstring& name) {
    HANDLE file = ::CreateFileW(
        name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Nothing there, or nothing to open: the create below decides.
        return false;
    }
    const bool special = ::GetFileType(file) != FILE_TYPE_DISK;
    ::CloseHandle(file);
    return special;
}

}  // namespace

RiffFile::RiffFile(std::unique_ptr<Native> file) : native(std::move(file)) {}

std::unique_ptr<RiffFile> RiffFile::create(const std::string& path, uint32_t* error) {
    std::wstring name = WideText::fromUtf8(path);
    // A link planted at the name would make the write overwrite whatever it points to.
    const DWORD attributes =
        name.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(name.c_str());
    const bool link =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    MMIOINFO info{};
    HMMIO file = name.empty() || link || namesSpecialFile(name)
                     ? nullptr
                     : ::mmioOpenW(name.data(), &info, MMIO_CREATE | MMIO_WRITE);
    if (error != nullptr) {
        *error = file ? RiffOk : RiffCannotOpen;
    }
    if (!file) {
        return nullptr;
    }
    auto native = std::make_unique<Native>();
    native->file = file;
    native->path = std::move(name);
    return std::unique_ptr<RiffFile>(new RiffFile(std::move(native)));
}

RiffFile::~RiffFile() {
    close();
}

uint32_t RiffFile::createChunk(RiffChunk& chunk, RiffChunkForm form) {
    if (!native) {
        return RiffNotOpen;
    }
    MMCKINFO info{};
    info.ckid = chunk.id;
    info.cksize = chunk.size;
    info.fccType = chunk.formType;
    UINT flags = 0;
    if (form == RiffChunkForm::Riff) {
        flags = MMIO_CREATERIFF;
    } else if (form == RiffChunkForm::List) {
        flags = MMIO_CREATELIST;
    }
    const MMRESULT result = ::mmioCreateChunk(native->file, &info, flags);
    if (result != MMSYSERR_NOERROR) {
        return fromMmio(result, RiffCannotWrite);
    }
    chunk.id = info.ckid;
    chunk.dataOffset = info.dwDataOffset;
    chunk.created = true;
    offset = info.dwDataOffset + (form == RiffChunkForm::Plain ? 0 : 4);
    native->end = std::max(native->end, offset);
    native->length = std::max(native->length, offset);
    return RiffOk;
}

long RiffFile::write(const void* bytes, long length) {
    if (!native || length < 0) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    // Past MaxSize the 32-bit position would wrap.
    const uint32_t room = offset < MaxSize ? MaxSize - offset : 0;
    if (static_cast<unsigned long>(length) > room) {
        length = static_cast<long>(room);
        if (length == 0) {
            return -1;
        }
    }
    const LONG written =
        ::mmioWrite(native->file, static_cast<const char*>(bytes), static_cast<LONG>(length));
    if (written <= 0) {
        return -1;
    }
    offset += static_cast<uint32_t>(written);
    native->end = std::max(native->end, offset);
    native->length = std::max(native->length, offset);
    return written;
}

uint32_t RiffFile::cutBack(uint32_t bytes) {
    if (!native) {
        return RiffNotOpen;
    }
    bytes = std::min(bytes, offset);
    const LONG at = ::mmioSeek(native->file, static_cast<LONG>(offset - bytes), SEEK_SET);
    if (at < 0) {
        return RiffCannotSeek;
    }
    offset = static_cast<uint32_t>(at);
    native->end = offset;
    return RiffOk;
}

uint32_t RiffFile::ascend(RiffChunk& chunk) {
    if (!native) {
        return RiffNotOpen;
    }
    if (!chunk.created) {
        return RiffChunkNotCreated;
    }
    MMCKINFO info = toNative(chunk);
    const MMRESULT result = ::mmioAscend(native->file, &info, 0);
    if (result != MMSYSERR_NOERROR) {
        return fromMmio(result, RiffCannotWrite);
    }
    chunk.size = info.cksize;
    chunk.created = false;
    // Past the chunk and its pad byte, which the system wrote for an odd size.
    offset = chunk.dataOffset + chunk.size + (chunk.size & 1U);
    native->end = std::max(native->end, offset);
    native->length = std::max(native->length, offset);
    return RiffOk;
}

uint32_t RiffFile::close() {
    if (!native) {
        return RiffNotOpen;
    }
    const std::unique_ptr<Native> closing = std::move(native);
    uint32_t result = fromMmio(::mmioClose(closing->file, 0), RiffCannotClose);
    if (result == RiffOk && closing->length > closing->end &&
        !cutFile(closing->path, closing->end)) {
        result = RiffCannotClose;
    }
    return result;
}

}  // namespace korvel::os

/*
 * Writes a RIFF file through the Windows multimedia I/O functions, which keep the file position
 * and correct chunk sizes themselves. Each RiffChunk is translated to an MMCKINFO for the call and
 * the results are copied back: createChunk stores the data offset, and ascend passes it in again.
 * Once close has run, file is null and further chunk calls report that the file is not open.
 */
#include "platform/os/win/MmioRiffFile.h"

namespace korvel::os {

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
            // The caller names the code for failures not listed here: closing passes
            // RiffCannotClose, the chunk calls RiffCannotWrite.
            return otherwise;
    }
}

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    // The first call only measures. As the length is passed in, no terminating zero is counted;
    // invalid UTF-8 gives 0 and so an empty result.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                             static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          wide.data(), length);
    return wide;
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

}  // namespace

std::unique_ptr<MmioRiffFile> MmioRiffFile::create(const std::string& path, uint32_t* error) {
    std::wstring name = widen(path);
    MMIOINFO info{};
    // An empty name stands for an empty path or one that is not valid UTF-8; both end as
    // RiffCannotOpen without a call to the system.
    HMMIO file = name.empty() ? nullptr : ::mmioOpenW(name.data(), &info, MMIO_CREATE | MMIO_WRITE);
    if (error != nullptr) {
        *error = file ? RiffOk : RiffCannotOpen;
    }
    if (!file) {
        return nullptr;
    }
    return std::unique_ptr<MmioRiffFile>(new MmioRiffFile(file));
}

MmioRiffFile::~MmioRiffFile() {
    if (file) {
        ::mmioClose(file, 0);
    }
}

uint32_t MmioRiffFile::createChunk(RiffChunk& chunk, RiffChunkForm form) {
    if (!file) {
        return RiffNotOpen;
    }
    MMCKINFO native{};
    native.ckid = chunk.id;
    native.cksize = chunk.size;
    native.fccType = chunk.formType;
    UINT flags = 0;
    if (form == RiffChunkForm::Riff) {
        flags = MMIO_CREATERIFF;
    } else if (form == RiffChunkForm::List) {
        flags = MMIO_CREATELIST;
    }
    const MMRESULT result = ::mmioCreateChunk(file, &native, flags);
    if (result != MMSYSERR_NOERROR) {
        return fromMmio(result, RiffCannotWrite);
    }
    // For the RIFF and LIST flags mmioCreateChunk sets the id itself, so it is copied back along
    // with the data offset.
    chunk.id = native.ckid;
    chunk.dataOffset = native.dwDataOffset;
    chunk.created = true;
    return RiffOk;
}

long MmioRiffFile::write(const void* bytes, long length) {
    if (!file || length < 0) {
        return -1;
    }
    // Answered here because a result of 0 from mmioWrite counts as a failure below.
    if (length == 0) {
        return 0;
    }
    const LONG written =
        ::mmioWrite(file, static_cast<const char*>(bytes), static_cast<LONG>(length));
    return written <= 0 ? -1 : written;
}

uint32_t MmioRiffFile::ascend(RiffChunk& chunk) {
    if (!file) {
        return RiffNotOpen;
    }
    if (!chunk.created) {
        return RiffChunkNotCreated;
    }
    MMCKINFO native = toNative(chunk);
    // The current position is taken as the end of the chunk's data, so inner chunks must be
    // ascended before the one around them.
    const MMRESULT result = ::mmioAscend(file, &native, 0);
    if (result != MMSYSERR_NOERROR) {
        return fromMmio(result, RiffCannotWrite);
    }
    chunk.size = native.cksize;
    chunk.created = false;
    return RiffOk;
}

uint32_t MmioRiffFile::close() {
    if (!file) {
        return RiffNotOpen;
    }
    const MMRESULT result = ::mmioClose(file, 0);
    // Cleared whatever the result, so that the destructor does not close the handle a second time.
    file = nullptr;
    return fromMmio(result, RiffCannotClose);
}

uint32_t MmioRiffFile::position() const {
    if (!file) {
        return 0;
    }
    // Seeking by 0 from the current place moves nothing and returns the position. A failed seek
    // gives 0, the same as the start of the file.
    const LONG at = ::mmioSeek(file, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<uint32_t>(at);
}

}  // namespace korvel::os

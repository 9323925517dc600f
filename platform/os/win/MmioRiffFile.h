#pragma once

#include "platform/os/win/OsSdk.h"

#include <cstdint>
#include <memory>
#include <string>

namespace korvel::os {

// RiffFile's operations over the multimedia file I/O functions (mmioOpenW,
// mmioCreateChunk, mmioWrite, mmioAscend, mmioClose): the same chunk records and
// result codes, the file laid out by the system's own chunk code.
class MmioRiffFile {
public:
    // Creates or truncates the file (a UTF-8 path) for writing; null and `error` set on
    // failure.
    static std::unique_ptr<MmioRiffFile> create(const std::string& path, uint32_t* error);

    // Closes the file if close() was not called; chunk sizes are not fixed up.
    ~MmioRiffFile();
    MmioRiffFile(const MmioRiffFile&) = delete;
    MmioRiffFile& operator=(const MmioRiffFile&) = delete;

    // Writes the chunk header at the current position.
    uint32_t createChunk(RiffChunk& chunk, RiffChunkForm form);
    // Appends at the current position; the bytes written, or -1 if none could be.
    long write(const void* bytes, long length);
    // Writes the chunk's size, pads an odd-sized chunk with one zero byte and moves to
    // the end of the chunk.
    uint32_t ascend(RiffChunk& chunk);
    uint32_t close();

    bool isOpen() const { return file != nullptr; }
    uint32_t position() const;

private:
    explicit MmioRiffFile(HMMIO file) : file(file) {}

    HMMIO file;
};

}  // namespace korvel::os

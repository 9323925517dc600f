#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Chunked RIFF file output in the manner of the platform's multimedia file I/O: a chunk is
// created with a provisional size, written into, and "ascended" out of, which writes its
// real size and the pad byte that keeps the next chunk on an even offset.
namespace korvel::os {

using RiffFourCC = uint32_t;

constexpr RiffFourCC makeRiffFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Result codes of the chunk operations; 0 is success.
enum RiffResult : uint32_t {
    RiffOk = 0,
    RiffCannotOpen = 0x101,
    RiffCannotWrite = 0x102,
    RiffCannotSeek = 0x103,
    RiffCannotClose = 0x104,
    RiffNotOpen = 0x105,
    // Ascending out of a chunk that was never created.
    RiffChunkNotCreated = 0x106,
};

enum class RiffChunkForm {
    Plain,  // id, size, data
    Riff,   // "RIFF", size, form type, sub-chunks
    List,   // "LIST", size, list type, sub-chunks
};

struct RiffChunk {
    RiffFourCC id = 0;        // set by createChunk for the RIFF and LIST forms
    uint32_t size = 0;        // data bytes (the form type included); fixed up by ascend
    RiffFourCC formType = 0;  // RIFF and LIST forms only
    uint32_t dataOffset = 0;  // file offset of the first data byte, set by createChunk
    bool created = false;     // created and not yet ascended out of
};

class RiffFile {
public:
    // Offsets and sizes are 32-bit: the largest file, even so that a pad byte still fits.
    static constexpr uint32_t MaxSize = 0xFFFFFFFEu;

    // Creates or truncates the file for writing; null and `error` set on failure. A
    // symbolic link at `path` is not followed (the open fails), and nothing but a regular
    // file is taken: a FIFO, pipe or device at the name fails the open without blocking.
    static std::unique_ptr<RiffFile> create(const std::string& path, uint32_t* error);

    // Closes the file if close() was not called; chunk sizes are not fixed up.
    ~RiffFile();
    RiffFile(const RiffFile&) = delete;
    RiffFile& operator=(const RiffFile&) = delete;

    // Writes the chunk header at the current position.
    uint32_t createChunk(RiffChunk& chunk, RiffChunkForm form);
    // Appends at the current position; the bytes written, or -1 if none could be. Never
    // writes past MaxSize.
    long write(const void* bytes, long length);
    // Takes back the last `bytes` written: the position moves back and the file is cut there.
    uint32_t cutBack(uint32_t bytes);
    // Writes the chunk's size, pads an odd-sized chunk with one zero byte and moves to
    // the end of the chunk.
    uint32_t ascend(RiffChunk& chunk);
    uint32_t close();

    bool isOpen() const { return native != nullptr; }
    uint32_t position() const { return offset; }

private:
    // The open file as the platform holds it; null once closed.
    struct Native;
    explicit RiffFile(std::unique_ptr<Native> file);

    std::unique_ptr<Native> native;
    // Where the next write goes.
    uint32_t offset = 0;
};

}  // namespace korvel::os

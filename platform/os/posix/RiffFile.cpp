#include "platform/os/RiffFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/os/posix/WritableFile.h"

namespace korvel::os {

namespace {

// RIFF numbers go out lowest byte first whatever the machine's own order: 0x12345678 becomes 78 56
// 34 12.
void putLittleEndian(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

// pwrite may take only part of the bytes, so the loop carries on from where it stopped.
bool writeAt(int descriptor, uint32_t at, const void* bytes, std::size_t length) {
    const auto* next = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t written = ::pwrite(descriptor, next, length, at);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        next += written;
        at += static_cast<uint32_t>(written);
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

struct RiffFile::Native {
    int descriptor;
};

RiffFile::RiffFile(std::unique_ptr<Native> file) : native(std::move(file)) {}

std::unique_ptr<RiffFile> RiffFile::create(const std::string& path, uint32_t* error) {
    // A link planted at the name would make the write overwrite whatever it points to.
    const int fd = openWritableFile(path, O_NOFOLLOW);
    if (fd < 0) {
        if (error != nullptr) {
            *error = RiffCannotOpen;
        }
        return nullptr;
    }
    if (error != nullptr) {
        *error = RiffOk;
    }
    return std::unique_ptr<RiffFile>(new RiffFile(std::make_unique<Native>(Native{fd})));
}

RiffFile::~RiffFile() {
    if (native) {
        ::close(native->descriptor);
    }
}

uint32_t RiffFile::createChunk(RiffChunk& chunk, RiffChunkForm form) {
    if (!native) {
        return RiffNotOpen;
    }
    uint8_t header[12];
    std::size_t headerSize = 8;
    if (form == RiffChunkForm::Riff) {
        chunk.id = makeRiffFourCC('R', 'I', 'F', 'F');
    } else if (form == RiffChunkForm::List) {
        chunk.id = makeRiffFourCC('L', 'I', 'S', 'T');
    }
    putLittleEndian(header, chunk.id);
    putLittleEndian(header + 4, chunk.size);
    // RIFF and LIST headers carry the form type after the size, which makes them 12 bytes instead
    // of 8.
    if (form != RiffChunkForm::Plain) {
        putLittleEndian(header + 8, chunk.formType);
        headerSize = 12;
    }
    // offset moves only once the whole header is out, so after a failure the next write starts at
    // the same place.
    if (!writeAt(native->descriptor, offset, header, headerSize)) {
        return RiffCannotWrite;
    }
    // The form type is the first data word, as the RIFF size counts it.
    chunk.dataOffset = offset + 8;
    chunk.created = true;
    offset += static_cast<uint32_t>(headerSize);
    return RiffOk;
}

long RiffFile::write(const void* bytes, long length) {
    if (!native || length < 0) {
        return -1;
    }
    // Past MaxSize the 32-bit position would wrap and overwrite the start of the file.
    const uint32_t room = offset < MaxSize ? MaxSize - offset : 0;
    // What does not fit is left out: with 10 bytes of room and 100 asked for, 10 are written and
    // returned. With no room at all the answer is -1.
    if (static_cast<unsigned long>(length) > room) {
        length = static_cast<long>(room);
        if (length == 0) {
            return -1;
        }
    }
    const auto* next = static_cast<const uint8_t*>(bytes);
    long total = 0;
    while (total < length) {
        const ssize_t written = ::pwrite(native->descriptor, next + total,
                                         static_cast<std::size_t>(length - total), offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        total += written;
        offset += static_cast<uint32_t>(written);
    }
    // Bytes written before an error are still reported, as offset has already counted them.
    if (total == 0 && length > 0) {
        return -1;
    }
    return total;
}

// Takes back the last bytes written by shortening the file. It must not reach before the data of a
// chunk still to be ascended, or the size computed there would wrap.
uint32_t RiffFile::cutBack(uint32_t bytes) {
    if (!native) {
        return RiffNotOpen;
    }
    if (bytes > offset) {
        bytes = offset;
    }
    if (::ftruncate(native->descriptor, static_cast<off_t>(offset - bytes)) != 0) {
        return RiffCannotSeek;
    }
    offset -= bytes;
    return RiffOk;
}

uint32_t RiffFile::ascend(RiffChunk& chunk) {
    if (!native) {
        return RiffNotOpen;
    }
    if (!chunk.created) {
        return RiffChunkNotCreated;
    }
    // Everything written since the header belongs to the chunk.
    const uint32_t size = offset - chunk.dataOffset;
    uint8_t sizeField[4];
    putLittleEndian(sizeField, size);
    if (!writeAt(native->descriptor, chunk.dataOffset - 4, sizeField, sizeof sizeField)) {
        return RiffCannotWrite;
    }
    uint32_t next = chunk.dataOffset + size;
    // The pad byte is not counted in the chunk's own size. A header at 12 with 5 data bytes has
    // its data at 20: size 5 is written at 16, the pad goes to 25 and offset becomes 26.
    if ((size & 1U) != 0) {
        const uint8_t pad = 0;
        if (!writeAt(native->descriptor, next, &pad, 1)) {
            return RiffCannotWrite;
        }
        ++next;
    }
    // The chunk and offset change only after all writes succeeded, so a failed ascend can be tried
    // again.
    chunk.size = size;
    chunk.created = false;
    offset = next;
    return RiffOk;
}

uint32_t RiffFile::close() {
    if (!native) {
        return RiffNotOpen;
    }
    const int result = ::close(native->descriptor);
    // Dropped even when closing failed, so that the destructor does not close a descriptor number
    // that may by then belong to another file.
    native.reset();
    return result == 0 ? RiffOk : RiffCannotClose;
}

}  // namespace korvel::os

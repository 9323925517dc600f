/*
 * Records blocks of interleaved audio into a WAVE file while another thread may start or stop the
 * recording. start() opens the file and lays down the chunks in order, leaving the RIFF and data
 * chunks open; write() then appends to the data chunk, and finish() closes the two, the inner one
 * first. One mutex guards the open file, its chunks and the limits that writes are cut to.
 * finish() expects that mutex to be held, so write() can end a recording by itself when the size
 * limit is reached or a partial frame cannot be removed.
 */
#include "ndi/sending/AudioFileOutput.h"

#include <algorithm>
#include <string>

#include "logging/Log.h"

using korvel::os::makeRiffFourCC;
using korvel::os::RiffChunk;
using korvel::os::RiffChunkForm;
using korvel::os::RiffOk;

namespace {

constexpr const char* Tag = "korvel NDI";

// Wide text to UTF-8 (wchar_t holds one code point here).
std::string toNarrow(const wchar_t* text) {
    // A null text gives an empty string, like a text without characters.
    std::string result;
    for (; text != nullptr && *text != 0; ++text) {
        const auto code = static_cast<uint32_t>(*text);
        if (code < 0x80) {
            result += static_cast<char>(code);
        } else if (code < 0x800) {
            // 5 bits in the lead byte and 6 in the next: 0xE9 becomes 0xC3 0xA9.
            result += static_cast<char>(0xC0 | (code >> 6));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            // 4, 6 and 6 bits: 0x20AC becomes 0xE2 0x82 0xAC.
            result += static_cast<char>(0xE0 | (code >> 12));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            // 3, 6, 6 and 6 bits: 0x1F600 becomes 0xF0 0x9F 0x98 0x80. The mask keeps a value
            // beyond 21 bits from spoiling the lead byte's length mark.
            result += static_cast<char>(0xF0 | ((code >> 18) & 0x07));
            result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return result;
}

// A write that goes through whole calls this each time, so a count of zero has to stay silent.
void reportFailedWrites(uint64_t count) {
    if (count > 0) {
        KORVEL_LOG(korvel::logging::Info, Tag,
                   "%llu audio blocks could not be written whole to the audio capture file",
                   static_cast<unsigned long long>(count));
    }
}

}  // namespace

AudioFileOutput::AudioFileOutput()
    : format(nullptr), blockAlign(1), sizeLimit(korvel::os::RiffFile::MaxSize) {}

AudioFileOutput::~AudioFileOutput() {
    stop();
}

bool AudioFileOutput::start(wchar_t* fileName, const WAVEFORMATEX* waveFormat) {
    if (isOpen()) {
        // isOpen() and stop() each take the mutex, which is not recursive, so both calls come
        // before the guard below.
        stop();
    }
    const std::string narrowName = toNarrow(fileName);
    KORVEL_LOG(korvel::logging::Debug, Tag, "Starting audio capture to file '%s'",
               narrowName.c_str());

    std::lock_guard<std::mutex> guard(mutex);
    uint32_t error = RiffOk;
    file = korvel::os::RiffFile::create(narrowName, &error);
    if (!file) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to open audio capture file (%u)", error);
        return false;
    }
    // The chunks still hold the offsets and sizes of an earlier recording; the new file starts
    // from empty ones.
    riffChunk = RiffChunk();
    dataChunk = RiffChunk();
    format = waveFormat;
    // write() divides by this value, so a missing format or a zero alignment falls back to 1,
    // which treats each byte as a frame.
    blockAlign = format != nullptr && format->nBlockAlign > 0 ? format->nBlockAlign : 1;
    return writeWavHeader();
}

// Called by start() with the mutex held and a fresh file. Each step needs the one before it,
// because chunks are written where the file stands, so the first failure ends the header.
bool AudioFileOutput::writeWavHeader() {
    riffChunk.formType = makeRiffFourCC('W', 'A', 'V', 'E');
    uint32_t result = file->createChunk(riffChunk, RiffChunkForm::Riff);
    if (result != RiffOk) {
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Failed to write audio capture file header (0x%08x)", result);
        return false;
    }

    RiffChunk formatChunk;
    formatChunk.id = makeRiffFourCC('f', 'm', 't', ' ');
    result = file->createChunk(formatChunk, RiffChunkForm::Plain);
    if (result != RiffOk) {
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Failed to write audio capture file 'fmt' header (0x%08x)", result);
        return false;
    }
    // The header and the cbSize extra bytes that follow it in the caller's memory.
    const long formatSize =
        format != nullptr ? static_cast<long>(sizeof(WAVEFORMATEX)) + format->cbSize : 0;
    if (format == nullptr || file->write(format, formatSize) != formatSize) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to write audio format to file");
        return false;
    }
    // Leaves "fmt " so that "fact" becomes its neighbour inside RIFF and is not nested in it.
    result = file->ascend(formatChunk);
    if (result != RiffOk) {
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Failed to ascend from 'fmt' in audio capture file (0x%08x)", result);
        return false;
    }

    RiffChunk factChunk;
    factChunk.id = makeRiffFourCC('f', 'a', 'c', 't');
    result = file->createChunk(factChunk, RiffChunkForm::Plain);
    if (result != RiffOk) {
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Failed to write 'fact' to audio capture file (0x%08x)", result);
        return false;
    }
    const uint32_t zero = 0;
    if (file->write(&zero, sizeof zero) < static_cast<long>(sizeof zero)) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to write 0 to audio capture file");
        return false;
    }
    result = file->ascend(factChunk);
    if (result != RiffOk) {
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Failed to ascend from 'fact' in audio capture file (0x%08x)", result);
        return false;
    }

    dataChunk.id = makeRiffFourCC('d', 'a', 't', 'a');
    // This chunk is left open on purpose: write() appends to it and measures frame alignment from
    // its dataOffset, and finish() ascends from it.
    result = file->createChunk(dataChunk, RiffChunkForm::Plain);
    if (result != RiffOk) {
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Failed to create data section in audio capture file (0x%08x)", result);
        return false;
    }
    return true;
}

long AudioFileOutput::write(const char* bytes, long length) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!file) {
        return 0;
    }
    // One byte stays free for the pad that an odd data chunk gets when it is finished.
    const uint32_t position = file->position();
    // With a limit of 1000 and the position at 900, room is 99. At or past the limit it is 0, so
    // the unsigned subtraction cannot wrap.
    const uint32_t room = sizeLimit > position ? sizeLimit - position - 1 : 0;
    // Compared in 64 bits: where long has 32 (Windows) a room above 2 GiB would turn negative.
    const bool fits = static_cast<int64_t>(length) <= static_cast<int64_t>(room);
    // Rounded down to whole frames: a room of 99 with 4-byte frames takes 96 bytes.
    const long wanted = fits ? length : static_cast<long>(room - room % blockAlign);
    long written = wanted > 0 ? file->write(bytes, wanted) : 0;
    if (written < 0) {
        written = 0;
    }
    // A partial frame kept would shift every later sample (left and right swapped).
    const uint32_t partial = (file->position() - dataChunk.dataOffset) % blockAlign;
    bool aligned = true;
    if (partial != 0) {
        aligned = file->cutBack(partial) == RiffOk;
        written -= static_cast<long>(partial);
        if (written < 0) {
            written = 0;
        }
    }
    if (!fits) {
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Audio capture file reached its size limit (%u bytes): recording stopped",
                   sizeLimit);
        // The mutex is already held here, so finish() is called and not stop(). Later writes find
        // no file once it has closed, and return 0.
        finish();
        return written;
    }
    if (written != length) {
        // A disk that stays full fails every block: one line when it starts.
        if (failedWrites.occurred()) {
            KORVEL_LOG(korvel::logging::Error, Tag,
                       "Error writing audio to file (Bytes written:%u / Expected bytes %u",
                       static_cast<unsigned>(written), static_cast<unsigned>(length));
        }
    } else {
        reportFailedWrites(failedWrites.passed());
    }
    if (!aligned) {
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Cannot take back a partial audio frame: recording stopped");
        finish();
    }
    return written;
}

bool AudioFileOutput::stop() {
    std::lock_guard<std::mutex> guard(mutex);
    return finish();
}

bool AudioFileOutput::finish() {
    if (!file) {
        return false;
    }
    reportFailedWrites(failedWrites.end());
    // The data chunk lies inside the RIFF chunk, so it is completed first; the outer size covers
    // it.
    uint32_t result = file->ascend(dataChunk);
    if (result != RiffOk) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Faile to finish audio file capture (0x%08x)",
                   result);
        return false;
    }
    result = file->ascend(riffChunk);
    if (result != RiffOk) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to finish RIFF/WAVE file capture (0x%08x)",
                   result);
        return false;
    }
    const bool closed = file->close() == RiffOk;
    if (!closed) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to close audio capture file");
    }
    file.reset();
    return closed;
}

void AudioFileOutput::setSizeLimit(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(mutex);
    // Takes effect with the next write, also during a recording. A limit below the current
    // position leaves no room, so the next block that has bytes ends the recording.
    sizeLimit = std::min(bytes, korvel::os::RiffFile::MaxSize);
}

bool AudioFileOutput::isOpen() const {
    std::lock_guard<std::mutex> guard(mutex);
    return file != nullptr;
}

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "ndi/core/KorvelNDIApi.h"
#include "ndi/core/RepeatedCondition.h"
#include "platform/os/RiffFile.h"
#include "platform/os/WindowsTypes.h"

// Records interleaved audio into a RIFF/WAVE file: "fmt " (the caller's format), "fact"
// and "data" chunks; stop() writes the final chunk sizes.
class KORVEL_NDI_API AudioFileOutput {
public:
    AudioFileOutput();
    ~AudioFileOutput();
    AudioFileOutput(const AudioFileOutput&) = delete;
    AudioFileOutput& operator=(const AudioFileOutput&) = delete;

    // Creates or truncates the file and writes the header; `format` is read only here.
    bool start(wchar_t* fileName, const WAVEFORMATEX* format);
    // Appends to the data chunk; the bytes written, 0 when no file is open. Only whole
    // frames (the format's block alignment) are kept. A write that would take the file past
    // its size limit keeps the frames that fit, then finishes and closes the file. Writes
    // that fail (a full disk) are logged when they start, and counted until they end.
    long write(const char* bytes, long length);
    // Finishes the chunks and closes the file; true when it closed without error.
    bool stop();
    bool isOpen() const;
    // The largest file to write; the RIFF limit of 4 GiB unless set smaller.
    void setSizeLimit(uint32_t bytes);

private:
    bool writeWavHeader();
    // stop() with the mutex held.
    bool finish();

    std::unique_ptr<korvel::os::RiffFile> file;
    korvel::os::RiffChunk riffChunk;
    korvel::os::RiffChunk dataChunk;
    const WAVEFORMATEX* format;
    uint32_t blockAlign;
    uint32_t sizeLimit;
    // Writes that failed (a full disk): one line when they start, their number when they end.
    RepeatedCondition failedWrites;
    // write() runs on the audio sending thread, start() and stop() on the caller's.
    mutable std::mutex mutex;
};

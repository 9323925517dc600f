#pragma once

#include <memory>
#include <mutex>

#include "ndi/api/KorvelNDIApi.h"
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
    // Appends to the data chunk; the bytes written, 0 when no file is open.
    long write(const char* bytes, long length);
    // Finishes the chunks and closes the file; true when it closed without error.
    bool stop();
    bool isOpen() const;

private:
    bool writeWavHeader();

    std::unique_ptr<korvel::os::RiffFile> file;
    korvel::os::RiffChunk riffChunk;
    korvel::os::RiffChunk dataChunk;
    const WAVEFORMATEX* format;
    // write() runs on the audio sending thread, start() and stop() on the caller's.
    mutable std::mutex mutex;
};

#pragma once

#include <cstdint>
#include <string>

// The records the host shares with the plug-ins, declared on the host's side as
// an engine script would declare them.
namespace host {

struct SourceInfo {
    const char* name;
    const char* urlAddress;
};

struct ReceiverSettings {
    bool hardwareAcceleration = true;
    bool allowVideoFields = true;
    bool receiveAudio = true;
    bool receiveMetadata = true;
    uint32_t audioTimeout = 0;
    int32_t colorFormat = 0;  // BGRX_BGRA
    int32_t bandwidth = 100;  // Highest
};

struct ReceiverData {
    bool receivingVideo = false;
    bool firstFrameCaptured = false;
    bool remoteControlEnabled = false;
    uint8_t reserved = 0;
    int32_t id = -1;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t textureFormat = 0;
};

struct SenderHandle {
    int32_t id = -1;
};

struct HostLogSettings {
    bool showTag = true;
    bool showLevel = true;
    int32_t level = 1;
    int32_t output = 0;
    const char* fileName = "korvel_Log.log";
};

struct TextureUpdateParamsV2 {
    void* texData;
    intptr_t textureID;
    uint32_t userData;
    int32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t bpp;
};

constexpr int32_t FourCCBGRA = 0x41524742;
constexpr int32_t FourCCBGRX = 0x58524742;
constexpr int EventUpdateTextureBeginV2 = 9;
constexpr int EventUpdateTextureEndV2 = 10;

using LogFunction = void (*)(int level, const char* text);

// One loaded plug-in library; dlclose on destruction.
class Library {
public:
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();

    // Loads `path`; on failure returns false and `error` says why.
    bool open(const std::string& path, std::string& error);
    void* symbol(const char* name, std::string& error) const;
    bool isOpen() const { return handle != nullptr; }

private:
    void* handle = nullptr;
};

// The exports of both plug-ins the host calls, resolved by name with dlsym the
// way an engine binds a native plug-in.
class Plugins {
public:
    // Loads libkorvel_NDI.so (and libkorvel_Capture.so when `withCapture`) from `folder`.
    bool load(const std::string& folder, bool withCapture, std::string& error);

    struct NDI {
        std::string (*GetLibraryInfo)();
        int (*InitializeNDI)();
        int (*ShutdownNDI)();
        int (*StartFindingSources)(int);
        int (*StopFindingSources)();
        bool (*HaveSourcesChanged)();
        int (*BeginQuerySources)();
        int (*EndQuerySources)();
        int (*GetSourceCount)(int*);
        int (*GetSourcesStringLengths)(int*, int*, int);
        int (*GetSourceAtIndex)(char*, char*, int);
        int (*GetOrCreateReceiver)(const SourceInfo*, const ReceiverSettings*, ReceiverData*);
        int (*StartReceiving)(const ReceiverData*);
        int (*StopReceiving)(const ReceiverData*);
        int (*DestroyReceiver)(const ReceiverData*);
        int (*SetReceiverVolume)(const ReceiverData*, float);
        int (*GetReceiverData)(ReceiverData*);
        void* (*GetTextureUpdateCallback)();
        int (*CreateSender)(const char*, SenderHandle*);
        int (*GetOrCreateSender)(const char*, SenderHandle*);
        int (*DestroySender)(SenderHandle*);
        int (*GetSender)(const SenderHandle*, void**);
        int (*SendFrame)(const SenderHandle*, void*, unsigned, unsigned, int32_t);
        int (*SyncSender)(const SenderHandle*);
        bool (*EnableLogging)(const HostLogSettings*);
        void (*DisableLogging)();
        void (*SetLogFunction)(LogFunction);
    } ndi{};

    struct Capture {
        int (*Initialize)();
        int (*Shutdown)();
        int (*EnableCapture)(const char*, void*, int);
        int (*DisableCapture)();
        int (*EnableAudio)(bool);
        bool (*EnableLogging)(const HostLogSettings*);
        void (*DisableLogging)();
        void (*SetLogFunction)(LogFunction);
    } capture{};

    // The sender's WAV capture is a member of the exported sender class; it is
    // bound by its exported name as well.
    void (*captureAudioToFile)(void* sender, const void* waveFormat) = nullptr;

    // The version text of the NDI runtime korvel_NDI uses, from its library information.
    std::string ndiRuntimeVersion() const;

    using TextureCallback = void (*)(int eventId, void* parameters);
    TextureCallback textureCallback() const {
        return reinterpret_cast<TextureCallback>(ndi.GetTextureUpdateCallback());
    }

private:
    Library ndiLibrary;
    Library captureLibrary;
};

}  // namespace host

#pragma once

#include <cstdint>

#include "platform/os/WindowsTypes.h"

// Records and enumerations of the display-duplication layer. They carry what the
// capture thread reads from the device, the outputs, the duplication and the textures.
namespace korvel::display {

enum class DriverType { Hardware, Warp, Reference };

enum class FeatureLevel : uint32_t {
    Level_9_1 = 0x9100,
    Level_9_2 = 0x9200,
    Level_9_3 = 0x9300,
    Level_10_0 = 0xa000,
    Level_10_1 = 0xa100,
    Level_11_0 = 0xb000,
};

enum class PixelFormat : uint32_t { Unknown = 0, B8G8R8A8_UNORM = 87 };

enum class Usage : uint32_t { Default = 0, Immutable = 1, Dynamic = 2, Staging = 3 };

enum BindFlags : uint32_t { BindShaderResource = 0x8, BindRenderTarget = 0x20 };

enum CpuAccessFlags : uint32_t { CpuAccessWrite = 0x10000, CpuAccessRead = 0x20000 };

enum class MapType : uint32_t { Read = 1, Write = 2, ReadWrite = 3 };

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// One display output of an adapter, as the host's monitor handle names it.
struct OutputDesc {
    wchar_t deviceName[32] = {};
    Rect desktopCoordinates;
    bool attachedToDesktop = false;
    HMONITOR monitor = nullptr;
};

struct ModeDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshNumerator = 0;
    uint32_t refreshDenominator = 1;
    PixelFormat format = PixelFormat::Unknown;
};

struct DuplicationDesc {
    ModeDesc modeDesc;
    // The desktop image is in system memory and cannot be copied as a texture.
    bool desktopImageInSystemMemory = false;
};

struct TextureDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mipLevels = 1;
    uint32_t arraySize = 1;
    PixelFormat format = PixelFormat::Unknown;
    uint32_t sampleCount = 1;
    uint32_t sampleQuality = 0;
    Usage usage = Usage::Default;
    uint32_t bindFlags = 0;
    uint32_t cpuAccessFlags = 0;
    uint32_t miscFlags = 0;
};

struct FrameInfo {
    int64_t lastPresentTime = 0;
    uint32_t accumulatedFrames = 0;
};

struct MappedSubresource {
    void* data = nullptr;
    uint32_t rowPitch = 0;
    uint32_t depthPitch = 0;
};

}  // namespace korvel::display

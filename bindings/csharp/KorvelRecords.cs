// Records and enumerations that cross the korvel plug-ins' C interface, laid out
// byte for byte as the native ones (64-bit, little-endian). Every bool is one byte. The
// records with defaults (settings and video description) are classes, so that `new` gives
// the plug-ins' defaults; they cross by reference as the exports take them.
using System;
using System.Runtime.InteropServices;

namespace Korvel
{
    public enum LogLevel { Verbose = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Fatal = 5 }

    public enum LogOutput { None = 0, Console = 1, UnityConsole = 2, File = 3 }

    public enum NDIColorFormat { BGRX_BGRA = 0, UYVY_BGRA = 1, Fastest = 100 }

    public enum NDIBandwidth { Lowest = 0, AudioOnly = 10, Highest = 100 }

    public enum NDIFourCC : uint
    {
        UYVY = 0x59565955,
        UYVA = 0x41565955,
        BGRA = 0x41524742,
        BGRX = 0x58524742,
        RGBA = 0x41424752,
        RGBX = 0x58424752,
    }

    // The texture format a received frame needs (the engine's TextureFormat numbers; named
    // apart so that scripts using both namespaces need no qualification).
    public enum NDITextureFormat { RGBA32 = 4, BGRA32 = 14 }

    [StructLayout(LayoutKind.Sequential)]
    public struct LogSettings
    {
        [MarshalAs(UnmanagedType.U1)] public bool showTag;
        [MarshalAs(UnmanagedType.U1)] public bool showLevel;
        public LogLevel level;
        public LogOutput output;
        public IntPtr fileName;  // NUL-terminated, owned by the caller; used with output File
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct NDISourceInfo
    {
        public IntPtr name;
        public IntPtr urlAddress;
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class NDIReceiverSettings
    {
        [MarshalAs(UnmanagedType.U1)] public bool hardwareAcceleration = true;
        [MarshalAs(UnmanagedType.U1)] public bool allowVideoFields = true;
        [MarshalAs(UnmanagedType.U1)] public bool receiveAudio = true;
        [MarshalAs(UnmanagedType.U1)] public bool receiveMetadata = true;
        public uint audioTimeout = 0;  // milliseconds per audio capture
        public NDIColorFormat colorFormat = NDIColorFormat.BGRX_BGRA;
        public NDIBandwidth bandwidth = NDIBandwidth.Highest;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct NDIReceiverData
    {
        [MarshalAs(UnmanagedType.U1)] public bool receivingVideo;
        [MarshalAs(UnmanagedType.U1)] public bool firstFrameCaptured;
        [MarshalAs(UnmanagedType.U1)] public bool remoteControlEnabled;
        public byte reserved;
        public int id;
        public uint width;
        public uint height;
        public NDITextureFormat textureFormat;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct NDISenderHandle
    {
        public int id;
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class NDISenderSettings
    {
        [MarshalAs(UnmanagedType.U1)] public bool async = true;
        [MarshalAs(UnmanagedType.U1)] public bool progressive = true;
        // The runtime paces the frames to the rate: SendFrame then waits up to an interval.
        [MarshalAs(UnmanagedType.U1)] public bool clockVideo = true;
    }

    [StructLayout(LayoutKind.Sequential)]
    public sealed class VideoDescription
    {
        public uint width = 0;
        public uint height = 0;
        public uint bytesPerPixel = 4;
        public NDIFourCC fourCC = NDIFourCC.BGRA;
        public float frameRate = 60.0f;
    }

    // One display korvel_Capture can capture (72 bytes): the handle for EnableCapture and its
    // name, NUL-terminated UTF-8.
    [StructLayout(LayoutKind.Sequential)]
    public struct DisplayOutputInfo
    {
        public IntPtr monitor;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] public byte[] name;

        public string Name { get { return name == null ? string.Empty : Utf8.FromBytes(name); } }
    }

    // Parameter records of the texture-update events 7/8 (version 1) and 9/10 (version 2).
    [StructLayout(LayoutKind.Sequential)]
    public struct TextureUpdateParamsV1
    {
        public IntPtr texData;
        public uint userData;
        public uint textureID;
        public int format;
        public uint width;
        public uint height;
        public uint bpp;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct TextureUpdateParamsV2
    {
        public IntPtr texData;
        public IntPtr textureID;
        public uint userData;
        public int format;
        public uint width;
        public uint height;
        public uint bpp;
    }

    public static class TextureUpdateEvent
    {
        public const int BeginV1 = 7;
        public const int EndV1 = 8;
        public const int BeginV2 = 9;
        public const int EndV2 = 10;
    }
}

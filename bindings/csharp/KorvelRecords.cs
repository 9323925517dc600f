// Records and enumerations that cross the korvel plug-ins' C interface, laid out
// byte for byte as the native ones (64-bit, little-endian). Every bool is one byte.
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

    public enum TextureFormat { RGBA32 = 4, BGRA32 = 14 }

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
    public struct NDIReceiverSettings
    {
        [MarshalAs(UnmanagedType.U1)] public bool hardwareAcceleration;
        [MarshalAs(UnmanagedType.U1)] public bool allowVideoFields;
        [MarshalAs(UnmanagedType.U1)] public bool receiveAudio;
        [MarshalAs(UnmanagedType.U1)] public bool receiveMetadata;
        public uint audioTimeout;
        public NDIColorFormat colorFormat;
        public NDIBandwidth bandwidth;

        public static NDIReceiverSettings Default()
        {
            return new NDIReceiverSettings {
                hardwareAcceleration = true, allowVideoFields = true, receiveAudio = true,
                receiveMetadata = true, audioTimeout = 0,
                colorFormat = NDIColorFormat.BGRX_BGRA, bandwidth = NDIBandwidth.Highest };
        }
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
        public TextureFormat textureFormat;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct NDISenderHandle
    {
        public int id;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct NDISenderSettings
    {
        [MarshalAs(UnmanagedType.U1)] public bool async;
        [MarshalAs(UnmanagedType.U1)] public bool progressive;
        [MarshalAs(UnmanagedType.U1)] public bool clockVideo;

        public static NDISenderSettings Default()
        {
            return new NDISenderSettings { async = true, progressive = true, clockVideo = true };
        }
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct VideoDescription
    {
        public uint width;
        public uint height;
        public uint bytesPerPixel;
        public NDIFourCC fourCC;
        public float frameRate;
    }

    // One display korvel_Capture can capture (72 bytes): the handle for EnableCapture and its name.
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct DisplayOutputInfo
    {
        public IntPtr monitor;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 64)] public string name;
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

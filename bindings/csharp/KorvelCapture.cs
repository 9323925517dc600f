// P/Invoke declarations of every export of korvel_Capture (korvel_Capture.dll,
// libkorvel_Capture.so; it needs korvel_NDI beside it). GetPluginInfo returns a C++ string
// object by value, which managed code cannot receive: GetPluginInfoText hands out the same
// text. Strings go in as NUL-terminated UTF-8 byte arrays (Utf8.Terminated).
using System;
using System.Runtime.InteropServices;

namespace Korvel
{
    public static class KorvelCapture
    {
        const string Lib = "korvel_Capture";
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetPluginInfoText([Out] byte[] buffer, int capacity, out int length);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int Initialize();
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int Shutdown();
        // monitor: a display handle from GetDisplayOutputs, or IntPtr.Zero for the first display.
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int EnableCapture(byte[] name, IntPtr monitor, int fps);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int DisableCapture();
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int EnableAudio([MarshalAs(UnmanagedType.U1)] bool enable);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int EnableAudioForSender(ref NDISenderHandle handle, [MarshalAs(UnmanagedType.U1)] bool enable);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int SetFps(int fps);

        // Lists the displays; pass null and 0 to learn the count first.
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetDisplayOutputs([Out] DisplayOutputInfo[] outputs, int capacity, out int count);

        // Logging (korvel_Capture's own log, separate from korvel_NDI's); see KorvelLog.
        [DllImport(Lib, CallingConvention = Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool EnableLogging(ref LogSettings settings);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern void DisableLogging();
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern void SetLogFunction(LogFunction logFunction);
        [DllImport(Lib, CallingConvention = Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool LoggingEnabled();
        [DllImport(Lib, EntryPoint = "Log", CallingConvention = Cdecl)]
        public static extern void Log(int level, byte[] message);

        // GetPluginInfo's text.
        public static string PluginInfo()
        {
            return KorvelNDI.InfoText(GetPluginInfoText);
        }
    }
}

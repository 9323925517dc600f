// P/Invoke declarations of every export of korvel_Capture (libkorvel_Capture.so;
// it needs libkorvel_NDI.so beside it). GetPluginInfo is left out: it returns a
// C++ string object by value, which managed code cannot receive.
using System;
using System.Runtime.InteropServices;

namespace Korvel
{
    public static class KorvelCapture
    {
        const string Lib = "korvel_Capture";
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int Initialize();
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int Shutdown();
        // monitor: a display handle from GetDisplayOutputs, or IntPtr.Zero for the first display.
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int EnableCapture([MarshalAs(UnmanagedType.LPStr)] string name, IntPtr monitor, int fps);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int DisableCapture();
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int EnableAudio([MarshalAs(UnmanagedType.U1)] bool enable);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int EnableAudioForSender(ref NDISenderHandle handle, [MarshalAs(UnmanagedType.U1)] bool enable);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int SetFps(int fps);

        // Lists the displays; pass null and 0 to learn the count first.
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetDisplayOutputs([Out] DisplayOutputInfo[] outputs, int capacity, out int count);

        // Logging (korvel_Capture's own log, separate from korvel_NDI's)
        [DllImport(Lib, CallingConvention = Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool EnableLogging(ref LogSettings settings);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern void DisableLogging();
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern void SetLogFunction(LogFunction logFunction);
        [DllImport(Lib, CallingConvention = Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool LoggingEnabled();
        [DllImport(Lib, EntryPoint = "Log", CallingConvention = Cdecl)]
        public static extern void Log(int level, [MarshalAs(UnmanagedType.LPStr)] string message);
    }
}

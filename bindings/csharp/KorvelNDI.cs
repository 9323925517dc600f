// P/Invoke declarations of every export of korvel_NDI (libkorvel_NDI.so beside the
// assembly or on LD_LIBRARY_PATH). GetLibraryInfo is left out: it returns a C++
// string object by value, which managed code cannot receive.
using System;
using System.Runtime.InteropServices;

namespace Korvel
{
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void LogFunction(int level, [MarshalAs(UnmanagedType.LPStr)] string text);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void TextureUpdateCallback(int eventId, IntPtr parameters);

    public static class KorvelNDI
    {
        const string Lib = "korvel_NDI";
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        // Lifecycle
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int InitializeNDI();
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int ShutdownNDI();

        // Discovery
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int StartFindingSources(int timeout);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int StopFindingSources();
        [DllImport(Lib, CallingConvention = Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool HaveSourcesChanged();
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int BeginQuerySources();
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int EndQuerySources();
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int GetSourceCount(out int count);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetSourcesStringLengths(out int nameLength, out int urlLength, int index);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetSourceAtIndex(byte[] name, byte[] urlAddress, int index);

        // Receivers
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetOrCreateReceiver(ref NDISourceInfo source, ref NDIReceiverSettings settings,
                                                     ref NDIReceiverData data);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetReceiver(ref NDIReceiverData data, out IntPtr receiver);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int StartReceiving(ref NDIReceiverData data);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int StopReceiving(ref NDIReceiverData data);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int DestroyReceiver(ref NDIReceiverData data);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int DestroyReceivers();
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int SetTally(ref NDIReceiverData data, [MarshalAs(UnmanagedType.U1)] bool onProgram,
                                          [MarshalAs(UnmanagedType.U1)] bool onPreview);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int SetColorFormat(ref NDIReceiverData data, NDIColorFormat colorFormat);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int SetBandwidth(ref NDIReceiverData data, NDIBandwidth bandwidth);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int ChangeSettings(ref NDIReceiverData data, ref NDIReceiverSettings settings);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int SetReceiverVolume(ref NDIReceiverData data, float volume);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int ReceiveMetadata(ref NDIReceiverData data,
                                                 [MarshalAs(UnmanagedType.U1)] out bool remoteControlEnabled);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int GetReceiverData(ref NDIReceiverData data);

        // Texture update
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern IntPtr GetTextureUpdateCallback();

        // Senders
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int CreateSender([MarshalAs(UnmanagedType.LPStr)] string name, ref NDISenderHandle handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int CreateSenderWithSettings([MarshalAs(UnmanagedType.LPStr)] string name,
                                                          ref NDISenderSettings settings,
                                                          ref VideoDescription description,
                                                          ref NDISenderHandle handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetOrCreateSender([MarshalAs(UnmanagedType.LPStr)] string name,
                                                   ref NDISenderHandle handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SenderExists([MarshalAs(UnmanagedType.LPStr)] string name);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int SetMetadata(ref NDISenderHandle handle, [MarshalAs(UnmanagedType.LPStr)] string xml);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int DestroySender(ref NDISenderHandle handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetSender(ref NDISenderHandle handle, out IntPtr sender);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int EnableSending(ref NDISenderHandle handle, [MarshalAs(UnmanagedType.U1)] bool enable);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int SendData(ref NDISenderHandle handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int SendFrame(ref NDISenderHandle handle, IntPtr data, uint width, uint height,
                                           NDIFourCC fourCC);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int SyncSender(ref NDISenderHandle handle);

        // Logging (korvel_NDI's own log)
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
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int EnableStopwatch();
    }
}

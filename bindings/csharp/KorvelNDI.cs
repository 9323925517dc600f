// P/Invoke declarations of every export of korvel_NDI (korvel_NDI.dll, libkorvel_NDI.so beside
// the assembly or on LD_LIBRARY_PATH). Strings go in as NUL-terminated UTF-8 byte arrays
// (Utf8.Terminated) and come back as bytes. GetLibraryInfo returns a C++ string object by
// value, which managed code cannot receive: GetLibraryInfoText hands out the same text.
using System;
using System.Runtime.InteropServices;

namespace Korvel
{
    // The host's log function: the level and the line, NUL-terminated UTF-8. Handed to native
    // code only as a static method with AOT.MonoPInvokeCallback (see KorvelLog).
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void LogFunction(int level, IntPtr text);

    // The texture-update callback korvel_NDI hands out, for hosts that play the render thread
    // themselves (TextureUpdater); an engine passes its address to its texture-update command.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void TextureUpdateCallback(int eventId, IntPtr parameters);

    public static class KorvelNDI
    {
        const string Lib = "korvel_NDI";
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        // Lifecycle
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int InitializeNDI();
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int ShutdownNDI();
        // Up to capacity - 1 bytes of the text and a NUL; its whole length into `length`.
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetLibraryInfoText([Out] byte[] buffer, int capacity, out int length);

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
        public static extern int GetSourceAtIndex([Out] byte[] name, [Out] byte[] urlAddress, int index);

        // Receivers
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetOrCreateReceiver(ref NDISourceInfo source, [In] NDIReceiverSettings settings,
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
        public static extern int ChangeSettings(ref NDIReceiverData data, [In] NDIReceiverSettings settings);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int SetReceiverVolume(ref NDIReceiverData data, float volume);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int ReceiveMetadata(ref NDIReceiverData data,
                                                 [MarshalAs(UnmanagedType.U1)] out bool remoteControlEnabled);
        // Also takes the newest frame that has arrived, so the size is known before any texture update.
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int GetReceiverData(ref NDIReceiverData data);

        // Texture update
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern IntPtr GetTextureUpdateCallback();

        // Senders
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int CreateSender(byte[] name, ref NDISenderHandle handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int CreateSenderWithSettings(byte[] name, [In] NDISenderSettings settings,
                                                          [In] VideoDescription description,
                                                          ref NDISenderHandle handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetOrCreateSender(byte[] name, ref NDISenderHandle handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SenderExists(byte[] name);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int SetMetadata(ref NDISenderHandle handle, byte[] xml);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int DestroySender(ref NDISenderHandle handle);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int GetSender(ref NDISenderHandle handle, out IntPtr sender);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int EnableSending(ref NDISenderHandle handle, [MarshalAs(UnmanagedType.U1)] bool enable);
        // Waits for a buffer committed to the sender's queue (by korvel_Capture or C++ code).
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int SendData(ref NDISenderHandle handle);
        // With asynchronous sending `data` must stay valid and unchanged until the next
        // SendFrame, SyncSender or DestroySender on this sender.
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int SendFrame(ref NDISenderHandle handle, IntPtr data, uint width, uint height,
                                           NDIFourCC fourCC);
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int SyncSender(ref NDISenderHandle handle);

        // Logging (korvel_NDI's own log); see KorvelLog for the host's function.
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
        [DllImport(Lib, CallingConvention = Cdecl)] public static extern int EnableStopwatch();

        // GetLibraryInfo's text.
        public static string LibraryInfo()
        {
            return InfoText(GetLibraryInfoText);
        }

        internal delegate int TextExport(byte[] buffer, int capacity, out int length);

        internal static string InfoText(TextExport export)
        {
            int length;
            if (export(null, 0, out length) != 0)
                return string.Empty;
            var buffer = new byte[length + 1];
            return export(buffer, buffer.Length, out length) == 0 ? Utf8.FromBytes(buffer) : string.Empty;
        }
    }
}

// Small disposable wrappers in the style of engine scripts: each owns one native
// object and releases it on Dispose. No engine assembly is needed.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace Korvel
{
    public struct SourceEntry
    {
        public string Name;
        public string UrlAddress;
    }

    // Routes korvel_NDI's log lines to a managed handler. The delegate is kept in a
    // field for as long as it is registered, so the collector cannot free it while
    // native threads may still call it.
    public sealed class NDILogBridge : IDisposable {
        readonly LogFunction function;

        public NDILogBridge(LogLevel level, Action<int, string> handler) {
            function = (lvl, text) => handler(lvl, text);
            var settings = new LogSettings { showTag = true, showLevel = true, level = level,
                                             output = LogOutput.UnityConsole, fileName = IntPtr.Zero };
            if (!KorvelNDI.EnableLogging(ref settings))
                throw new InvalidOperationException("EnableLogging failed");
            KorvelNDI.SetLogFunction(function);
        }

        public void Dispose()
        {
            KorvelNDI.DisableLogging();
            GC.KeepAlive(function);
        }
    }

    public sealed class NDIFinder : IDisposable {
        public NDIFinder(int pollingIntervalMs) {
            int status = KorvelNDI.StartFindingSources(pollingIntervalMs);
            if (status != 0)
                throw new InvalidOperationException("StartFindingSources returned " + status);
        }

        public bool Changed { get { return KorvelNDI.HaveSourcesChanged(); } }

        // Copies the list under the query protocol: begin, lengths, entries, end.
        public List<SourceEntry> Query()
        {
            var result = new List<SourceEntry>();
            if (KorvelNDI.BeginQuerySources() != 0)
                return result;
            try {
                int count;
                KorvelNDI.GetSourceCount(out count);
                for (int i = 0; i < count; ++i) {
                    int nameLength, urlLength;
                    if (KorvelNDI.GetSourcesStringLengths(out nameLength, out urlLength, i) != 0)
                        continue;
                    var name = new byte[nameLength];
                    var url = new byte[urlLength];
                    if (KorvelNDI.GetSourceAtIndex(name, url, i) != 0)
                        continue;
                    result.Add(new SourceEntry { Name = CString(name), UrlAddress = CString(url) });
                }
            } finally {
                KorvelNDI.EndQuerySources();
            }
            return result;
        }

        public void Dispose() { KorvelNDI.StopFindingSources(); }

        static string CString(byte[] bytes)
        {
            int end = Array.IndexOf(bytes, (byte)0);
            return Encoding.UTF8.GetString(bytes, 0, end < 0 ? bytes.Length : end);
        }
    }

    public sealed class NDIReceiver : IDisposable {
        NDIReceiverData data;

        public NDIReceiver(SourceEntry source, NDIReceiverSettings settings) {
            IntPtr name = Marshal.StringToHGlobalAnsi(source.Name);
            IntPtr url = Marshal.StringToHGlobalAnsi(source.UrlAddress);
            try {
                var info = new NDISourceInfo { name = name, urlAddress = url };
                int status = KorvelNDI.GetOrCreateReceiver(ref info, ref settings, ref data);
                if (status != 0)
                    throw new InvalidOperationException("GetOrCreateReceiver returned " + status);
            } finally {
                Marshal.FreeHGlobal(name);
                Marshal.FreeHGlobal(url);
            }
        }

        public int Id { get { return data.id; } }

        public NDIReceiverData Data
        {
            get {
                var copy = data;
                KorvelNDI.GetReceiverData(ref copy);
                return copy;
            }
        }

        public int Start() { return KorvelNDI.StartReceiving(ref data); }
        public int Stop() { return KorvelNDI.StopReceiving(ref data); }
        public int SetVolume(float volume) { return KorvelNDI.SetReceiverVolume(ref data, volume); }
        public int SetTally(bool program, bool preview) { return KorvelNDI.SetTally(ref data, program, preview); }

        public bool ReceiveMetadata()
        {
            bool remote;
            return KorvelNDI.ReceiveMetadata(ref data, out remote) == 0 && remote;
        }

        public void Dispose() { KorvelNDI.DestroyReceiver(ref data); }
    }

    public sealed class NDISender : IDisposable {
        NDISenderHandle handle = new NDISenderHandle { id = -1 };

        public NDISender(string name) {
            int status = KorvelNDI.CreateSender(name, ref handle);
            if (status != 0)
                throw new InvalidOperationException("CreateSender returned " + status);
        }

        public int Id { get { return handle.id; } }

        // Sends the pixels and waits until the runtime has let go of them, so the
        // managed array may be reused at once.
        public int Send(byte[] pixels, uint width, uint height, NDIFourCC fourCC)
        {
            var pin = GCHandle.Alloc(pixels, GCHandleType.Pinned);
            try {
                int status = KorvelNDI.SendFrame(ref handle, pin.AddrOfPinnedObject(), width, height, fourCC);
                KorvelNDI.SyncSender(ref handle);
                return status;
            } finally {
                pin.Free();
            }
        }

        public int SetMetadata(string xml) { return KorvelNDI.SetMetadata(ref handle, xml); }

        public void Dispose() { KorvelNDI.DestroySender(ref handle); }
    }

    // Plays the engine's render thread: issues begin/end texture-update events for a
    // receiver and copies the pixels into managed texture memory.
    public sealed class TextureUpdater
    {
        readonly TextureUpdateCallback callback;

        public TextureUpdater()
        {
            callback = (TextureUpdateCallback)Marshal.GetDelegateForFunctionPointer(
                KorvelNDI.GetTextureUpdateCallback(), typeof(TextureUpdateCallback));
        }

        // Returns true when a new frame was copied into `texture` (width * height * 4 bytes).
        public bool Update(int receiverId, uint width, uint height, byte[] texture)
        {
            var parameters = new TextureUpdateParamsV2 { userData = (uint)receiverId, width = width,
                                                         height = height, bpp = 32 };
            IntPtr record = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(TextureUpdateParamsV2)));
            try {
                Marshal.StructureToPtr(parameters, record, false);
                callback(TextureUpdateEvent.BeginV2, record);
                var after = (TextureUpdateParamsV2)Marshal.PtrToStructure(record, typeof(TextureUpdateParamsV2));
                bool copied = after.texData != IntPtr.Zero;
                if (copied)
                    Marshal.Copy(after.texData, texture, 0, (int)(width * height * 4));
                callback(TextureUpdateEvent.EndV2, record);
                return copied;
            } finally {
                Marshal.FreeHGlobal(record);
            }
        }
    }
}

// Small disposable wrappers in the style of engine scripts: each owns one native object and
// releases it on Dispose. No engine assembly is needed. None of them blocks a game's frame:
// the finder and the receiver answer from what has arrived, the sender does not pace.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Korvel
{
    public struct SourceEntry
    {
        public string Name;
        public string UrlAddress;
    }

    // Routes korvel_NDI's log lines to a managed handler (through KorvelLog, whose functions
    // stay valid whether or not this object is disposed or collected). Dispose turns logging off.
    public sealed class NDILogBridge : IDisposable
    {
        readonly Action<KorvelPlugin, LogLevel, string> route;

        public NDILogBridge(LogLevel level, Action<int, string> handler)
        {
            route = (plugin, lineLevel, line) => {
                if (plugin == KorvelPlugin.NDI)
                    handler((int)lineLevel, line);
            };
            KorvelLog.Handler = route;
            if (!KorvelLog.Enable(KorvelPlugin.NDI, level))
                throw new InvalidOperationException("EnableLogging failed");
        }

        public void Dispose()
        {
            KorvelLog.Disable(KorvelPlugin.NDI);
            if (KorvelLog.Handler == route)
                KorvelLog.Handler = null;
        }
    }

    public sealed class NDIFinder : IDisposable
    {
        public NDIFinder(int pollingIntervalMs)
        {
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
                    result.Add(new SourceEntry { Name = Utf8.FromBytes(name), UrlAddress = Utf8.FromBytes(url) });
                }
            } finally {
                KorvelNDI.EndQuerySources();
            }
            return result;
        }

        // The listed source whose name is `name`, or ends with "(name)" (a sender's NDI name is
        // "MACHINE (name)"). False while it is not listed.
        public bool TryFind(string name, out SourceEntry source)
        {
            foreach (var entry in Query()) {
                if (entry.Name == name || entry.Name.EndsWith("(" + name + ")", StringComparison.Ordinal)) {
                    source = entry;
                    return true;
                }
            }
            source = new SourceEntry();
            return false;
        }

        public void Dispose() { KorvelNDI.StopFindingSources(); }
    }

    public sealed class NDIReceiver : IDisposable
    {
        NDIReceiverData data;
        readonly NDIColorFormat colorFormat;

        public NDIReceiver(SourceEntry source, NDIReceiverSettings settings)
        {
            colorFormat = settings.colorFormat;
            var name = GCHandle.Alloc(Utf8.Terminated(source.Name ?? string.Empty), GCHandleType.Pinned);
            var url = GCHandle.Alloc(Utf8.Terminated(source.UrlAddress ?? string.Empty), GCHandleType.Pinned);
            try {
                var info = new NDISourceInfo { name = name.AddrOfPinnedObject(), urlAddress = url.AddrOfPinnedObject() };
                int status = KorvelNDI.GetOrCreateReceiver(ref info, settings, ref data);
                if (status != 0)
                    throw new InvalidOperationException("GetOrCreateReceiver returned " + status);
            } finally {
                name.Free();
                url.Free();
            }
        }

        // How a script starts receiving: once the finder lists the source, a receiver for it,
        // connected. Call it from a script's update until it returns true; it never waits.
        public static bool TryStart(NDIFinder finder, string sourceName, NDIReceiverSettings settings,
                                    out NDIReceiver receiver)
        {
            receiver = null;
            SourceEntry source;
            if (!finder.TryFind(sourceName, out source))
                return false;
            receiver = new NDIReceiver(source, settings);
            if (receiver.Start() != 0) {
                receiver.Dispose();
                receiver = null;
                return false;
            }
            return true;
        }

        // The id the texture updates carry as their user data.
        public int Id { get { return data.id; } }

        public NDIReceiverData Data
        {
            get {
                var copy = data;
                KorvelNDI.GetReceiverData(ref copy);
                return copy;
            }
        }

        // The texture the newest frame that has arrived needs, without a texture update: false
        // until one has arrived. Frames of two bytes a pixel (UYVY, which the colour formats
        // other than BGRX_BGRA may deliver as RGBA32) pack two pixels into each texel, so the
        // texture is half as wide; under Fastest an RGBA source is taken for UYVY as well.
        public bool TryGetTexture(out uint width, out uint height, out NDITextureFormat format)
        {
            var now = Data;
            format = now.textureFormat;
            height = now.height;
            bool twoBytes = format == NDITextureFormat.RGBA32 && colorFormat != NDIColorFormat.BGRX_BGRA;
            width = twoBytes ? now.width / 2 : now.width;
            return now.width > 0 && now.height > 0;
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

    // Publishes a game's own frames. Created unclocked: the game's loop paces its frames, and
    // a clocked send would hold the calling thread for up to a frame interval.
    public sealed class NDISender : IDisposable
    {
        NDISenderHandle handle = new NDISenderHandle { id = -1 };

        public NDISender(string name, float frameRate = 60.0f)
            : this(name, new NDISenderSettings { clockVideo = false }, new VideoDescription { frameRate = frameRate })
        {
        }

        public NDISender(string name, NDISenderSettings settings, VideoDescription description)
        {
            int status = KorvelNDI.CreateSenderWithSettings(Utf8.Terminated(name), settings, description, ref handle);
            if (status != 0)
                throw new InvalidOperationException("CreateSenderWithSettings returned " + status);
        }

        public int Id { get { return handle.id; } }

        // Sends width x height pixels of `fourCC` from native memory of `length` bytes (a
        // NativeArray's pointer, say): no copy, no wait for the runtime. The memory must stay
        // valid and unchanged until the next Send, Flush or Dispose: alternate two buffers.
        // 1 without calling the plug-in when `length` is shorter than the frame.
        public int Send(IntPtr pixels, long length, uint width, uint height, NDIFourCC fourCC)
        {
            long bytesPerPixel = fourCC == NDIFourCC.UYVY || fourCC == NDIFourCC.UYVA ? 2 : 4;
            long needed = bytesPerPixel * width * height;
            if (fourCC == NDIFourCC.UYVA)
                needed += (long)width * height;
            if (pixels == IntPtr.Zero || length < needed)
                return 1;
            return KorvelNDI.SendFrame(ref handle, pixels, width, height, fourCC);
        }

        // Returns once the runtime no longer reads the frame sent last.
        public int Flush() { return KorvelNDI.SyncSender(ref handle); }

        public int SetMetadata(string xml) { return KorvelNDI.SetMetadata(ref handle, Utf8.Terminated(xml)); }

        public void Dispose() { KorvelNDI.DestroySender(ref handle); }
    }

    // Plays the engine's render thread, for hosts without one (tests, tools): issues begin and
    // end texture-update events for a receiver and copies the pixels into managed memory. It
    // allocates nothing per update: one parameter record for its life.
    public sealed class TextureUpdater : IDisposable
    {
        const int RecordSize = 40;  // TextureUpdateParamsV2
        readonly TextureUpdateCallback callback;
        IntPtr record;

        public TextureUpdater()
        {
            callback = (TextureUpdateCallback)Marshal.GetDelegateForFunctionPointer(
                KorvelNDI.GetTextureUpdateCallback(), typeof(TextureUpdateCallback));
            record = Marshal.AllocHGlobal(RecordSize);
        }

        ~TextureUpdater() { Release(); }

        // True when a new frame was copied into `texture` (width * height * 4 bytes at least).
        public bool Update(int receiverId, uint width, uint height, byte[] texture)
        {
            if (record == IntPtr.Zero)
                throw new ObjectDisposedException("TextureUpdater");
            int bytes = checked((int)(width * height * 4));
            if (texture.Length < bytes)
                throw new ArgumentException("the texture holds fewer than width * height * 4 bytes");
            Marshal.WriteIntPtr(record, 0, IntPtr.Zero);      // texData
            Marshal.WriteIntPtr(record, 8, IntPtr.Zero);      // textureID
            Marshal.WriteInt32(record, 16, receiverId);       // userData
            Marshal.WriteInt32(record, 20, 0);                // format
            Marshal.WriteInt32(record, 24, (int)width);
            Marshal.WriteInt32(record, 28, (int)height);
            Marshal.WriteInt32(record, 32, 32);               // bits per pixel
            callback(TextureUpdateEvent.BeginV2, record);
            IntPtr pixels = Marshal.ReadIntPtr(record, 0);
            if (pixels != IntPtr.Zero)
                Marshal.Copy(pixels, texture, 0, bytes);
            callback(TextureUpdateEvent.EndV2, record);
            GC.KeepAlive(this);
            return pixels != IntPtr.Zero;
        }

        public void Dispose()
        {
            Release();
            GC.SuppressFinalize(this);
        }

        void Release()
        {
            if (record != IntPtr.Zero) {
                Marshal.FreeHGlobal(record);
                record = IntPtr.Zero;
            }
        }
    }
}

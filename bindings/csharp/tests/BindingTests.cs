using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;
using NUnit.Framework;

namespace Korvel.Tests
{
    [TestFixture]
    public class RecordLayoutTests
    {
        static void Expect(Type type, int size, params object[] fieldOffsets)
        {
            Assert.AreEqual(size, Marshal.SizeOf(type), type.Name + " size");
            for (int i = 0; i < fieldOffsets.Length; i += 2) {
                var field = (string)fieldOffsets[i];
                Assert.AreEqual((int)fieldOffsets[i + 1], Marshal.OffsetOf(type, field).ToInt32(),
                                type.Name + "." + field);
            }
        }

        [Test]
        public void RecordsMatchTheNativeLayouts()
        {
            Expect(typeof(LogSettings), 24, "showTag", 0, "showLevel", 1, "level", 4, "output", 8, "fileName", 16);
            Expect(typeof(NDISourceInfo), 16, "name", 0, "urlAddress", 8);
            Expect(typeof(NDIReceiverSettings), 16, "hardwareAcceleration", 0, "allowVideoFields", 1,
                   "receiveAudio", 2, "receiveMetadata", 3, "audioTimeout", 4, "colorFormat", 8, "bandwidth", 12);
            Expect(typeof(NDIReceiverData), 20, "receivingVideo", 0, "firstFrameCaptured", 1,
                   "remoteControlEnabled", 2, "id", 4, "width", 8, "height", 12, "textureFormat", 16);
            Expect(typeof(NDISenderHandle), 4, "id", 0);
            Expect(typeof(NDISenderSettings), 3, "async", 0, "progressive", 1, "clockVideo", 2);
            Expect(typeof(VideoDescription), 20, "width", 0, "height", 4, "bytesPerPixel", 8, "fourCC", 12,
                   "frameRate", 16);
            Expect(typeof(DisplayOutputInfo), 72, "monitor", 0, "name", 8);
            Expect(typeof(TextureUpdateParamsV1), 32, "texData", 0, "userData", 8, "textureID", 12, "format", 16,
                   "width", 20, "height", 24, "bpp", 28);
            Expect(typeof(TextureUpdateParamsV2), 40, "texData", 0, "textureID", 8, "userData", 16, "format", 20,
                   "width", 24, "height", 28, "bpp", 32);
        }
    }

    [TestFixture]
    public class ManagedScenarioTests
    {
        const uint Width = 64;
        const uint Height = 36;

        static byte[] Pattern(int frame)
        {
            var pixels = new byte[Width * Height * 4];
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x) {
                    int i = (int)((y * Width + x) * 4);
                    pixels[i] = (byte)(x * 3 + frame);
                    pixels[i + 1] = (byte)(y * 5);
                    pixels[i + 2] = (byte)(x ^ y);
                    pixels[i + 3] = 255;
                }
            return pixels;
        }

        static SourceEntry FindSource(NDIFinder finder, string suffix) {
            var deadline = DateTime.UtcNow.AddSeconds(10);
            while (DateTime.UtcNow < deadline) {
                if (finder.Changed) {
                    foreach (var entry in finder.Query())
                        if (entry.Name.EndsWith(suffix))
                            return entry;
                }
                Thread.Sleep(20);
            }
            Assert.Fail("source " + suffix + " was not found");
            return new SourceEntry();
        }

        [Test]
        public void SendReceiveThroughTheTextureCallbackFromARenderThread()
        {
            var lines = new List<KeyValuePair<int, string>>();
            var nativeThreadLines = 0;
            int testThread = Thread.CurrentThread.ManagedThreadId;
            using (new NDILogBridge(LogLevel.Verbose, (level, text) => {
                lock (lines) {
                    lines.Add(new KeyValuePair<int, string>(level, text));
                    if (Thread.CurrentThread.ManagedThreadId != testThread)
                        ++nativeThreadLines;
                }
            })) {
                Assert.AreEqual(0, KorvelNDI.InitializeNDI());
                try {
                    using (var sender = new NDISender("csharp scenario")) using (
                        var finder = new NDIFinder(50)) {
                        Assert.AreEqual(0, sender.SetMetadata("<korvel_ndi remote_control=\"true\" />"));
                        var source = FindSource(finder, "(csharp scenario)");
                        using (var receiver =
                                   new NDIReceiver(source, NDIReceiverSettings.Default())) {
                            Assert.AreEqual(0, receiver.Start());
                            var updater = new TextureUpdater();
                            var texture = new byte[Width * Height * 4];
                            bool received = false;
                            int frame = 0;
                            var render = new Thread(() => {
                                var deadline = DateTime.UtcNow.AddSeconds(10);
                                while (!received && DateTime.UtcNow < deadline) {
                                    if (updater.Update(receiver.Id, Width, Height, texture))
                                        received = true;
                                    Thread.Sleep(1);
                                }
                        });
                            render.Start();
                            var sent = Pattern(7);
                            while (render.IsAlive) {
                                sender.Send(sent, Width, Height, NDIFourCC.BGRA);
                                ++frame;
                                Thread.Sleep(5);
                            }
                            render.Join();
                            Assert.IsTrue(received, "no frame reached the managed texture");
                            CollectionAssert.AreEqual(sent, texture);

                            var data = receiver.Data;
                            Assert.AreEqual(Width, data.width);
                            Assert.AreEqual(Height, data.height);
                            Assert.AreEqual(TextureFormat.BGRA32, data.textureFormat);

                            bool remote = false;
                            var until = DateTime.UtcNow.AddSeconds(5);
                            while (!remote && DateTime.UtcNow < until) {
                                remote = receiver.ReceiveMetadata();
                                Thread.Sleep(10);
                            }
                            Assert.IsTrue(remote, "the sender's connection metadata announced remote control");
                    }
                    }
            }
            finally {
                KorvelNDI.ShutdownNDI();
            }
            }
            lock (lines) {
                Assert.IsTrue(lines.Exists(l => l.Value.Contains("korvel NDI")), "lines carry the tag");
                Assert.Greater(nativeThreadLines, 0, "lines logged on native threads reach the managed callback");
            }
        }

        [Test]
        public void LogExportWritesTheHostTextVerbatim()
        {
            var lines = new List<string>();
            using (new NDILogBridge(
                LogLevel.Info, (level, text) => { lock (lines) lines.Add(level + ":" + text); })) {
                Assert.IsTrue(KorvelNDI.LoggingEnabled());
                KorvelNDI.Log(7, "100%s done%n");
                KorvelNDI.Log(1, "filtered out");
            }
            Assert.AreEqual(1, lines.Count);
            StringAssert.Contains("korvel Log", lines[0]);
            StringAssert.Contains("100%s done%n", lines[0]);
            StringAssert.StartsWith("2:", lines[0]);
            Assert.IsFalse(KorvelNDI.LoggingEnabled());
        }

        [Test]
        public void StaleHandlesAndUnknownIdsReturnOne()
        {
            Assert.AreEqual(0, KorvelNDI.InitializeNDI());
            try {
                var handle = new NDISenderHandle { id = -1 };
                Assert.AreEqual(1, KorvelNDI.SyncSender(ref handle));
                Assert.AreEqual(1, KorvelNDI.EnableSending(ref handle, true));
                var data = new NDIReceiverData { id = 12345 };
                Assert.AreEqual(1, KorvelNDI.StartReceiving(ref data));
                Assert.AreEqual(1, KorvelNDI.GetReceiverData(ref data));
            } finally {
                KorvelNDI.ShutdownNDI();
            }
        }
    }
}

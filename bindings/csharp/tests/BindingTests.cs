using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using NUnit.Framework;

namespace Korvel.Tests
{
    static class Bytes
    {
        public static byte[] Z(string text) { return Encoding.UTF8.GetBytes(text + "\0"); }
    }

    // A source of test frames: a sender and its pixels in native memory, which the binding's
    // Send takes as it would take an engine's native buffer.
    sealed class Source : IDisposable
    {
        public const uint Width = 64;
        public const uint Height = 36;
        public readonly NDISender Sender;
        readonly IntPtr[] buffers = new IntPtr[2];
        int next;

        public Source(string name)
        {
            Sender = new NDISender(name);
            for (int i = 0; i < 2; ++i)
                buffers[i] = Marshal.AllocHGlobal((int)(Width * Height * 4));
        }

        public static byte[] Pattern(int frame)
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

        // Sends `pixels` from one of two native buffers in turn: the runtime may still read
        // the one sent before until this send.
        public int Send(byte[] pixels)
        {
            IntPtr buffer = buffers[next];
            next = 1 - next;
            Marshal.Copy(pixels, 0, buffer, pixels.Length);
            return Sender.Send(buffer, pixels.Length, Width, Height, NDIFourCC.BGRA);
        }

        public void Dispose()
        {
            Sender.Dispose();
            foreach (var buffer in buffers)
                Marshal.FreeHGlobal(buffer);
        }
    }

    static class Wait
    {
        public static bool Until(Func<bool> condition, int milliseconds = 10000)
        {
            var clock = Stopwatch.StartNew();
            while (clock.ElapsedMilliseconds < milliseconds) {
                if (condition())
                    return true;
                Thread.Sleep(5);
            }
            return condition();
        }

        public static SourceEntry ForSource(NDIFinder finder, string name)
        {
            SourceEntry found = new SourceEntry();
            Assert.IsTrue(Until(() => finder.TryFind(name, out found)), "source " + name + " was not found");
            return found;
        }
    }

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

        [Test]
        public void NewRecordsHaveThePluginsDefaults()
        {
            var receiver = new NDIReceiverSettings();
            Assert.IsTrue(receiver.hardwareAcceleration && receiver.allowVideoFields && receiver.receiveAudio &&
                          receiver.receiveMetadata);
            Assert.AreEqual(0u, receiver.audioTimeout);
            Assert.AreEqual(NDIColorFormat.BGRX_BGRA, receiver.colorFormat);
            Assert.AreEqual(NDIBandwidth.Highest, receiver.bandwidth);
            var sender = new NDISenderSettings();
            Assert.IsTrue(sender.async && sender.progressive && sender.clockVideo);
            var video = new VideoDescription();
            Assert.AreEqual(0u, video.width);
            Assert.AreEqual(4u, video.bytesPerPixel);
            Assert.AreEqual(NDIFourCC.BGRA, video.fourCC);
            Assert.AreEqual(60.0f, video.frameRate);
            // The engine has a TextureFormat of its own.
            Assert.IsNull(typeof(NDIReceiverData).Assembly.GetType("Korvel.TextureFormat"));
        }
    }

    // What the engine requires of a binding, read from the binding itself.
    [TestFixture]
    public class BindingShapeTests
    {
        static readonly Assembly Binding = typeof(KorvelNDI).Assembly;

        static bool IsNativeCallbackType(Type type)
        {
            return typeof(Delegate).IsAssignableFrom(type) &&
                   type.GetCustomAttributes(typeof(UnmanagedFunctionPointerAttribute), false).Length > 0;
        }

        static IEnumerable<MethodInfo> Imports(Type type)
        {
            return type.GetMethods(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static)
                .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0);
        }

        static string EntryPoint(MethodInfo import)
        {
            var attribute = (DllImportAttribute)import.GetCustomAttributes(typeof(DllImportAttribute), false)[0];
            return attribute.EntryPoint ?? import.Name;
        }

        // Every delegate the binding hands to native code: a static method marked for
        // ahead-of-time players, in a static field (rooted for the domain's life).
        [Test]
        public void EveryNativeCallbackIsAMarkedStaticMethodInAStaticField()
        {
            KorvelLog.Reattach();  // runs the static initialiser
            var all = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static | BindingFlags.Instance;
            var callbacks = new HashSet<string>();
            foreach (var type in Binding.GetTypes()) {
                foreach (var field in type.GetFields(all)) {
                    if (!IsNativeCallbackType(field.FieldType) || field.FieldType == typeof(TextureUpdateCallback))
                        continue;
                    Assert.IsTrue(field.IsStatic, type.Name + "." + field.Name + " is an instance field");
                    var value = (Delegate)field.GetValue(null);
                    Assert.IsNotNull(value, type.Name + "." + field.Name);
                    Assert.IsTrue(value.Method.IsStatic, value.Method.Name + " is not static");
                    var marks = value.Method.GetCustomAttributes(false)
                                    .Where(a => a.GetType().Name == "MonoPInvokeCallbackAttribute").ToArray();
                    Assert.AreEqual(1, marks.Length, value.Method.Name + " lacks MonoPInvokeCallback");
                    var marked = (Type)marks[0].GetType().GetProperty("Type").GetValue(marks[0], null);
                    Assert.AreEqual(field.FieldType, marked, value.Method.Name);
                    callbacks.Add(value.Method.Name);
                }
            }
            // korvel_NDI's and korvel_Capture's log functions (the compiler may cache each in a
            // field of its own as well).
            Assert.AreEqual(2, callbacks.Count, string.Join(", ", callbacks));
        }

        // Text crosses as explicit UTF-8 bytes: no string is marshalled by the runtime's
        // rules (the system code page on Windows).
        [Test]
        public void NoImportOrRecordMarshalsAString()
        {
            foreach (var import in Imports(typeof(KorvelNDI)).Concat(Imports(typeof(KorvelCapture)))) {
                foreach (var parameter in import.GetParameters())
                    Assert.AreNotEqual(typeof(string), parameter.ParameterType, import.Name + " " + parameter.Name);
                Assert.AreNotEqual(typeof(string), import.ReturnType, import.Name);
            }
            var records = Imports(typeof(KorvelNDI)).Concat(Imports(typeof(KorvelCapture)))
                              .SelectMany(import => import.GetParameters())
                              .Select(parameter => parameter.ParameterType)
                              .Select(type => type.IsByRef || type.IsArray ? type.GetElementType() : type)
                              .Where(type => !type.IsPrimitive && !type.IsEnum && type.Namespace == "Korvel")
                              .Distinct().ToList();
            Assert.Greater(records.Count, 5);
            foreach (var type in records)
                foreach (var field in type.GetFields(BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance))
                    Assert.AreNotEqual(typeof(string), field.FieldType, type.Name + "." + field.Name);
        }

        // Every function the plug-ins export (tests/exports) has its import, but the two that
        // return a C++ string object (their texts come through the ...Text exports).
        [TestCase("korvel_NDI", typeof(KorvelNDI), "GetLibraryInfo")]
        [TestCase("korvel_Capture", typeof(KorvelCapture), "GetPluginInfo")]
        public void EveryExportHasItsImport(string library, Type imports, string stringExport)
        {
            string folder = Environment.GetEnvironmentVariable("KORVEL_EXPORTS");
            Assert.IsNotNull(folder, "KORVEL_EXPORTS names the folder of the export lists");
            var exported = File.ReadAllLines(Path.Combine(folder, library + ".txt"))
                               .Where(name => name.Length > 0 && !name.StartsWith("_Z"))
                               .Where(name => name != "Logger")  // a variable, not a function
                               .Where(name => name != stringExport)
                               .ToList();
            var bound = new HashSet<string>(Imports(imports).Select(EntryPoint));
            Assert.Greater(exported.Count, 10);
            CollectionAssert.IsEmpty(exported.Where(name => !bound.Contains(name)).ToList(), library);
            CollectionAssert.IsEmpty(bound.Where(name => !exported.Contains(name)).ToList(), library);
        }
    }

    [TestFixture]
    public class LoggingTests
    {
        [TearDown]
        public void TearDown()
        {
            KorvelNDI.DisableLogging();
            KorvelCapture.DisableLogging();
            KorvelLog.Handler = null;
        }

        static void MakeAndDropABridge(List<string> lines)
        {
            new NDILogBridge(LogLevel.Info, (level, text) => { lock (lines) lines.Add(text); });
        }

        [Test]
        public void ADroppedBridgeAndACollectionLeaveTheLinesFlowing()
        {
            var lines = new List<string>();
            MakeAndDropABridge(lines);
            for (int i = 0; i < 3; ++i) {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
            KorvelNDI.Log(2, Bytes.Z("after the collection"));
            lock (lines) {
                Assert.AreEqual(1, lines.Count);
                StringAssert.Contains("after the collection", lines[0]);
            }
        }

        [Test]
        public void LinesArriveWholeWithoutTheirNewlineInUtf8()
        {
            var lines = new List<KeyValuePair<KorvelPlugin, string>>();
            KorvelLog.Handler = (plugin, level, text) => {
                lock (lines) lines.Add(new KeyValuePair<KorvelPlugin, string>(plugin, text));
            };
            Assert.IsTrue(KorvelLog.Enable(KorvelPlugin.NDI, LogLevel.Info));
            Assert.IsTrue(KorvelLog.Enable(KorvelPlugin.Capture, LogLevel.Info));
            KorvelNDI.Log(2, Bytes.Z("Grüße aus 東京 100%s"));
            KorvelCapture.Log(3, Bytes.Z("capture line"));
            KorvelNDI.Log(1, Bytes.Z("filtered out"));
            lock (lines) {
                Assert.AreEqual(2, lines.Count);
                Assert.AreEqual(KorvelPlugin.NDI, lines[0].Key);
                StringAssert.EndsWith("Grüße aus 東京 100%s", lines[0].Value);
                StringAssert.Contains("korvel Log", lines[0].Value);
                Assert.AreEqual(KorvelPlugin.Capture, lines[1].Key);
                StringAssert.EndsWith("capture line", lines[1].Value);
            }
            Assert.IsTrue(KorvelCapture.LoggingEnabled());
        }

        // A script reload unloads the scripts' domain while the plug-ins stay loaded: the
        // functions of the old domain are taken back before it goes, and the new domain's
        // are handed over after it.
        [Test]
        public void AScriptReloadTakesTheFunctionBackAndTheNextDomainGetsItsOwn()
        {
            var setup = new AppDomainSetup { ApplicationBase = AppDomain.CurrentDomain.BaseDirectory };
            var first = AppDomain.CreateDomain("scripts before the reload", null, setup);
            var before = (DomainScripts)first.CreateInstanceAndUnwrap(typeof(DomainScripts).Assembly.FullName,
                                                                      typeof(DomainScripts).FullName);
            before.EnableLogging();
            before.Log("before the reload");
            Assert.AreEqual(1, before.Lines);
            AppDomain.Unload(first);

            // The plug-in keeps its log, without the unloaded domain's function: its lines are
            // dropped meanwhile.
            Assert.IsFalse(KorvelNDI.LoggingEnabled());
            KorvelNDI.Log(2, Bytes.Z("while no scripts are loaded"));

            var second = AppDomain.CreateDomain("scripts after the reload", null, setup);
            var after = (DomainScripts)second.CreateInstanceAndUnwrap(typeof(DomainScripts).Assembly.FullName,
                                                                      typeof(DomainScripts).FullName);
            after.Reattach();
            Assert.IsTrue(KorvelNDI.LoggingEnabled());
            after.Log("after the reload");
            Assert.AreEqual(1, after.Lines);
            AppDomain.Unload(second);
            // A plug-in whose logging is off takes no function.
            KorvelLog.Reattach();
            Assert.IsFalse(KorvelCapture.LoggingEnabled());
        }
    }

    // The scripts of one domain, as an engine's script reload makes and drops them.
    public sealed class DomainScripts : MarshalByRefObject
    {
        static int lines;

        public int Lines { get { return lines; } }

        public void EnableLogging()
        {
            KorvelLog.Handler = (plugin, level, text) => Interlocked.Increment(ref lines);
            KorvelLog.Enable(KorvelPlugin.NDI, LogLevel.Info);
        }

        // What the engine runs after loading the new scripts.
        public void Reattach()
        {
            KorvelLog.Handler = (plugin, level, text) => Interlocked.Increment(ref lines);
            KorvelLog.Reattach();
        }

        public void Log(string text) { KorvelNDI.Log(2, Bytes.Z(text)); }
    }

    [TestFixture]
    public class NdiTests
    {
        [SetUp]
        public void SetUp() { Assert.AreEqual(0, KorvelNDI.InitializeNDI()); }

        [TearDown]
        public void TearDown()
        {
            KorvelNDI.ShutdownNDI();
            KorvelNDI.DisableLogging();
            KorvelLog.Handler = null;
        }

        [Test]
        public void LibraryInfoIsReadable()
        {
            string info = KorvelNDI.LibraryInfo();
            StringAssert.StartsWith("korvel NDI - ", info);
            StringAssert.Contains("Using NDI version:\nkorvel in-process NDI runtime ", info);
            int length;
            var small = new byte[8];
            Assert.AreEqual(0, KorvelNDI.GetLibraryInfoText(small, small.Length, out length));
            Assert.AreEqual(Encoding.UTF8.GetByteCount(info), length);
            Assert.AreEqual(info.Substring(0, 7), Encoding.UTF8.GetString(small, 0, 7));
            Assert.AreEqual(1, KorvelNDI.GetLibraryInfoText(null, 8, out length));
            Assert.AreEqual(0, KorvelNDI.EnableStopwatch());
        }

        // A frame of the sender reaches a managed texture on a render thread, as the engine's
        // render thread pulls it; the script learns the size before any texture update.
        [Test]
        public void SendReceiveThroughTheTextureCallbackFromARenderThread()
        {
            int nativeThreadLines = 0;
            using (new NDILogBridge(LogLevel.Verbose, (level, text) => {
                // The audio receiving thread, which the plug-in starts.
                if (text.Contains("Receiving loop start"))
                    Interlocked.Increment(ref nativeThreadLines);
            }))
            using (var source = new Source("csharp scenario"))
            using (var finder = new NDIFinder(50)) {
                Assert.AreEqual(0, source.Sender.SetMetadata("<korvel_ndi remote_control=\"true\" />"));
                NDIReceiver receiver = null;
                Assert.IsTrue(Wait.Until(() => NDIReceiver.TryStart(finder, "csharp scenario",
                                                                    new NDIReceiverSettings(), out receiver)));
                using (receiver)
                using (var updater = new TextureUpdater()) {
                    Assert.AreEqual(0, receiver.SetVolume(0.5f));
                    var sent = Source.Pattern(7);
                    uint width = 0, height = 0;
                    NDITextureFormat format = NDITextureFormat.RGBA32;
                    Assert.IsTrue(Wait.Until(() => {
                        source.Send(sent);
                        return receiver.TryGetTexture(out width, out height, out format);
                    }));
                    Assert.AreEqual(Source.Width, width);
                    Assert.AreEqual(Source.Height, height);
                    Assert.AreEqual(NDITextureFormat.BGRA32, format);

                    var texture = new byte[width * height * 4];
                    bool received = false;
                    var render = new Thread(() => {
                        received = Wait.Until(() => updater.Update(receiver.Id, width, height, texture));
                    });
                    render.Start();
                    render.Join();
                    Assert.IsTrue(received, "no frame reached the managed texture");
                    CollectionAssert.AreEqual(sent, texture);
                    Assert.IsTrue(receiver.Data.firstFrameCaptured);
                    Assert.IsTrue(Wait.Until(() => receiver.ReceiveMetadata()),
                                  "the sender's connection metadata announced remote control");
                }
            }
            Assert.Greater(nativeThreadLines, 0, "lines logged on native threads reach the managed handler");
        }

        [Test]
        public void NamesRoundTripAsUtf8()
        {
            const string name = "Grüße – 東京 ✓";
            using (var source = new Source(name))
            using (var finder = new NDIFinder(50)) {
                Assert.IsTrue(KorvelNDI.SenderExists(Bytes.Z(name)));
                Assert.IsFalse(KorvelNDI.SenderExists(Bytes.Z("Gruesse")));
                var found = Wait.ForSource(finder, name);
                StringAssert.EndsWith("(" + name + ")", found.Name);
                using (var receiver = new NDIReceiver(found, new NDIReceiverSettings()))
                using (var updater = new TextureUpdater()) {
                    Assert.AreEqual(0, receiver.Start());
                    var texture = new byte[Source.Width * Source.Height * 4];
                    var sent = Source.Pattern(3);
                    Assert.IsTrue(Wait.Until(() => {
                        source.Send(sent);
                        return updater.Update(receiver.Id, Source.Width, Source.Height, texture);
                    }), "the receiver of the non-ASCII name got no frame");
                    Assert.AreEqual(0, source.Sender.SetMetadata("<korvel_ndi name=\"Grüße\" remote_control=\"true\"/>"));
                    Assert.IsTrue(Wait.Until(() => receiver.ReceiveMetadata()));
                }
            }
        }

        // The texture-update helper allocates nothing per update, frames copied or not.
        [Test]
        public void TenThousandTextureUpdatesAllocateNothing()
        {
            using (var source = new Source("no allocation"))
            using (var finder = new NDIFinder(50))
            using (var receiver = new NDIReceiver(Wait.ForSource(finder, "no allocation"), new NDIReceiverSettings()))
            using (var updater = new TextureUpdater()) {
                Assert.AreEqual(0, receiver.Start());
                var texture = new byte[Source.Width * Source.Height * 4];
                var sent = Source.Pattern(1);
                Assert.IsTrue(Wait.Until(() => {
                    source.Send(sent);
                    return updater.Update(receiver.Id, Source.Width, Source.Height, texture);
                }));
                bool sending = true;
                var producer = new Thread(() => {
                    while (Volatile.Read(ref sending)) {
                        source.Send(sent);
                        Thread.Sleep(2);
                    }
                });
                producer.Start();
                int copied = 0;
                for (int i = 0; i < 100; ++i)
                    copied += updater.Update(receiver.Id, Source.Width, Source.Height, texture) ? 1 : 0;
                long before = GC.GetAllocatedBytesForCurrentThread();
                for (int i = 0; i < 10000; ++i) {
                    if (updater.Update(receiver.Id, Source.Width, Source.Height, texture))
                        ++copied;
                    if (i % 100 == 0)
                        Thread.Sleep(1);
                }
                long allocated = GC.GetAllocatedBytesForCurrentThread() - before;
                Volatile.Write(ref sending, false);
                producer.Join();
                Assert.AreEqual(0, allocated, "bytes allocated by 10,000 texture updates");
                Assert.Greater(copied, 1, "frames copied while measuring");
            }
        }

        // The binding's sender does not hold the game's thread: 30 frames at 60 fps would take
        // half a second with a clocked send.
        [Test]
        public void SendingDoesNotWaitForTheFrameRate()
        {
            using (var source = new Source("unclocked"))
            using (var finder = new NDIFinder(50))
            using (var receiver = new NDIReceiver(Wait.ForSource(finder, "unclocked"), new NDIReceiverSettings())) {
                Assert.AreEqual(0, receiver.Start());
                var sent = Source.Pattern(2);
                Assert.IsTrue(Wait.Until(() => source.Send(sent) == 0), "no receiver connected");
                var clock = Stopwatch.StartNew();
                for (int i = 0; i < 30; ++i)
                    Assert.AreEqual(0, source.Send(sent));
                Assert.Less(clock.ElapsedMilliseconds, 250);
                Assert.AreEqual(0, source.Sender.Flush());
                // Native memory shorter than the frame is refused before the plug-in reads it.
                IntPtr small = Marshal.AllocHGlobal(16);
                try {
                    Assert.AreEqual(1, source.Sender.Send(small, 16, Source.Width, Source.Height, NDIFourCC.BGRA));
                    Assert.AreEqual(1, source.Sender.Send(IntPtr.Zero, 1 << 20, 8, 8, NDIFourCC.BGRA));
                } finally {
                    Marshal.FreeHGlobal(small);
                }
            }
        }

        // The receiver exports on a live receiver: settings, tally, volume, metadata, the
        // record of the receiver, stop and destruction.
        [Test]
        public void ReceiverExportsOnALiveReceiver()
        {
            using (var source = new Source("receiver exports"))
            using (var finder = new NDIFinder(50)) {
                var found = Wait.ForSource(finder, "receiver exports");
                var name = GCHandle.Alloc(Bytes.Z(found.Name), GCHandleType.Pinned);
                var url = GCHandle.Alloc(Bytes.Z(found.UrlAddress), GCHandleType.Pinned);
                try {
                    var info = new NDISourceInfo { name = name.AddrOfPinnedObject(), urlAddress = url.AddrOfPinnedObject() };
                    var data = new NDIReceiverData();
                    Assert.AreEqual(0, KorvelNDI.GetOrCreateReceiver(ref info, new NDIReceiverSettings(), ref data));
                    var again = new NDIReceiverData();
                    Assert.AreEqual(0, KorvelNDI.GetOrCreateReceiver(ref info, new NDIReceiverSettings(), ref again));
                    Assert.AreEqual(data.id, again.id);
                    IntPtr native;
                    Assert.AreEqual(0, KorvelNDI.GetReceiver(ref data, out native));
                    Assert.AreNotEqual(IntPtr.Zero, native);
                    Assert.AreEqual(0, KorvelNDI.StartReceiving(ref data));
                    Assert.AreEqual(0, KorvelNDI.SetTally(ref data, true, true));
                    // The defaults ask for audio: the receiver has an audio stream receiver.
                    Assert.AreEqual(0, KorvelNDI.SetReceiverVolume(ref data, 0.5f));
                    Assert.AreEqual(1, KorvelNDI.SetReceiverVolume(ref data, float.NaN));
                    Assert.AreEqual(0, KorvelNDI.SetColorFormat(ref data, NDIColorFormat.UYVY_BGRA));
                    Assert.AreEqual(0, KorvelNDI.SetBandwidth(ref data, NDIBandwidth.Lowest));
                    var settings = new NDIReceiverSettings { receiveAudio = false, bandwidth = NDIBandwidth.Highest };
                    Assert.AreEqual(0, KorvelNDI.ChangeSettings(ref data, settings));
                    bool remote;
                    Assert.AreEqual(0, KorvelNDI.ReceiveMetadata(ref data, out remote));
                    Assert.AreEqual(0, KorvelNDI.GetReceiverData(ref data));
                    Assert.AreEqual(0, KorvelNDI.StopReceiving(ref data));
                    Assert.AreEqual(0, KorvelNDI.DestroyReceiver(ref data));
                    Assert.AreEqual(1, KorvelNDI.StartReceiving(ref data));
                    Assert.AreEqual(0, KorvelNDI.GetOrCreateReceiver(ref info, new NDIReceiverSettings(), ref data));
                    Assert.AreEqual(0, KorvelNDI.DestroyReceivers());
                    Assert.AreEqual(1, KorvelNDI.GetReceiverData(ref data));
                } finally {
                    name.Free();
                    url.Free();
                }
            }
        }

        // The sender exports: creation with and without settings, lookup by name, the native
        // object, the sending thread, the queued path (nothing committed from a script), sync
        // and destruction.
        [Test]
        public void SenderExportsOnTheirMainPaths()
        {
            var handle = new NDISenderHandle { id = -1 };
            Assert.AreEqual(0, KorvelNDI.CreateSender(Bytes.Z("sender exports"), ref handle));
            Assert.AreEqual(1, KorvelNDI.CreateSender(Bytes.Z("sender exports"), ref handle));
            var same = new NDISenderHandle { id = -1 };
            Assert.AreEqual(0, KorvelNDI.GetOrCreateSender(Bytes.Z("sender exports"), ref same));
            Assert.AreEqual(handle.id, same.id);
            IntPtr native;
            Assert.AreEqual(0, KorvelNDI.GetSender(ref handle, out native));
            Assert.AreNotEqual(IntPtr.Zero, native);
            Assert.AreEqual(0, KorvelNDI.SetMetadata(ref handle, Bytes.Z("<korvel_ndi remote_control=\"false\"/>")));
            Assert.AreEqual(0, KorvelNDI.EnableSending(ref handle, true));
            Assert.AreEqual(0, KorvelNDI.EnableSending(ref handle, false));
            // Stopped sending ended the queue: nothing to send, and no wait.
            Assert.AreEqual(1, KorvelNDI.SendData(ref handle));
            Assert.AreEqual(0, KorvelNDI.SyncSender(ref handle));
            Assert.AreEqual(0, KorvelNDI.DestroySender(ref handle));
            Assert.AreEqual(-1, handle.id);
            Assert.IsFalse(KorvelNDI.SenderExists(Bytes.Z("sender exports")));

            var created = new NDISenderHandle { id = -1 };
            var settings = new NDISenderSettings { clockVideo = false };
            var description = new VideoDescription { width = 64, height = 36, frameRate = 30 };
            Assert.AreEqual(0, KorvelNDI.CreateSenderWithSettings(Bytes.Z("with settings"), settings, description,
                                                                 ref created));
            Assert.IsTrue(KorvelNDI.SenderExists(Bytes.Z("with settings")));
            Assert.AreEqual(0, KorvelNDI.DestroySender(ref created));
        }
    }

    // korvel_Capture under Mono: run-tests.sh gives the tests a private display and sound
    // server (DISPLAY, PULSE_SERVER).
    [TestFixture]
    public class CaptureTests
    {
        [TearDown]
        public void TearDown()
        {
            KorvelCapture.Shutdown();
            KorvelCapture.DisableLogging();
            KorvelLog.Handler = null;
        }

        [Test]
        public void PluginInfoIsReadable()
        {
            string info = KorvelCapture.PluginInfo();
            StringAssert.StartsWith("korvel Capture - ", info);
            // One version text for both plug-ins.
            StringAssert.StartsWith(KorvelNDI.LibraryInfo().Substring(13, 6), info.Substring(17));
        }

        [Test, Timeout(60000)]
        public void TheCapturedDisplayArrivesAndSoundCaptureStarts()
        {
            Assert.IsNotNull(Environment.GetEnvironmentVariable("DISPLAY"), "run-tests.sh sets a display up");
            Assert.IsNotNull(Environment.GetEnvironmentVariable("PULSE_SERVER"), "run-tests.sh sets a sound server up");
            var lines = new List<string>();
            KorvelLog.Handler = (plugin, level, text) => {
                if (plugin == KorvelPlugin.Capture)
                    lock (lines) lines.Add(text);
            };
            Assert.IsTrue(KorvelLog.Enable(KorvelPlugin.Capture, LogLevel.Debug));
            Assert.AreEqual(0, KorvelCapture.Initialize());
            Func<string> log = () => { lock (lines) return string.Join("\n", lines); };

            int count;
            Assert.AreEqual(0, KorvelCapture.GetDisplayOutputs(null, 0, out count));
            Assert.GreaterOrEqual(count, 1);
            var outputs = new DisplayOutputInfo[count];
            Assert.AreEqual(0, KorvelCapture.GetDisplayOutputs(outputs, count, out count));
            Assert.AreEqual("screen", outputs[0].Name);

            Assert.AreEqual(0, KorvelCapture.EnableCapture(Bytes.Z("csharp capture"), outputs[0].monitor, 30), log());
            Assert.AreEqual(0, KorvelCapture.SetFps(15), log());
            Assert.AreEqual(0, KorvelCapture.EnableAudio(true), log());
            // The plug-in has a sender of its own: a host's sender is not taken.
            using (var host = new NDISender("host sound")) {
                var handle = new NDISenderHandle { id = host.Id };
                Assert.AreEqual(1, KorvelCapture.EnableAudioForSender(ref handle, true));

                using (var finder = new NDIFinder(50))
                using (var receiver = new NDIReceiver(Wait.ForSource(finder, "csharp capture"),
                                                      new NDIReceiverSettings { receiveAudio = false }))
                using (var updater = new TextureUpdater()) {
                    Assert.AreEqual(0, receiver.Start());
                    uint width = 0, height = 0;
                    NDITextureFormat format = NDITextureFormat.RGBA32;
                    // The display changes (a still screen is captured once, before the receiver came).
                    int paint = 0;
                    Func<bool> painted = () => {
                        using (var root = Process.Start("xsetroot", "-solid " + (++paint % 2 == 0 ? "red" : "blue")))
                            root.WaitForExit();
                        return true;
                    };
                    Assert.IsTrue(Wait.Until(() => painted() && receiver.TryGetTexture(out width, out height, out format)),
                                  log());
                    Assert.AreEqual(320u, width);
                    Assert.AreEqual(240u, height);
                    var texture = new byte[width * height * 4];
                    Assert.IsTrue(Wait.Until(() => painted() && updater.Update(receiver.Id, width, height, texture)),
                                  "no captured frame reached the texture: " + log());
                }
                Assert.AreEqual(0, KorvelCapture.EnableAudio(false));
                Assert.AreEqual(0, KorvelCapture.DisableCapture());
                // Without a sender of its own it sends the host's sender's sound.
                Assert.AreEqual(0, KorvelCapture.EnableAudioForSender(ref handle, true));
                Assert.AreEqual(0, KorvelCapture.EnableAudioForSender(ref handle, false));
            }
            Assert.AreEqual(0, KorvelCapture.Shutdown());
            KorvelCapture.Log(2, Bytes.Z("capture done"));
            lock (lines) {
                Assert.IsTrue(lines.Any(l => l.Contains("korvel Capture initialized")), string.Join("\n", lines));
                Assert.IsTrue(lines.Any(l => l.EndsWith("capture done")));
            }
        }
    }
}

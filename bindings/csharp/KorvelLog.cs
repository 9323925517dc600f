// The plug-ins' log lines in managed code. Native threads call the host's log function at
// any time, so the functions handed to the plug-ins are static methods marked for
// ahead-of-time compiled players, in static fields for the life of the process: nothing a
// script drops or the collector frees can leave a plug-in calling into freed code. Before a
// script reload unloads the scripts' domain, the functions are taken back from the plug-ins
// (whose logging stays set up); after it, Reattach gives them the new domain's functions.
using System;
using AOT;

namespace Korvel
{
    public enum KorvelPlugin { NDI, Capture }

    public static class KorvelLog
    {
        // Where the lines go: the plug-in, the level and the line without its newline. Called
        // on the plug-ins' threads; an exception it throws is dropped (it must not reach native
        // code). In the engine the default writes to its console.
        public static Action<KorvelPlugin, LogLevel, string> Handler = DefaultHandler();

        static readonly LogFunction NdiFunction = OnNdiLine;
        static readonly LogFunction CaptureFunction = OnCaptureLine;
        static readonly object UnloadLock = new object();
        static bool unloadHooked;

        // Sets the plug-in's logging up for the host's function at `level` (if it is not set
        // up already) and hands it this class's function. False when the plug-in refused.
        public static bool Enable(KorvelPlugin plugin, LogLevel level)
        {
            var settings = new LogSettings { showTag = true, showLevel = true, level = level,
                                             output = LogOutput.UnityConsole, fileName = IntPtr.Zero };
            bool enabled = plugin == KorvelPlugin.NDI ? KorvelNDI.EnableLogging(ref settings)
                                                      : KorvelCapture.EnableLogging(ref settings);
            if (enabled)
                Attach(plugin);
            return enabled;
        }

        public static void Disable(KorvelPlugin plugin)
        {
            if (plugin == KorvelPlugin.NDI)
                KorvelNDI.DisableLogging();
            else
                KorvelCapture.DisableLogging();
        }

        // After a script reload (and at a player's start): each plug-in whose logging is set up
        // for the host's function gets this domain's function again (a plug-in whose logging is
        // off, or goes elsewhere, ignores it).
#if UNITY_5_3_OR_NEWER
        [UnityEngine.RuntimeInitializeOnLoadMethod(UnityEngine.RuntimeInitializeLoadType.SubsystemRegistration)]
#endif
#if UNITY_EDITOR
        [UnityEditor.InitializeOnLoadMethod]
#endif
        public static void Reattach()
        {
            Attach(KorvelPlugin.NDI);
            Attach(KorvelPlugin.Capture);
        }

        static void Attach(KorvelPlugin plugin)
        {
            lock (UnloadLock) {
                if (!unloadHooked) {
                    AppDomain.CurrentDomain.DomainUnload += OnDomainUnload;
                    unloadHooked = true;
                }
            }
            if (plugin == KorvelPlugin.NDI)
                KorvelNDI.SetLogFunction(NdiFunction);
            else
                KorvelCapture.SetLogFunction(CaptureFunction);
        }

        // The plug-ins outlive the domain: they must not call its functions once it is gone.
        // Their lines are dropped until the next domain's Reattach.
        static void OnDomainUnload(object sender, EventArgs e)
        {
            KorvelNDI.SetLogFunction(null);
            KorvelCapture.SetLogFunction(null);
        }

        [MonoPInvokeCallback(typeof(LogFunction))]
        static void OnNdiLine(int level, IntPtr text)
        {
            Deliver(KorvelPlugin.NDI, level, text);
        }

        [MonoPInvokeCallback(typeof(LogFunction))]
        static void OnCaptureLine(int level, IntPtr text)
        {
            Deliver(KorvelPlugin.Capture, level, text);
        }

        static void Deliver(KorvelPlugin plugin, int level, IntPtr text)
        {
            try {
                var handler = Handler;
                if (handler == null)
                    return;
                string line = Utf8.FromNative(text);
                handler(plugin, (LogLevel)level, line.TrimEnd('\n', '\r'));
            } catch (Exception) {
                // Nothing may unwind into the plug-in's thread.
            }
        }

        static Action<KorvelPlugin, LogLevel, string> DefaultHandler()
        {
#if UNITY_5_3_OR_NEWER
            return (plugin, level, line) => {
                if (level >= LogLevel.Error)
                    UnityEngine.Debug.LogError(line);
                else if (level == LogLevel.Warning)
                    UnityEngine.Debug.LogWarning(line);
                else
                    UnityEngine.Debug.Log(line);
            };
#else
            return null;
#endif
        }
    }
}

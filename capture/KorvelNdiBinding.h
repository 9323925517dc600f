#pragma once

// korvel_NDI for korvel_Capture, which calls its exports and exported classes.
//
// On Windows they are imported with delayed binding: an import-table dependency is looked for
// by its name only (the program's folder, the system's, the working folder, PATH), and a host
// that loads korvel_Capture.dll by its full path from a folder of plug-ins before
// korvel_NDI.dll fails to load it at all (error 126). Bound at the first export that needs it,
// korvel_NDI is the one the process has loaded already, as an import table would take it, or
// else the one beside korvel_Capture.dll. Elsewhere the library's run path ($ORIGIN) finds it
// beside korvel_Capture at load time, and binding has nothing left to do.
class KorvelNdiBinding {
public:
    // Makes the binding look for korvel_NDI as said above (Windows).
    KorvelNdiBinding();
    // Lets go of the korvel_NDI it holds, unless the process is exiting (when the system
    // unloads everything itself).
    ~KorvelNdiBinding();
    KorvelNdiBinding(const KorvelNdiBinding&) = delete;
    KorvelNdiBinding& operator=(const KorvelNdiBinding&) = delete;

    // Makes sure korvel_NDI is loaded (and holds it), unless done already; false, with an
    // error line, when none can be loaded: nothing of it may be called then.
    bool bind();

private:
    // The korvel_NDI module this binding holds (Windows).
    void* module = nullptr;
};

/*
 * Turns the command line into the fields of HostOptions. An optional command comes first, then
 * options that each take the next argument as their value, except for help. Every value goes
 * through a small converter or a range check before the run starts, and the first bad one stops
 * the parse with a message for the user. Fields are filled in as the arguments are read, so after
 * a failure the object is partly changed and should not be used.
 */
#include "host/HostOptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// The whole text must be the number: for "12x" strtod stops at the x and the test fails. Empty
// text needs its own test, because there the end pointer already stands on the final zero. `value`
// is written even when the result is false.
bool toNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0';
}

// Accepts the name or its index, so "warning" and "3" both give 3. The order of the names
// therefore fixes the numbers passed to the plug-ins. Unknown text gives -1.
int levelFromName(const std::string& name) {
    static const char* names[] = {"verbose", "debug", "info", "warning", "error", "fatal"};
    for (int i = 0; i < 6; ++i) {
        if (name == names[i] || name == std::to_string(i)) {
            return i;
        }
    }
    return -1;
}

// These numbers go to the plug-ins unchanged as the output setting; -1 marks an unknown name.
int outputFromName(const std::string& name) {
    if (name == "none")
        return 0;
    if (name == "console")
        return 1;
    if (name == "engine")
        return 2;
    if (name == "file")
        return 3;
    return -1;
}

}  // namespace

// Defaults, names and limits are typed into this text by hand, so a change to the parser or to a
// default has to be repeated here.
const char* HostOptions::usage() {
    return "usage: korvel_host [demo|loopback|sources] [options]\n"
           "\n"
           "commands:\n"
           "  demo      (default) capture a display and its sound with korvel_Capture and\n"
           "            receive them with korvel_NDI; starts a private Xvfb with a moving\n"
           "            picture and a private PulseAudio null sink playing a tone unless\n"
           "            --display / --pulse-server are given\n"
           "  loopback  publish a test pattern with SendFrame, receive it, check every pixel\n"
           "  sources   list the NDI sources found\n"
           "\n"
           "options:\n"
           "  --seconds N        how long to run (default 10)\n"
           "  --out DIR          output folder for frame.png, audio.wav, summary.txt (default "
           "out)\n"
           "  --fps N            frame rate of capture or test pattern (default 60)\n"
           "  --size WxH         size of the private screen or test pattern (default 1280x720)\n"
           "  --volume V         playback volume of the received audio, 0..1 (default 0.5)\n"
           "  --log-level L      verbose, debug, info, warning, error, fatal (default info)\n"
           "  --log-output O     engine (lines printed by the host), console, file or none\n"
           "                     (default engine)\n"
           "  --log-file PATH    log file for --log-output file (default korvel_Log.log)\n"
           "  --lib-dir DIR      folder with libkorvel_NDI.so and libkorvel_Capture.so\n"
           "                     (default: ../lib beside this program)\n"
           "  --display :N       capture this X display instead of a private Xvfb\n"
           "  --pulse-server S   use this PulseAudio server instead of a private one\n"
           "  --help             this text\n";
}

bool HostOptions::parse(int argc, char** argv, std::string& error) {
    int i = 1;
    // A command counts only as the first argument. Further on, the same word is read as an option
    // and refused.
    if (i < argc && argv[i][0] != '-') {
        command = argv[i++];
        if (command != "demo" && command != "loopback" && command != "sources") {
            error = "unknown command '" + command + "' (try --help)";
            return false;
        }
    }
    for (; i < argc; ++i) {
        std::string flag = argv[i];
        // Tested before the check for a value, because help takes none. It ends the parse with
        // success, and the arguments after it are not looked at.
        if (flag == "--help" || flag == "-h") {
            help = true;
            return true;
        }
        // This comes before the option's name is checked, so an unknown option at the very end is
        // reported as lacking a value.
        if (i + 1 >= argc) {
            error = "option " + flag + " needs a value (try --help)";
            return false;
        }
        // Taken as it stands, even with a leading dash: "--out --fps" makes "--fps" the folder.
        std::string value = argv[++i];
        double number = 0;
        if (flag == "--seconds") {
            if (!toNumber(value, number) || number <= 0 || number > 86400) {
                error = "--seconds needs a positive number of seconds, not '" + value + "'";
                return false;
            }
            seconds = number;
        } else if (flag == "--out") {
            outDir = value;
        } else if (flag == "--fps") {
            // Comparing with the truncated value rejects fractions: 29.97 becomes 29 and differs.
            // The range tests stand first so that a huge number is refused before it is converted
            // to int.
            if (!toNumber(value, number) || number < 1 || number > 240 || number != int(number)) {
                error = "--fps needs a whole number from 1 to 240, not '" + value + "'";
                return false;
            }
            fps = int(number);
        } else if (flag == "--size") {
            unsigned w = 0, h = 0;
            char tail = 0;
            // The extra %c catches trailing text: "1280x720" fills 2 fields and passes,
            // "1280x720p" fills 3 and fails, "1280" fills only 1.
            if (std::sscanf(value.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 16 || h < 16 ||
                w > 7680 || h > 4320 || w % 2 != 0) {
                error = "--size needs WIDTHxHEIGHT (even width, 16..7680 x 16..4320), not '" +
                        value + "'";
                return false;
            }
            width = int(w);
            height = int(h);
        } else if (flag == "--volume") {
            if (!toNumber(value, number) || number < 0 || number > 1) {
                error = "--volume needs a number from 0 to 1, not '" + value + "'";
                return false;
            }
            volume = float(number);
        } else if (flag == "--log-level") {
            logLevel = levelFromName(value);
            if (logLevel < 0) {
                error = "--log-level needs verbose, debug, info, warning, error or fatal, not '" +
                        value + "'";
                return false;
            }
        } else if (flag == "--log-output") {
            logOutput = outputFromName(value);
            if (logOutput < 0) {
                error = "--log-output needs engine, console, file or none, not '" + value + "'";
                return false;
            }
        } else if (flag == "--log-file") {
            logFile = value;
        } else if (flag == "--lib-dir") {
            libDir = value;
        } else if (flag == "--display") {
            display = value;
        } else if (flag == "--pulse-server") {
            pulseServer = value;
        } else {
            error = "unknown option " + flag + " (try --help)";
            return false;
        }
    }
    return true;
}

}  // namespace host

/*
 * Turns the command line into HostOptions fields in one pass. An optional leading word becomes the
 * command, then getopt_long hands the options one by one to a switch that checks a value before
 * accepting it. The first bad value ends parsing with false and a message, while fields set before
 * it keep their new values. Options that are not given leave the defaults from the header.
 */
#include "host/HostOptions.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// A finite number and nothing after it ("nan" and "inf" are no numbers of seconds or volume).
bool toNumber(const std::string& text, double& value) {
    // strtod leaves end at the first character it could not use, so "2.5x" stops at 'x' and is
    // refused. Empty text also ends on '\0', hence the separate test, and "1e999" overflows to
    // infinity, which isfinite turns away.
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(value);
}

// The position in the table is the level number, so "warning" and "3" both give 3. Reordering the
// names would change the meaning of the default 2 in the header.
int levelFromName(const std::string& name) {
    static const char* names[] = {"verbose", "debug", "info", "warning", "error", "fatal"};
    for (int i = 0; i < 6; ++i) {
        if (name == names[i] || name == std::to_string(i)) {
            return i;
        }
    }
    return -1;
}

// Unlike levels, outputs are accepted by name only; -1 marks an unknown one.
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

// The defaults quoted here are plain text and have to be changed together with the initialisers in
// HostOptions.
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
    // Starting at 1000 keeps these codes clear of the characters getopt_long also returns: 'h',
    // ':' and '?'.
    enum Option : int {
        Seconds = 1000,
        Out,
        Fps,
        Size,
        Volume,
        LogLevel,
        LogOutput,
        LogFile,
        LibDir,
        Display,
        PulseServer,
        Help,
    };
    // A null flag makes getopt_long return the code in the last column. The zero row ends the
    // table for getopt_long and for the name search below.
    static const option options[] = {
        {"seconds", required_argument, nullptr, Seconds},
        {"out", required_argument, nullptr, Out},
        {"fps", required_argument, nullptr, Fps},
        {"size", required_argument, nullptr, Size},
        {"volume", required_argument, nullptr, Volume},
        {"log-level", required_argument, nullptr, LogLevel},
        {"log-output", required_argument, nullptr, LogOutput},
        {"log-file", required_argument, nullptr, LogFile},
        {"lib-dir", required_argument, nullptr, LibDir},
        {"display", required_argument, nullptr, Display},
        {"pulse-server", required_argument, nullptr, PulseServer},
        {"help", no_argument, nullptr, Help},
        {nullptr, 0, nullptr, 0},
    };
    // The command comes first (usage: korvel_host [command] [options]); the options follow it.
    if (argc > 1 && argv[1][0] != '-') {
        command = argv[1];
        if (command != "demo" && command != "loopback" && command != "sources") {
            error = "unknown command '" + command + "' (try --help)";
            return false;
        }
        // The command word moves into the place of the program name, which getopt_long skips:
        // "korvel_host loopback --fps 30" is scanned as "loopback --fps 30".
        --argc;
        ++argv;
    }
    // Our own messages: a leading ':' tells a missing value from an unknown option, '+' stops
    // at the first argument that is no option.
    opterr = 0;
    // In glibc, 0 rather than 1 resets the scanner's hidden state too, so parse can run again in
    // the same process.
    optind = 0;
    for (;;) {
        const int found = getopt_long(argc, argv, "+:h", options, nullptr);
        if (found == -1) {
            break;
        }
        const std::string value = optarg != nullptr ? optarg : "";
        double number = 0;
        switch (found) {
            case 'h':
            case Help:
                // Returns at once, so options after --help are not checked: "--help --fps 0"
                // succeeds, "--fps 0 --help" fails.
                help = true;
                return true;
            case ':': {
                // For a missing value optopt holds the option's code, which the loop turns back
                // into its full name; an abbreviated "--sec" is thus reported as "--seconds".
                std::string name = argv[optind - 1];
                for (const option* o = options; o->name != nullptr; ++o) {
                    if (o->val == optopt) {
                        name = std::string("--") + o->name;
                    }
                }
                error = "option " + name + " needs a value (try --help)";
                return false;
            }
            case '?': {
                // An unknown long option leaves optopt at 0, so its name comes from the word just
                // read, and the cut at '=' reports "--foo=1" as "--foo".
                std::string name = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                               : std::string(argv[optind - 1]);
                name = name.substr(0, name.find('='));
                error = "unknown option " + name + " (try --help)";
                return false;
            }
            case Seconds:
                if (!toNumber(value, number) || number <= 0 || number > 86400) {
                    error = "--seconds needs a positive number of seconds, not '" + value + "'";
                    return false;
                }
                seconds = number;
                break;
            case Out:
                outDir = value;
                break;
            case Fps:
                // The range is tested first, so the conversion to int cannot overflow. 29.97 is
                // refused, 30 passes, and the lower bound of 1 lets callers divide by fps.
                if (!toNumber(value, number) || number < 1 || number > 240 ||
                    number != int(number)) {
                    error = "--fps needs a whole number from 1 to 240, not '" + value + "'";
                    return false;
                }
                fps = int(number);
                break;
            case Size: {
                unsigned w = 0, h = 0;
                char tail = 0;
                // The %c catches anything after the height: "640x480" yields 2 fields, "640x480p"
                // yields 3 and "640" yields 1. A negative number wraps to a huge unsigned one and
                // fails the upper limit.
                if (std::sscanf(value.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 16 || h < 16 ||
                    w > 7680 || h > 4320 || w % 2 != 0) {
                    error = "--size needs WIDTHxHEIGHT (even width, 16..7680 x 16..4320), not '" +
                            value + "'";
                    return false;
                }
                width = int(w);
                height = int(h);
                break;
            }
            case Volume:
                if (!toNumber(value, number) || number < 0 || number > 1) {
                    error = "--volume needs a number from 0 to 1, not '" + value + "'";
                    return false;
                }
                volume = float(number);
                break;
            case LogLevel:
                // The field is overwritten before the test and holds -1 after a failure, so the
                // options must not be used once parse returns false.
                logLevel = levelFromName(value);
                if (logLevel < 0) {
                    error =
                        "--log-level needs verbose, debug, info, warning, error or fatal, "
                        "not '" +
                        value + "'";
                    return false;
                }
                break;
            case LogOutput:
                logOutput = outputFromName(value);
                if (logOutput < 0) {
                    error = "--log-output needs engine, console, file or none, not '" + value + "'";
                    return false;
                }
                break;
            case LogFile:
                logFile = value;
                break;
            case LibDir:
                libDir = value;
                break;
            case Display:
                display = value;
                break;
            case PulseServer:
                pulseServer = value;
                break;
            default:
                error = "cannot read the command line (try --help)";
                return false;
        }
    }
    // Scanning stopped at a word that is no option, such as "extra" in "demo --fps 30 extra".
    if (optind < argc) {
        error = "unexpected argument '" + std::string(argv[optind]) + "' (try --help)";
        return false;
    }
    return true;
}

}  // namespace host

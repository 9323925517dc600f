#pragma once

#include <string>

namespace host {

// Command line of korvel_host.
struct HostOptions {
    std::string command = "demo";
    double seconds = 10.0;
    std::string outDir = "out";
    int fps = 60;
    int logLevel = 2;   // Info
    int logOutput = 2;  // the engine console: lines are printed by the host
    std::string logFile = "korvel_Log.log";
    std::string libDir;       // folder holding libkorvel_NDI.so and libkorvel_Capture.so
    std::string display;      // an X display to capture instead of a private Xvfb
    std::string pulseServer;  // a sound server to use instead of a private one
    float volume = 0.5f;
    int width = 1280;
    int height = 720;

    // Parses argv (getopt_long, the command first); on error returns false with a one-line
    // message in `error`. `--help` sets `help`.
    bool parse(int argc, char** argv, std::string& error);
    bool help = false;

    static const char* usage();
};

}  // namespace host

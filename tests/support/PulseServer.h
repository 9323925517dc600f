#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvel::test {

// A private PulseAudio server for one test: its own HOME, XDG_RUNTIME_DIR and
// socket below `root` (a test's TempDir), a null sink as the default sink and
// its monitor as the default source. Stopped by its process id.
class PulseServer {
public:
    struct Options {
        std::string sinkName = "vsink";
        unsigned rate = 48000;
        unsigned channels = 2;
        std::string format = "float32le";
    };

    // Starts the server and waits until its socket answers; check running().
    explicit PulseServer(const std::string& root);
    PulseServer(const std::string& root, const Options& options);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool running() const;
    pid_t pid() const { return process; }
    const std::string& sinkName() const { return options.sinkName; }
    // "unix:<socket>", what PULSE_SERVER takes.
    std::string serverAddress() const { return "unix:" + socketPath; }
    // The server's own output, for a failing test's message.
    std::string log() const;

    // HOME, XDG_RUNTIME_DIR and PULSE_SERVER of this server, as "NAME=value".
    std::vector<std::string> environment() const;
    // Points this process's sound clients at the server (sets the three
    // variables above). Tests run one per process, so this stays local.
    void applyToProcess() const;

    // Starts a client program (pacat, sox, ...) with the server's environment;
    // its output goes to a file in the root. Returns its process id or -1.
    pid_t spawnClient(const std::vector<std::string>& argv) const;
    // Waits for a client started by spawnClient; its exit status, or -1 after
    // `timeoutMs` (the client is then killed).
    static int waitClient(pid_t client, int timeoutMs);

    // Runs pactl against the server; true when it succeeded, with its output in `output`.
    bool control(const std::vector<std::string>& args, std::string* output = nullptr) const;
    // Loads another null sink named `name` (48 kHz, stereo unless given); its module index
    // for removeSink, or -1.
    int addSink(const std::string& name, unsigned rate = 48000, unsigned channels = 2) const;
    bool removeSink(int module) const;
    bool setDefaultSink(const std::string& name) const;

    // Kills the server at once (SIGKILL), as when a sound server crashes.
    void kill();
    // Stops the server with SIGTERM and waits for it.
    void stop();
    // Starts it again on the same socket, after kill() or stop(); check running().
    void restart();

private:
    void start();
    pid_t spawn(const std::vector<std::string>& argv, const std::string& output) const;

    std::string root;
    Options options;
    std::string socketPath;
    pid_t process = -1;
    mutable int controls = 0;
};

}  // namespace korvel::test

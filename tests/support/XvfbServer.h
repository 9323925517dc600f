#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvel::test {

// Starts the X server program of `args` (without its -displayfd option, which this adds),
// with DISPLAY set to `hostDisplay` when that is not empty, and waits until it reports its
// display number. Its process id, with ":N" in `display`; throws std::runtime_error when
// it does not come up within a few seconds.
pid_t startXServer(std::vector<std::string> args, const std::string& hostDisplay,
                   std::string& display);

// A private X server for one test: Xvfb on a display number it picks itself
// (-displayfd), reachable only through local sockets (-nolisten tcp), with one
// screen of the given size. Stopped by its process id when the object goes.
class XvfbServer {
public:
    // Throws std::runtime_error when the server does not come up within a few seconds.
    explicit XvfbServer(int width = 1920, int height = 1080, int depth = 24);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", for xcb_connect or DISPLAY.
    const std::string& display() const { return displayName; }
    pid_t pid() const { return process; }
    bool running() const { return process > 0; }

    // Defines a monitor on `display` through the xrandr tool (XCB's monitor request is
    // refused by the server). `geometry` is xrandr's "W/MMxH/MM+X+Y"; `replace` is
    // "screen" for the monitor the server starts with, or "none". True when it worked.
    static bool setMonitor(const std::string& display, const std::string& name,
                           const std::string& geometry, const char* replace);

    // Ends the server with SIGTERM and waits for it.
    void stop();
    // Ends it at once (SIGKILL), the way a crashing server goes.
    void kill();
    // Starts a server of the same size on the same display again, after stop() or kill().
    void restart();

private:
    void start(const std::string& display);
    void end(int signal);
    void removeLeftovers() const;

    std::string screen;
    pid_t process = -1;
    std::string displayName;
};

}  // namespace korvel::test

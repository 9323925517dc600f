/*
 * Runs a private PulseAudio server for a test, with its socket, home, script and logs under one
 * root folder, and drives it with pactl. Construction writes the script, spawns the server and
 * polls its socket; a server that does not come up shows in running(), not in an exception. The
 * server, the test's clients and the pactl calls all go through one spawn, which gives them the
 * same environment, and every wait has a time limit. kill() followed by restart() plays a crash
 * and a return on the same socket path.
 */
#include "tests/support/PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Makes a real connection, since the socket file can outlive the server that made it.
bool socketAnswers(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the field is copied, so the last byte of the zeroed struct ends
    // the string.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

// Waits for `child` to end, at most `timeoutMs`; its wait status or -1.
int waitFor(pid_t child, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            return status;
        }
        // waitpid fails for a child that was already collected; that ends the wait at once instead
        // of at the deadline.
        if (done < 0 || Clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

PulseServer::PulseServer(const std::string& root) : PulseServer(root, Options()) {}

PulseServer::PulseServer(const std::string& root, const Options& options)
    : root(root), options(options), socketPath(root + "/native") {
    start();
}

PulseServer::~PulseServer() {
    stop();
}

std::vector<std::string> PulseServer::environment() const {
    return {"HOME=" + root + "/home", "XDG_RUNTIME_DIR=" + root + "/xdg",
            "PULSE_SERVER=" + serverAddress()};
}

void PulseServer::applyToProcess() const {
    for (const std::string& entry : environment()) {
        // Splits at the first '=', so a value may hold more of them.
        const size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

pid_t PulseServer::spawn(const std::vector<std::string>& argv, const std::string& output) const {
    std::vector<std::string> environmentText = environment();
    // The child gets nothing of the test's own environment beyond this list.
    environmentText.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : environmentText) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);

    // posix_spawn, not fork: the test process has threads.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Appends, so the log of a restarted server goes on in the same file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    if (posix_spawnp(&child, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
        child = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

void PulseServer::start() {
    mkdir((root + "/home").c_str(), 0700);
    mkdir((root + "/xdg").c_str(), 0700);
    const std::string script = root + "/server.pa";
    {
        // The block closes the file before the server is started to read it.
        std::ofstream out(script);
        out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socketPath
            << "\n"
            << "load-module module-null-sink sink_name=" << options.sinkName
            << " rate=" << options.rate << " channels=" << options.channels
            << " format=" << options.format << "\n"
            << "set-default-sink " << options.sinkName << "\n"
            << "set-default-source " << options.sinkName << ".monitor\n";
    }
    // -n keeps the installed startup script out, so that only the lines above apply. With no
    // daemon fork the process id is the server's own, which running(), kill() and stop() need.
    process =
        spawn({"pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
               "--disallow-exit", "--realtime=no", "--high-priority=no", "--log-target=stderr"},
              root + "/server.log");
    if (process < 0) {
        return;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (socketAnswers(socketPath)) {
            return;
        }
        int status = 0;
        // A server that ended early is collected here and process is reset, so that no later
        // signal goes to an id the system may have given to another process.
        if (waitpid(process, &status, WNOHANG) == process) {
            process = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool PulseServer::running() const {
    // Signal 0 also succeeds for an ended child that was not yet waited for, so the socket has to
    // answer too.
    return process > 0 && ::kill(process, 0) == 0 && socketAnswers(socketPath);
}

std::string PulseServer::log() const {
    std::ifstream in(root + "/server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t PulseServer::spawnClient(const std::vector<std::string>& argv) const {
    return spawn(argv, root + "/clients.log");
}

int PulseServer::waitClient(pid_t client, int timeoutMs) {
    // A failed spawn hands in -1, which waitpid takes as any child and kill as every process it
    // may signal, so it must stop here.
    if (client <= 0) {
        return -1;
    }
    const int status = waitFor(client, timeoutMs);
    if (status < 0) {
        ::kill(client, SIGKILL);
        waitFor(client, 1000);
        return -1;
    }
    // A client ended by a signal gives -1, as one that ran out of time does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PulseServer::control(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Each call gets a file of its own: spawn appends, so a shared file would mix the answers.
    const std::string file = root + "/pactl." + std::to_string(++controls) + ".out";
    const int status = waitClient(spawn(argv, file), 10000);
    if (output) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    return status == 0;
}

int PulseServer::addSink(const std::string& name, unsigned rate, unsigned channels) const {
    std::string index;
    if (!control({"load-module", "module-null-sink", "sink_name=" + name,
                  "rate=" + std::to_string(rate), "channels=" + std::to_string(channels)},
                 &index)) {
        return -1;
    }
    try {
        // pactl prints the index of the new module, which is what removeSink takes: "23\n" becomes
        // 23. Text that does not start with a number throws.
        return std::stoi(index);
    } catch (const std::exception&) {
        return -1;
    }
}

bool PulseServer::removeSink(int module) const {
    return control({"unload-module", std::to_string(module)});
}

bool PulseServer::setDefaultSink(const std::string& name) const {
    return control({"set-default-sink", name});
}

void PulseServer::kill() {
    if (process > 0) {
        ::kill(process, SIGKILL);
        waitFor(process, 5000);
        process = -1;
    }
}

void PulseServer::restart() {
    // Does nothing after kill(), which has already set process to -1.
    stop();
    // A killed server leaves its socket behind.
    unlink(socketPath.c_str());
    start();
}

void PulseServer::stop() {
    if (process > 0) {
        ::kill(process, SIGTERM);
        // Three seconds for an orderly end, then SIGKILL, which a process cannot ignore.
        if (waitFor(process, 3000) < 0) {
            ::kill(process, SIGKILL);
            waitFor(process, 3000);
        }
        process = -1;
    }
}

}  // namespace korvel::test

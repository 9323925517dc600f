// Load for the capture's figures under a busy machine: copies a 64 MB block into another, over
// and over, for the seconds given (the developers' check runs six of these beside the demo).
// Each copy goes through memory, as a frame copy of another program would.
//
//   memory_load [seconds] [MB per block]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 64.0;
    if (!(seconds > 0) || !(megabytes >= 1)) {
        std::fprintf(stderr, "usage: memory_load [seconds > 0] [MB per block >= 1]\n");
        return 2;
    }
    const auto bytes = static_cast<size_t>(megabytes * 1024 * 1024);
    std::vector<unsigned char> from(bytes, 1);
    std::vector<unsigned char> to(bytes, 2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned long copies = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::memcpy(to.data(), from.data(), bytes);
        from[copies % bytes] = static_cast<unsigned char>(copies);
        ++copies;
    }
    std::printf("%lu copies of %.0f MB in %.0f s\n", copies, megabytes, seconds);
    return to[copies % bytes] == 0xFF ? 3 : 0;  // the copies are used
}

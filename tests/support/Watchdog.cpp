#include "tests/support/Watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace korvel::test {

Watchdog::Watchdog(std::string what, std::chrono::milliseconds limit)
    : m_what(std::move(what)),
      m_deadline(std::chrono::steady_clock::now() + limit),
      m_thread([this] { watch(); }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
}

void Watchdog::watch() {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_done.wait_until(guard, m_deadline, [this] { return m_finished; })) {
        std::fprintf(stderr, "HANG: %s did not finish in time\n", m_what.c_str());
        std::fflush(stderr);
        std::_Exit(124);
    }
}

}  // namespace korvel::test

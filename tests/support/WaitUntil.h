#pragma once

#include <chrono>
#include <functional>

namespace korvel::test {

// Polls `condition` (every millisecond) until it holds or `limit` has passed, and takes one
// last look at the deadline. True when it held. The limit only bounds a failing test: a
// condition that holds ends the wait at once.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::steady_clock::duration limit = std::chrono::seconds(10));

}  // namespace korvel::test

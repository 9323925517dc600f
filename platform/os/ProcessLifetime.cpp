#include "platform/os/ProcessLifetime.h"

#include <mutex>
#include <utility>
#include <vector>

namespace korvel::os {

namespace {

struct Abandoned {
    std::mutex lock;
    std::vector<std::shared_ptr<void>> objects;
};

Abandoned& abandoned() {
    // Exit-time destruction must not reach what it keeps.
    static NeverDestroyed<Abandoned> kept;
    return *kept;
}

}  // namespace

void ProcessLifetime::abandon(std::shared_ptr<void> object) {
    if (!object) {
        return;
    }
    Abandoned& kept = abandoned();
    std::lock_guard<std::mutex> guard(kept.lock);
    kept.objects.push_back(std::move(object));
}

}  // namespace korvel::os

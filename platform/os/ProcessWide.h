#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace korvel::os {

// The one seam for the few process-wide objects that no constructor reaches: the audio
// engine's output backend, the message box, the console and the debugger output. Their users
// ask `current()` (or `replacement()`), which answers a test's double while a Replacement of
// the test's lives; replacements nest, each puts back what was in place before it. Everything
// else takes its doubles through a constructor.
template <typename T>
class ProcessWide {
public:
    // The object a test put in place, or null.
    static std::shared_ptr<T> replacement() {
        std::lock_guard<std::mutex> guard(lock());
        return slot();
    }

    // The replacement, or else the process's own T (the platform's implementation, made on
    // first use and kept for the rest of the process).
    static std::shared_ptr<T> current() {
        if (auto replaced = replacement()) {
            return replaced;
        }
        static const std::shared_ptr<T> own = std::make_shared<T>();
        return own;
    }

    class Replacement {
    public:
        explicit Replacement(std::shared_ptr<T> object) {
            std::lock_guard<std::mutex> guard(lock());
            previous = std::exchange(slot(), std::move(object));
        }
        ~Replacement() {
            std::lock_guard<std::mutex> guard(lock());
            slot() = std::move(previous);
        }
        Replacement(const Replacement&) = delete;
        Replacement& operator=(const Replacement&) = delete;

    private:
        std::shared_ptr<T> previous;
    };

private:
    static std::mutex& lock() {
        static std::mutex mutex;
        return mutex;
    }
    static std::shared_ptr<T>& slot() {
        static std::shared_ptr<T> object;
        return object;
    }
};

}  // namespace korvel::os

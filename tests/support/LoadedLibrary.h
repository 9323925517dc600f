#pragma once

#include <gtest/gtest.h>

#include <string>

namespace korvel::test {

// A shared library a test loads itself, the way the host loads a plug-in, with its exports
// bound by name. Closed when the object goes, unless close() came first.
class LoadedLibrary {
public:
    // Local: the library's names serve lookups through this handle only (as a host loads a
    // plug-in). Global: they also serve libraries loaded later.
    enum class Scope { Local, Global };

    LoadedLibrary() = default;
    explicit LoadedLibrary(const std::string& path, Scope scope = Scope::Local);
    ~LoadedLibrary();
    LoadedLibrary(LoadedLibrary&& other) noexcept;
    LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // Another handle to `path` when the process has it loaded already, else a closed object.
    static LoadedLibrary ifLoaded(const std::string& path);
    // Whether the process has `path` loaded.
    static bool isLoaded(const std::string& path);

    bool isOpen() const { return handle != nullptr; }
    // The system's reason when loading failed.
    const std::string& error() const { return failure; }
    // Gives up this handle; false (with error() set) when the system refuses.
    bool close();

    // The address of the export `name`, or null.
    void* symbol(const char* name) const;
    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }
    // Binds `function` to the export `name`. A missing export is a fatal failure of the
    // running test that names it; false then.
    template <typename Function>
    bool bind(Function& function, const char* name) const {
        function = this->function<Function>(name);
        if (function == nullptr) {
            [&] { FAIL() << path << " exports no " << name; }();
            return false;
        }
        return true;
    }

private:
    void* handle = nullptr;
    std::string path;
    std::string failure;
};

}  // namespace korvel::test

#pragma once

#include <string>

namespace host {

// The folder a command writes its results into (--out), held for the run: a second run into
// the same folder is refused while this one holds it, and the results of a run before are
// removed at the start, so that a failed run never leaves old results looking new. Files of
// other names in the folder are left alone.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Creates the folder if needed, takes it and removes the earlier results. False with a
    // one-line `error` when it cannot be made or another run holds it.
    bool open(const std::string& folder, std::string& error);
    // The absolute path of `name` in the folder.
    std::string file(const std::string& name) const;
    const std::string& path() const { return absolute; }

private:
    std::string absolute;
    int descriptor = -1;
};

}  // namespace host

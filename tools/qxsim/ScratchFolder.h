// A folder of the host's temporary folder for what a command keeps only while it runs (the frames
// a report or the live page is made of), gone with the object.
#pragma once

#include <filesystem>
#include <string>

namespace qxsim {

class ScratchFolder {
public:
    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Makes it as TMPDIR/TAG-XXXXXX; false with a reason.
    bool Make(const std::string& tag, std::string* error);
    // Empty until made.
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace qxsim

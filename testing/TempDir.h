// For tests: a fresh, empty folder under the host's temporary folder, removed with the object on
// every way out of a test, a failed assertion included.
#pragma once

#include <filesystem>
#include <string_view>

namespace qxtest {

class TempDir {
public:
    // Throws std::system_error when the folder cannot be made, which fails the test that wanted it.
    explicit TempDir(std::string_view tag = "qx");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace qxtest

// For tests: a fresh, empty device folder under the test's temporary folder, removed at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform {

class TempDeviceDir {
public:
    TempDeviceDir() {
        std::string pattern = ::testing::TempDir() + "qxdev-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
        }
        m_path = pattern;
    }
    ~TempDeviceDir() {
        std::error_code ec;
        // Read-only files and folders are no obstacle to removal on the host.
        std::filesystem::remove_all(m_path, ec);
    }
    TempDeviceDir(const TempDeviceDir&) = delete;
    TempDeviceDir& operator=(const TempDeviceDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace platform

/*
 * Creates a uniquely named temporary folder on request and deletes it, contents included, on
 * destruction. The path is stored only after creation succeeds, so an unmade object deletes
 * nothing.
 */
#include "ScratchFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qxsim {

ScratchFolder::~ScratchFolder() {
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

bool ScratchFolder::Make(const std::string& tag, std::string* error) {
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    std::string pattern = (temp / (tag + "-XXXXXX")).string();
    // mkdtemp fills in the X's in place, so afterwards pattern holds the real path.
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot make a folder in the host's temporary folder " + temp.string() + ": " +
                 (ec ? ec.message() : std::strerror(errno));
        return false;
    }
    m_path = pattern;
    return true;
}

} // namespace qxsim

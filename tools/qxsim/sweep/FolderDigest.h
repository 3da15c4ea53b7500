// A digest of what a device folder holds (its NAND and MCU images, the files of nand/ and nand2/,
// the card and the settings), so that two machines can tell they started from the same device: the
// same names, kinds and bytes give the same digest on every host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qxsim::sweep {

// BLAKE2b-256 over every folder and regular file below `dir` in the order of their names' bytes:
// each one's path relative to `dir`, its kind, and a file's size and bytes, as hex. Nothing, with a
// one-line reason, when something below cannot be read or is neither a folder nor a regular file.
std::optional<std::string> FolderDigest(const std::filesystem::path& dir, std::string* error);

} // namespace qxsim::sweep

// Whole-file reads and writes of the package tool. A write goes to a temporary file beside the
// target, is flushed to the disk and then renamed over the target, so that a reader (or a card
// copied after a crash) never sees half a package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qxpkg {

// The file's bytes; nullopt with `error` set when it is missing, not a regular file or unreadable.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, std::string* error);

// Replaces `path` with `bytes`; false with `error` set, and nothing left behind, on failure.
bool WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         std::string* error);

} // namespace qxpkg

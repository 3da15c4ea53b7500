// Whole-file reads and writes of the package tool. A write goes to a temporary file beside the
// target, is flushed to the disk and then renamed over the target, so that a reader (or a card
// copied after a crash) never sees half a package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qxpkg {

// A host file's identity after links: its file system and its inode.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};
struct FileIdHash {
    size_t operator()(const FileId& id) const { return std::hash<uint64_t>()(id.inode * 31 + id.device); }
};
// nullopt when nothing of that name can be reached.
std::optional<FileId> IdOf(const std::filesystem::path& path);

// Why `output` must not be written: it is `input` (given with `option`) itself, by its name or
// through a link, so the package would take the place of what it is built from. Empty when not.
std::string OutputIsInput(const std::filesystem::path& output, const std::filesystem::path& input,
                          const std::string& option);

// What a file of this mode is, for a message: "a folder", "a FIFO", "a character device", ...
std::string FileTypeName(unsigned mode);

// The file's bytes; nullopt with `error` set (the path and the host's reason) when it is missing,
// not a regular file or unreadable. Only a regular file is opened, and without waiting, so a FIFO
// or a device named by mistake cannot hold the tool up.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, std::string* error);

// The file's bytes in pieces of up to 1 MB, in order, to `piece`, so that a large package is never
// held whole; false with `error` set as ReadWholeFile sets it.
bool ReadFileInPieces(const std::filesystem::path& path,
                      const std::function<void(std::span<const uint8_t>)>& piece, std::string* error);

struct WriteOptions {
    unsigned mode = 0666; // before the umask; a secret key's file is 0600
    bool replace = true;  // false: a file of that name is left as it is, and the write fails
};

// Replaces `path` with `bytes` (or, without `replace`, writes it where there is none); false with
// `error` set, and nothing left behind, on failure.
bool WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                         std::string* error, const WriteOptions& options = {});

} // namespace qxpkg

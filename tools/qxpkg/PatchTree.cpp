/*
 * Turns two host folder trees into the file entries of one patch. Each tree is first read into a
 * map from case-folded device path to host file, together with the identities of its files and
 * folders. The output path is checked against those identities, and only then are contents loaded
 * and compared, one pair of files at a time. Entries collect in a map sorted by device path before
 * they move into the patch. A failure at any step gives no patch and leaves its message in
 * `*error`.
 */
#include "tools/qxpkg/PatchTree.h"

#include "platform/Text.h"
#include "sim/ImageFormat.h"
#include "tools/qxpkg/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unordered_set>

namespace qxpkg {

namespace fs = std::filesystem;

namespace {

struct TreeFile {
    fs::path host;
    std::u16string path; // device path
    int64_t modified = 0;
    uint64_t size = 0;
};

struct Tree {
    fs::path root;
    std::map<std::u16string, TreeFile> files; // by device path folded to one case
    // Device and inode numbers, so that a file is recognised under another name, a link or a hard
    // link.
    std::unordered_set<FileId, FileIdHash> fileIds;
    std::unordered_set<FileId, FileIdHash> folderIds; // the root's and every folder's below it
};

std::u16string Folded(std::u16string path) {
    std::transform(path.begin(), path.end(), path.begin(), platform::FoldCase);
    return path;
}

bool IsOwnFile(const std::u16string& folded) {
    // Expects an already folded path. Only the two root files match: "\Nand\DIC\version.txt" is
    // compared like other files.
    return folded == Folded(std::u16string(kVersionFilePath)) || folded == Folded(u"\\Nand\\version_.txt");
}

std::string Reason(const fs::path& path) {
    // Call this straight after the failed system call, before anything else can change errno.
    return path.string() + ": " + std::strerror(errno);
}

std::optional<Tree> ReadTree(const fs::path& root, std::string* error) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        *error = errno == ENOENT ? "folder " + root.string() + " does not exist"
                                 : "cannot read folder " + Reason(root);
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = root.string() + " is not a folder";
        return std::nullopt;
    }
    Tree tree;
    tree.root = root;
    tree.folderIds.insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    // The folders from the root down to where the walk is, to tell a link that leads back up.
    std::vector<std::pair<FileId, fs::path>> above = {{*tree.folderIds.begin(), root}};
    // Links are followed, to files and to folders alike: a file stands for the device file of its
    // path in the tree, wherever its contents lie.
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
    // A failed step also ends the walk, so `ec` must be tested after the loop to tell an error
    // from a finished tree.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& host = it->path();
        // stat follows links, so a link whose target is missing fails here and the whole tree is
        // refused.
        if (::stat(host.c_str(), &st) != 0) {
            *error = "cannot read " + Reason(host);
            return std::nullopt;
        }
        const FileId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        if (S_ISDIR(st.st_mode)) {
            // Drops the folders the walk has left. Depth is 0 directly below the root, so for
            // root/A/B, at depth 1, the two entries root and A stay.
            above.resize(static_cast<size_t>(it.depth()) + 1);
            // Only the folders above are compared, not all those seen: two links side by side to
            // one folder are accepted, and both paths get their files.
            for (const auto& [folder, name] : above) {
                if (folder == id) {
                    *error = host.string() + " is a link that leads back up the tree to " + name.string();
                    return std::nullopt;
                }
            }
            above.emplace_back(id, host);
            tree.folderIds.insert(id);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = host.string() + " is " + FileTypeName(st.st_mode) + ", not a regular file";
            return std::nullopt;
        }
        std::u16string path(kNandPrefix);
        // For DIC/A.DIC this appends "DIC\" and "A.DIC\" to the prefix; the last backslash is
        // removed after the loop.
        for (const fs::path& part : host.lexically_relative(root)) {
            std::u16string name = platform::Utf8ToWide(part.string());
            // A host name may contain a backslash, but here it would pass for a separator: "a\b"
            // would become file b in folder a.
            if (name.find(u'\\') != std::u16string::npos) {
                *error = host.string() + ": a device file name cannot hold a backslash";
                return std::nullopt;
            }
            path += name + u"\\";
        }
        path.pop_back();
        std::string problem = PathProblem(path);
        if (!problem.empty()) {
            *error = host.string() + ": " + problem;
            return std::nullopt;
        }
        std::u16string key = Folded(path);
        if (IsOwnFile(key)) {
            continue;
        }
        tree.fileIds.insert(id);
        // On a duplicate key emplace keeps the earlier file, so `at` gives the other name for the
        // message.
        auto [at, added] = tree.files.emplace(
            key, TreeFile{host, path, static_cast<int64_t>(st.st_mtime), static_cast<uint64_t>(st.st_size)});
        if (!added) {
            *error = host.string() + " and " + at->second.host.string() +
                     " are the same file on the device, whose names ignore case";
            return std::nullopt;
        }
    }
    if (ec) {
        *error = "cannot read folder " + root.string() + ": " + ec.message();
        return std::nullopt;
    }
    return tree;
}

// Why the package must not be written to `output`: it would land in a folder of the tree, or
// take the place of one of its files.
std::string OutputProblem(const fs::path& output, const Tree& tree) {
    // The parent is looked up because the output itself may not exist yet. A bare file name has an
    // empty parent and means the current folder.
    std::optional<FileId> folder = IdOf(output.parent_path().empty() ? fs::path(".") : output.parent_path());
    std::optional<FileId> self = IdOf(output);
    if ((folder && tree.folderIds.contains(*folder)) || (self && tree.folderIds.contains(*self))) {
        return "-o " + output.string() + " lies inside the tree " + tree.root.string() +
               ": give another output";
    }
    // Catches an output outside the tree's folders that the tree reaches through a link.
    if (self && tree.fileIds.contains(*self)) {
        return "-o " + output.string() + " is a file of the tree " + tree.root.string() +
               ": give another output";
    }
    return {};
}

} // namespace

std::optional<Patch> PatchFromTrees(const fs::path& oldTree, const fs::path& newTree,
                                    const TreePatchOptions& options, std::string* error) {
    if (!ValidDicVersion(options.version, error) || !ValidDicVersion(options.baseVersion, error) ||
        !ValidPackageName(options.prefix, sim::image::kRecordPkgPrefixSize, "package prefix", error) ||
        !ValidPackageName(options.folder, sim::image::kRecordPkgFolderSize, "package folder", error)) {
        return std::nullopt;
    }
    auto before = ReadTree(oldTree, error);
    // The new tree is read only if the old one was, so testing `after` covers both.
    auto after = before ? ReadTree(newTree, error) : std::nullopt;
    if (!after) {
        return std::nullopt;
    }
    if (!options.output.empty()) {
        for (const Tree* tree : {&*before, &*after}) {
            *error = OutputProblem(options.output, *tree);
            if (!error->empty()) {
                return std::nullopt;
            }
        }
    }
    Patch patch{options.version, options.baseVersion, std::string(kSeriesName), {}};
    int64_t newest = 0;
    // Unchanged files count too, so the version record can be newer than every written file. With
    // no files it stays 0.
    for (const auto& [key, file] : after->files) {
        newest = std::max(newest, file.modified);
    }
    // One entry list per device file, walked in the order of the device paths.
    std::map<std::u16string, std::vector<PatchFile>> entries;
    for (const auto& [key, file] : before->files) {
        if (!after->files.contains(key)) {
            // A removed file is named in the old tree's spelling, written files in the new tree's.
            entries[file.path].push_back({file.path, kActionDelete, {}, 0});
        }
    }
    uint64_t allBytes = 0;
    for (const auto& [key, file] : after->files) {
        auto old = before->files.find(key);
        // Both this total and the progress count use the sizes noted while reading the trees, so
        // they end equal even if a file changes meanwhile. Removed files are in neither.
        allBytes += file.size + (old == before->files.end() ? 0 : old->second.size);
    }
    size_t filesDone = 0;
    uint64_t bytesDone = 0;
    auto told = [&](const TreeFile& file, const TreeFile* old) {
        bytesDone += file.size + (old != nullptr ? old->size : 0);
        if (options.progress) {
            options.progress(++filesDone, after->files.size(), bytesDone, allBytes);
        }
    };
    for (const auto& [key, file] : after->files) {
        auto data = ReadWholeFile(file.host, error);
        if (!data) {
            return std::nullopt;
        }
        if (data->size() > UINT32_MAX) {
            *error = file.host.string() + " is larger than 4 GB";
            return std::nullopt;
        }
        auto old = before->files.find(key);
        const bool existed = old != before->files.end();
        std::optional<std::vector<uint8_t>> oldData;
        if (existed && !(oldData = ReadWholeFile(old->second.host, error))) {
            return std::nullopt;
        }
        // Reported before the comparison, so that unchanged files advance the progress as well.
        told(file, existed ? &old->second : nullptr);
        // Contents alone decide; a file with only a new time gets no entry.
        if (existed && *oldData == *data) {
            continue;
        }
        // From 13 bytes to 5 gives a delete, then a write; from 4 to 4 only a write. The size must
        // be read before `data` is moved below.
        if (existed && data->size() < oldData->size()) {
            entries[file.path].push_back({file.path, kActionDelete, {}, 0});
        }
        entries[file.path].push_back({file.path, kActionWrite, std::move(*data), file.modified});
    }
    for (auto& [path, list] : entries) {
        for (PatchFile& f : list) {
            patch.files.push_back(std::move(f));
        }
    }
    // Appended after the sorted entries, so it stays last even when other paths would sort behind
    // it.
    patch.files.push_back(VersionFileEntry(options.version, options.prefix, options.folder, newest));
    return patch;
}

} // namespace qxpkg

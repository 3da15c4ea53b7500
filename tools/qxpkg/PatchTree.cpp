#include "tools/qxpkg/PatchTree.h"

#include "platform/Text.h"
#include "sim/ImageFormat.h"
#include "tools/qxpkg/AtomicFile.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace qxpkg {

namespace fs = std::filesystem;

namespace {

struct TreeFile {
    fs::path host;
    std::u16string path; // device path
    int64_t modified = 0;
};

using Tree = std::map<std::u16string, TreeFile>; // by device path folded to one case

std::u16string Folded(std::u16string path) {
    std::transform(path.begin(), path.end(), path.begin(), platform::FoldCase);
    return path;
}

bool IsOwnFile(const std::u16string& folded) {
    return folded == Folded(std::u16string(kVersionFilePath)) || folded == Folded(u"\\Nand\\version_.txt");
}

std::optional<Tree> ReadTree(const fs::path& root, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        *error = "folder " + root.string() + " does not exist";
        return std::nullopt;
    }
    Tree tree;
    // Links are followed, to files and to folders alike: a file stands for the device file of its
    // path in the tree, wherever its contents lie. A link that leads back up the tree ends the walk
    // where the host stops following links: that entry is then no regular file.
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        if (entry.is_directory(ec)) {
            continue;
        }
        if (!entry.is_regular_file(ec)) {
            *error = entry.path().string() + " is not a regular file";
            return std::nullopt;
        }
        std::u16string path(kNandPrefix);
        for (const fs::path& part : entry.path().lexically_relative(root)) {
            std::u16string name = platform::Utf8ToWide(part.string());
            if (name.find(u'\\') != std::u16string::npos) {
                *error = entry.path().string() + ": a device file name cannot hold a backslash";
                return std::nullopt;
            }
            path += name + u"\\";
        }
        path.pop_back();
        std::string problem = PathProblem(path);
        if (!problem.empty()) {
            *error = entry.path().string() + ": " + problem;
            return std::nullopt;
        }
        auto time = fs::last_write_time(entry.path(), ec);
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(time).time_since_epoch());
        std::u16string key = Folded(path);
        if (IsOwnFile(key)) {
            continue;
        }
        auto [at, added] = tree.emplace(key, TreeFile{entry.path(), path, seconds.count()});
        if (!added) {
            *error = entry.path().string() + " and " + at->second.host.string() +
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

} // namespace

std::optional<Patch> PatchFromTrees(const fs::path& oldTree, const fs::path& newTree,
                                    const TreePatchOptions& options, std::string* error) {
    if (!ValidDicVersion(options.version, error) || !ValidDicVersion(options.baseVersion, error) ||
        !ValidPackageName(options.prefix, sim::image::kRecordPkgPrefixSize, "package prefix", error) ||
        !ValidPackageName(options.folder, sim::image::kRecordPkgFolderSize, "package folder", error)) {
        return std::nullopt;
    }
    auto before = ReadTree(oldTree, error);
    auto after = before ? ReadTree(newTree, error) : std::nullopt;
    if (!after) {
        return std::nullopt;
    }
    Patch patch{options.version, options.baseVersion, std::string(kSeriesName), {}};
    int64_t newest = 0;
    for (const auto& [key, file] : *after) {
        newest = std::max(newest, file.modified);
    }
    // One entry list per device file, walked in the order of the device paths.
    std::map<std::u16string, std::vector<PatchFile>> entries;
    for (const auto& [key, file] : *before) {
        if (!after->contains(key)) {
            entries[file.path].push_back({file.path, kActionDelete, {}, 0});
        }
    }
    for (const auto& [key, file] : *after) {
        auto data = ReadWholeFile(file.host, error);
        if (!data) {
            return std::nullopt;
        }
        if (data->size() > UINT32_MAX) {
            *error = file.host.string() + " is larger than 4 GB";
            return std::nullopt;
        }
        auto old = before->find(key);
        if (old != before->end()) {
            auto oldData = ReadWholeFile(old->second.host, error);
            if (!oldData) {
                return std::nullopt;
            }
            if (*oldData == *data) {
                continue;
            }
            if (data->size() < oldData->size()) {
                entries[file.path].push_back({file.path, kActionDelete, {}, 0});
            }
        }
        entries[file.path].push_back({file.path, kActionWrite, std::move(*data), file.modified});
    }
    for (auto& [path, list] : entries) {
        for (PatchFile& f : list) {
            patch.files.push_back(std::move(f));
        }
    }
    patch.files.push_back(VersionFileEntry(options.version, options.prefix, options.folder, newest));
    return patch;
}

} // namespace qxpkg

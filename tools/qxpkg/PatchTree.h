// A dictionary patch from two host folder trees, the data before and after the update: each file
// of a tree stands for the device file "\Nand\" + its path in the tree.
#pragma once

#include "tools/qxpkg/PatchPackage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qxpkg {

struct TreePatchOptions {
    std::string version;     // the version the patch brings
    std::string baseVersion; // the installed version it starts from
    std::string prefix = std::string(kDefaultPrefix);
    std::string folder = std::string(kDefaultFolder);
    // The package's file: refused when it is a file of either tree or lies in one of their folders
    // (by name or through links), where writing it would change what it was built from.
    std::filesystem::path output = {};
    // Told after each file of the new tree is compared: the files and their bytes (of both trees)
    // compared so far, and in all.
    std::function<void(size_t files, size_t allFiles, uint64_t bytes, uint64_t allBytes)> progress = {};
};

// A write entry for each new or changed file (a changed file that got shorter is deleted first,
// because the device's updater writes over a file without truncating it), a delete entry for each
// removed one, in path order, then the new "\Nand\version.txt" naming `version`. The root files
// version.txt and version_.txt of both trees are not compared: the version record is the patch's
// own, and version_.txt is the updater's backup. Written files keep their modification times; the
// version record gets the newest of them.
std::optional<Patch> PatchFromTrees(const std::filesystem::path& oldTree,
                                    const std::filesystem::path& newTree, const TreePatchOptions& options,
                                    std::string* error);

} // namespace qxpkg

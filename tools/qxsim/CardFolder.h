// Where the device looks for its update packages: the folder and prefix that its installed
// dictionary version record names, on its card (DIR/card/private/zuriviv/FOLDER/PREFIXm.dat ...).
#pragma once

#include "DryBoot.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace qxsim {

// The package files in the device's order of components: MCU, DIAG, OS, dictionary.
constexpr std::array<const char*, 4> kPackageFiles = {"m.dat", "b.dat", "o.dat", "d.dat"};

// The installed versions of the device in `dir` as the device reads them, on a copy of the folder
// (DryBoot); none with a one-line reason.
std::optional<InstalledVersions> ReadInstalled(const std::filesystem::path& dir, std::string* error);

// The card folder of the packages, from the installed version record; none, with a reason naming
// `dir`, when the device holds no record of its model (its card folder is then unknown).
std::optional<std::filesystem::path> PackageFolder(const std::filesystem::path& dir,
                                                   const InstalledVersions& installed, std::string* error);

// The file to write for package `name` in `folder`: one whose name differs only in case is written
// over, since the device, whose names ignore case, would otherwise find two.
std::filesystem::path CardFile(const std::filesystem::path& folder, const std::string& name);

} // namespace qxsim

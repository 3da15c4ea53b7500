// Where the device looks for its update packages: the folder and prefix that its installed
// dictionary version record names, on its card (DIR/card/private/zuriviv/FOLDER/PREFIXm.dat ...).
#pragma once

#include "DryBoot.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qxsim {

// The package files in the device's order of components: MCU, DIAG, OS, dictionary.
constexpr std::array<const char*, 4> kPackageFiles = {"m.dat", "b.dat", "o.dat", "d.dat"};
constexpr std::array<const char*, 4> kPackageTitles = {"MCU firmware", "DIAG image", "OS image",
                                                       "dictionary data"};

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

// The card folder of the packages of the device in `dir`, made when the card has none yet; none
// with a one-line reason.
std::optional<std::filesystem::path>
MakePackageFolder(const std::filesystem::path& dir, const InstalledVersions& installed, std::string* error);

// Puts package `component` (its bytes from `from`, as the user named it) into `folder` under the
// device's own name for it, `prefix` and its file name, written whole. Its signature goes along;
// without one, the signature of the package it replaces is taken away. Says what it did in `report`.
bool PutPackage(const std::filesystem::path& folder, const std::string& prefix, size_t component,
                std::span<const uint8_t> bytes, const std::optional<std::vector<uint8_t>>& signature,
                const std::string& from, std::vector<std::string>& report, std::string* error);

// Takes the four packages and their signatures off the card folder `folder`: a card with no update
// on it. Says what it removed in `report`.
bool RemovePackages(const std::filesystem::path& folder, const std::string& prefix,
                    std::vector<std::string>& report, std::string* error);

} // namespace qxsim

// For tests: a full set of update packages built with the package tool's library and put on a
// device folder's card, under the folder and prefix the device maker's version record names.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qxtest {

struct CardSet {
    // The versions the packages bring; the maker's device holds 1.00 / 1.00000 everywhere.
    std::string mcu = "1.05";
    std::string diag = "1.05";
    std::string os = "1.05";
    std::string dic = "1.05000";
    std::string dicBase = "1.00000"; // the lowest installed version the dictionary patch applies to
    std::string folder = "QXTM5";
    std::string prefix = "TM5_";
    // Which of m.dat, b.dat, o.dat, d.dat are put on the card (component index order).
    std::vector<bool> put = {true, true, true, true};
    // The sizes of the two dictionary files the patch writes (kCardNewDicFile, kCardChangedDicFile).
    size_t newDicBytes = 3000;
    size_t changedDicBytes = 700;
    // A package (component index) whose covered byte is flipped after it was built.
    std::optional<size_t> damage;
    uint32_t seed = 7;
};

// The dictionary files the patch of a CardSet writes and deletes, relative to nand/.
inline constexpr const char* kCardNewDicFile = "DIC/NEW.DIC";
inline constexpr const char* kCardChangedDicFile = "DIC/EIWA.DIC";
inline constexpr const char* kCardDeletedDicFile = "DIC/KOKUGO.DIC";

// Writes the packages into DIR/card/private/zuriviv/<folder>/<prefix>{m,b,o,d}.dat; false with a
// reason when a package cannot be built.
bool PutCard(const std::filesystem::path& deviceDir, const CardSet& set, std::string* error);

// The same in two steps, for tests that change a package's bytes before it goes on the card:
// m.dat, b.dat, o.dat and d.dat of a CardSet (its damage applied), and the writing of such a set
// (the packages `set.put` names) under the set's folder and prefix.
using CardPackages = std::array<std::vector<uint8_t>, 4>;
std::optional<CardPackages> BuildCardPackages(const CardSet& set, std::string* error);
bool PutPackages(const std::filesystem::path& deviceDir, const CardSet& set, const CardPackages& packages,
                 std::string* error);

// The bytes a CardSet's dictionary patch gives a file (for checking the device folder afterwards).
std::vector<uint8_t> CardDicFileData(const CardSet& set, const char* file);

} // namespace qxtest

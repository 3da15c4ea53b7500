#include "testing/CardSet.h"

#include "testing/SeededBytes.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PatchPackage.h"

#include <fstream>

namespace qxtest {

namespace {

// A failed open leaves the stream in a failed state, so the single check after the write catches
// that too.
bool WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes, std::string* error) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        *error = "cannot write " + file.string();
        return false;
    }
    return true;
}

} // namespace

std::vector<uint8_t> CardDicFileData(const CardSet& set, const char* file) {
    std::string name(file);
    if (name == kCardNewDicFile) {
        return Filled(set.newDicBytes, set.seed + 1);
    }
    if (name == kCardChangedDicFile) {
        return Filled(set.changedDicBytes, set.seed + 2);
    }
    return {};
}

std::optional<CardPackages> BuildCardPackages(const CardSet& set, std::string* error) {
    auto m = qxpkg::BuildMcuPackage(Filled(14336, set.seed), set.mcu, error);
    qxpkg::DiagInput diag;
    diag.version = set.diag;
    diag.seed = set.seed;
    auto b = qxpkg::BuildDiagPackage(diag, error);
    qxpkg::OsInput os;
    os.version = set.os;
    os.seed = set.seed;
    auto o = qxpkg::BuildOsPackage(os, error);
    qxpkg::Patch patch;
    patch.version = set.dic;
    patch.baseVersion = set.dicBase;
    auto write = [&](const char* file) {
        qxpkg::PatchFile f;
        std::string path = std::string("\\Nand\\") + file;
        // "DIC/NEW.DIC" becomes "\Nand\DIC\NEW.DIC", the separator that package paths use.
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        f.path = std::u16string(path.begin(), path.end());
        f.data = CardDicFileData(set, file);
        f.modified = 1700000000;
        return f;
    };
    patch.files.push_back(write(kCardNewDicFile));
    patch.files.push_back(write(kCardChangedDicFile));
    qxpkg::PatchFile gone;
    gone.path = u"\\Nand\\DIC\\KOKUGO.DIC";
    gone.action = qxpkg::kActionDelete;
    patch.files.push_back(gone);
    patch.files.push_back(qxpkg::VersionFileEntry(set.dic, set.prefix, set.folder, 1700000000));
    auto d = qxpkg::BuildDicPackage(std::vector<qxpkg::Patch>{patch}, error);
    if (!m || !b || !o || !d) {
        return std::nullopt;
    }
    CardPackages packages = {std::move(*m), std::move(*b), std::move(*o), std::move(*d)};
    // An index past the last package, such as 4, damages nothing.
    if (set.damage && *set.damage < packages.size()) {
        // A byte covered by the package's sum that no sum field holds: for d.dat, a data byte of its
        // first file.
        std::vector<uint8_t>& p = packages[*set.damage];
        // Offsets follow component index order. For d.dat, 2048 skips the patch header and the
        // first file record, 1024 bytes each, so the flipped byte is index 10 of NEW.DIC.
        const size_t at[] = {0x100, qxpkg::kHeaderOffset + 0x200, qxpkg::kBootBlockSize + 0x20000, 2048 + 10};
        p[at[*set.damage]] ^= 0x01;
    }
    return packages;
}

bool PutPackages(const std::filesystem::path& deviceDir, const CardSet& set, const CardPackages& packages,
                 std::string* error) {
    const std::filesystem::path folder = deviceDir / "card" / "private" / "zuriviv" / set.folder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        *error = "cannot create " + folder.string() + ": " + ec.message();
        return false;
    }
    const char* names[] = {"m.dat", "b.dat", "o.dat", "d.dat"};
    for (size_t i = 0; i < packages.size(); ++i) {
        // A `put` shorter than four leaves the remaining packages out: {true, false} writes only
        // m.dat. A failed write stops the loop, and packages already written stay on the card.
        if (i < set.put.size() && set.put[i] &&
            !WriteFile(folder / (set.prefix + names[i]), packages[i], error)) {
            return false;
        }
    }
    return true;
}

bool PutCard(const std::filesystem::path& deviceDir, const CardSet& set, std::string* error) {
    std::optional<CardPackages> packages = BuildCardPackages(set, error);
    return packages && PutPackages(deviceDir, set, *packages, error);
}

} // namespace qxtest

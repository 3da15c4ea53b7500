/*
 * Builds the benchmarks' inputs on disk: a device folder with four packages on its card, the key
 * and signatures that make it a signed one, and a dictionary package of many entries. Contents
 * come from fixed seeds and one fixed modification time. The package builders report failure by an
 * empty optional and an error text, which is turned into std::runtime_error here.
 * TrustAndSignSampleDevice needs a folder that MakeSampleDevice has already filled, because it
 * signs the packages it finds there by name.
 */
#include "bench/BenchInputs.h"

#include "signing/PackageSignature.h"
#include "sim/DeviceMaker.h"
#include "sim/ImageFormat.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PatchPackage.h"
#include "tools/qxpkg/SigningCommands.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace qxbench {

namespace fs = std::filesystem;

// The order matters, as callers pick by index: 0 is the MCU package, 1 DIAG, 2 OS and 3 the
// dictionary.
const char* const kPackageNames[4] = {"TM5_m.dat", "TM5_b.dat", "TM5_o.dat", "TM5_d.dat"};

namespace {

constexpr int64_t kModified = 1700000000;

void WriteFile(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// `error` has to stay a reference: callers pass the builder call that fills it in the same
// argument list, and the text is read only in the body, after both arguments are evaluated.
template <typename T> T Built(std::optional<T> value, const std::string& error) {
    if (!value) {
        throw std::runtime_error(error);
    }
    return std::move(*value);
}

// Widens char by char, which is right for ASCII only; the paths made here are ASCII.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// "\Nand\DIC\S007\F000712.DIC": a hundred files to a folder, as dictionaries are stored.
std::string DicPath(size_t i) {
    char name[64];
    std::snprintf(name, sizeof name, "\\Nand\\DIC\\S%03zu\\F%06zu.DIC", i / 100, i);
    return name;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

} // namespace

std::vector<uint8_t> Filled(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    sim::image::FillSeeded(b, seed);
    return b;
}

fs::path PackageFolder(const fs::path& deviceDir) {
    // The check benchmarks open this folder by its device path, \Storage
    // Card\private\zuriviv\QXTM5, so the two must change together.
    return deviceDir / "card" / "private" / "zuriviv" / "QXTM5";
}

void MakeSampleDevice(const fs::path& dir, const SampleCard& card) {
    std::string error;
    // Runs before the package folder is created, because `dir` must not exist yet.
    if (!sim::MakeDevice(dir, sim::DeviceOptions{}, &error)) {
        throw std::runtime_error(error);
    }
    const fs::path folder = PackageFolder(dir);
    fs::create_directories(folder);

    WriteFile(folder / kPackageNames[0],
              Built(qxpkg::BuildMcuPackage(Filled(14336, 3), "1.05", &error), error));

    qxpkg::DiagInput diag;
    diag.version = "1.05";
    diag.image = Filled(qxpkg::kDiagPackageSize, 4);
    WriteFile(folder / kPackageNames[1], Built(qxpkg::BuildDiagPackage(diag, &error), error));

    qxpkg::OsInput os;
    os.version = "1.05";
    os.seed = 5;
    WriteFile(folder / kPackageNames[2], Built(qxpkg::BuildOsPackage(os, &error), error));

    qxpkg::Patch patch;
    patch.version = "1.05000";
    patch.baseVersion = "1.00000";
    // Rounded down, with a guard against dividing by zero on a card without files. The default
    // card gives 67108864 / 2000 = 33554, and the last file takes the remaining 864 as well, 34418
    // bytes.
    const uint64_t each = card.dicFiles == 0 ? 0 : card.dicBytes / card.dicFiles;
    for (size_t i = 0; i < card.dicFiles; ++i) {
        qxpkg::PatchFile f;
        f.path = Wide(DicPath(i));
        // The last file takes what the division left over: the files add up to dicBytes exactly.
        const uint64_t size = i + 1 == card.dicFiles ? card.dicBytes - each * (card.dicFiles - 1) : each;
        // A seed for each file, from 100 up, keeps clear of the seeds 3 to 5 used for the other
        // packages.
        f.data = Filled(static_cast<size_t>(size), static_cast<uint32_t>(100 + i));
        f.modified = kModified;
        patch.files.push_back(std::move(f));
    }
    patch.files.push_back(qxpkg::VersionFileEntry(patch.version, "TM5_", "QXTM5", kModified));
    WriteFile(folder / kPackageNames[3],
              Built(qxpkg::BuildDicPackage(std::vector<qxpkg::Patch>{patch}, &error), error));
}

void TrustAndSignSampleDevice(const fs::path& dir) {
    // A fixed seed: the signed sample is the same bytes on every run.
    std::array<uint8_t, 32> seed{};
    seed.fill(0x5a);
    const std::optional<signing::KeyPair> key = signing::KeyPairFromSeed(seed);
    if (!key) {
        throw std::runtime_error("libsodium cannot start");
    }
    // The device gets the public key; the secret one signs the packages below.
    WriteFile(dir / "nand2" / "TRUSTED.KEYS", signing::PublicKeyFile(key->publicKey));
    std::string error;
    for (const char* name : kPackageNames) {
        if (!qxpkg::SignPackage(PackageFolder(dir) / name, key->secretKey, &error)) {
            throw std::runtime_error(error);
        }
    }
}

void WritePatchListPackage(const fs::path& file, size_t entries) {
    qxpkg::Patch first;
    first.version = "1.05000";
    first.baseVersion = "1.00000";
    first.files.push_back(qxpkg::VersionFileEntry(first.version, "TM5_", "QXTM5", kModified));
    // No data is set, so these entries add records but no file contents to the package.
    for (size_t i = 0; i < entries; ++i) {
        qxpkg::PatchFile f;
        f.path = Wide(DicPath(i));
        f.modified = kModified;
        first.files.push_back(std::move(f));
    }
    qxpkg::Patch second;
    second.version = "1.10000";
    second.baseVersion = "1.05000";
    // With 10 entries this takes 0, 4 and 8. The lower-case path names the same file as in the
    // first patch, so the duplicate is found only by a search that ignores letter case.
    for (size_t i = 0; i < entries; i += 4) {
        qxpkg::PatchFile f;
        f.path = Wide(Lower(DicPath(i)));
        f.modified = kModified;
        second.files.push_back(std::move(f));
    }
    // Each multiple of 8 is also one of 4, so these paths are written again above and then deleted
    // here: with 10 entries, 0 and 8.
    for (size_t i = 0; i < entries; i += 8) {
        qxpkg::PatchFile f;
        f.path = Wide(DicPath(i));
        f.action = qxpkg::kActionDelete;
        second.files.push_back(std::move(f));
    }
    second.files.push_back(qxpkg::VersionFileEntry(second.version, "TM5_", "QXTM5", kModified));
    // Records as they are, without the builder's chain check: the list's own searches are timed.
    std::vector<uint8_t> package;
    // Appended in version order: the first patch leads from 1.00000 to 1.05000, where the second
    // starts.
    qxpkg::AppendPatch(package, first);
    qxpkg::AppendPatch(package, second);
    WriteFile(file, package);
}

} // namespace qxbench

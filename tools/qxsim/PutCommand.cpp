// qxsim put: a maker's own packages onto the device's card, where the device looks for them.
#include "CardFolder.h"
#include "Commands.h"
#include "DeviceLock.h"

#include "tools/qxpkg/AtomicFile.h"
#include "tools/qxpkg/PackageReport.h"

#include <array>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace qxsim {

namespace {

struct Package {
    fs::path from;
    std::vector<uint8_t> bytes;
    std::optional<std::vector<uint8_t>> signature; // FILE.sig beside it, when there is one
};

// The component of a package file, told from its bytes; none with a reason for a file that is no
// package. An image or a d.dat carries its own mark (the image header, the first record) and is
// taken also when damaged, as a maker may mean to try; an m.dat has no mark but its sum, so only one
// whose sum holds is taken for one.
std::optional<size_t> ComponentOf(const fs::path& file, std::span<const uint8_t> bytes, std::string* error) {
    auto kind = qxpkg::KindFromContent(bytes);
    if (kind == qxpkg::PackageKind::Mcu && !qxpkg::InspectPackage(bytes, *kind).Sound()) {
        kind.reset();
    }
    if (!kind) {
        *error =
            file.string() +
            " is no update package (neither an image with its header, a dictionary patch, nor a 16384-byte "
            "MCU package whose sum holds)";
        return std::nullopt;
    }
    return static_cast<size_t>(*kind);
}

} // namespace

int PutCommand(const PutArgs& args) {
    std::string error;
    // Every file is read and recognised before anything is written, so bad input writes nothing.
    std::array<std::optional<Package>, kPackageFiles.size()> packages;
    for (const std::string& name : args.files) {
        const fs::path file = name;
        // Only a regular file is opened, and without waiting: a FIFO named by mistake cannot hold
        // the command up.
        auto bytes = qxpkg::ReadWholeFile(file, &error);
        if (!bytes) {
            return Fail("put: " + error);
        }
        auto component = ComponentOf(file, *bytes, &error);
        if (!component) {
            return Fail("put: " + error);
        }
        if (packages[*component]) {
            return Fail("put: " + packages[*component]->from.string() + " and " + name + " are both " +
                        kPackageTitles[*component] + " packages; give one");
        }
        // The package's signature goes along as it is: whether it holds is for the device to say.
        std::optional<std::vector<uint8_t>> signature;
        const fs::path sig = file.string() + ".sig";
        std::error_code ec;
        if (fs::exists(fs::symlink_status(sig, ec)) && !(signature = qxpkg::ReadWholeFile(sig, &error))) {
            return Fail("put: " + error);
        }
        packages[*component] = Package{file, std::move(*bytes), std::move(signature)};
    }

    auto lock = DeviceLock::Take(args.dir, DeviceLock::Mode::Exclusive, &error);
    if (!lock) {
        return Fail("put: " + error);
    }
    auto installed = ReadInstalled(args.dir, &error);
    if (!installed) {
        return Fail("put: " + error);
    }
    auto folder = MakePackageFolder(args.dir, *installed, &error);
    if (!folder) {
        return Fail("put: " + error);
    }
    for (size_t i = 0; i < packages.size(); ++i) {
        if (!packages[i]) {
            continue;
        }
        std::vector<std::string> report;
        const bool put = PutPackage(*folder, installed->pkgPrefix, i, packages[i]->bytes,
                                    packages[i]->signature, packages[i]->from.string(), report, &error);
        for (const std::string& line : report) {
            std::printf("%s\n", line.c_str());
        }
        if (!put) {
            return Fail("put: " + error);
        }
    }
    return kExitOk;
}

} // namespace qxsim

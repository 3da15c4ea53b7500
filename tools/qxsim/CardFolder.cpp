/*
 * Finds the card folder of a device's packages and puts packages there or takes them away.
 * ReadInstalled supplies the version record from which PackageFolder builds the path;
 * MakePackageFolder also creates it. PutPackage and RemovePackages then work on that folder and
 * resolve names through CardFile, so a file already there in other letter case is the one written
 * or removed. Both add a line to report for each change they make, and lines added before a
 * failure remain.
 */
#include "CardFolder.h"

#include "device/DeviceContext.h"
#include "platform/Text.h"
#include "tools/qxpkg/AtomicFile.h"

#include <system_error>

namespace qxsim {

std::optional<InstalledVersions> ReadInstalled(const std::filesystem::path& dir, std::string* error) {
    auto boot = DryBoot::Start(dir, false, error);
    if (!boot) {
        return std::nullopt;
    }
    // Read while boot is still in scope and before the reset below, which clears the global device
    // context so that nothing of this device is left for the next caller.
    InstalledVersions installed = ReadInstalledVersions();
    g_devCtx = DeviceContext{};
    return installed;
}

std::optional<std::filesystem::path> PackageFolder(const std::filesystem::path& dir,
                                                   const InstalledVersions& installed, std::string* error) {
    if (!installed.DicRead()) {
        *error =
            dir.string() +
            " holds no dictionary version record of this model (nand/version.txt), so the card folder of "
            "its packages is unknown";
        return std::nullopt;
    }
    return dir / "card" / "private" / "zuriviv" / installed.pkgFolder;
}

std::filesystem::path CardFile(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    // With the error_code forms a folder that is missing or cannot be read ends the loop instead
    // of throwing, and the plain name is returned.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Looking for xm.dat in a folder that holds XM.DAT returns the path of XM.DAT.
        if (platform::EqualNoCase(platform::Utf8ToWide(it->path().filename().string()),
                                  platform::Utf8ToWide(name))) {
            return it->path();
        }
    }
    return folder / name;
}

std::optional<std::filesystem::path>
MakePackageFolder(const std::filesystem::path& dir, const InstalledVersions& installed, std::string* error) {
    auto folder = PackageFolder(dir, installed, error);
    if (!folder) {
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    // The error code is tested, not the result: create_directories also returns false when the
    // folder is already there, which is fine here.
    if (ec) {
        *error = "cannot create " + folder->string() + ": " + ec.message();
        return std::nullopt;
    }
    return folder;
}

bool PutPackage(const std::filesystem::path& folder, const std::string& prefix, size_t component,
                std::span<const uint8_t> bytes, const std::optional<std::vector<uint8_t>>& signature,
                const std::string& from, std::vector<std::string>& report, std::string* error) {
    // component indexes kPackageFiles and kPackageTitles and must be below 4. Prefix "x" with
    // component 3 gives xd.dat.
    const std::filesystem::path target = CardFile(folder, prefix + kPackageFiles[component]);
    std::error_code ec;
    // Asked before the write, since afterwards the file exists in either case.
    const bool replaced = std::filesystem::exists(target, ec);
    if (!qxpkg::WriteFileAtomically(target, bytes, error)) {
        return false;
    }
    report.push_back(std::string(replaced ? "replaced " : "wrote ") + target.string() + " (" +
                     kPackageTitles[component] + ", from " + from + ")");
    // A signature of the package replaced must not stay beside the new one.
    const std::filesystem::path sigTarget = target.string() + ".sig";
    if (signature) {
        if (!qxpkg::WriteFileAtomically(sigTarget, *signature, error)) {
            return false;
        }
        report.push_back("wrote " + sigTarget.string() + " (its signature)");
    } else if (std::filesystem::remove(sigTarget, ec)) {
        report.push_back("removed " + sigTarget.string() + " (the signature of the package replaced)");
    }
    return true;
}

bool RemovePackages(const std::filesystem::path& folder, const std::string& prefix,
                    std::vector<std::string>& report, std::string* error) {
    for (const char* name : kPackageFiles) {
        const std::filesystem::path file = CardFile(folder, prefix + name);
        // The signature's name is built from the file found, so it follows that file's letter
        // case.
        for (const std::filesystem::path& f : {file, std::filesystem::path(file.string() + ".sig")}) {
            std::error_code ec;
            // For a file that is not there remove returns false with no error set, so an empty
            // card counts as success. A real error stops at that file.
            if (std::filesystem::remove(f, ec)) {
                report.push_back("removed " + f.string());
            } else if (ec) {
                *error = "cannot remove " + f.string() + ": " + ec.message();
                return false;
            }
        }
    }
    return true;
}

} // namespace qxsim

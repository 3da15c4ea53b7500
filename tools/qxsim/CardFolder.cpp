#include "CardFolder.h"

#include "device/DeviceContext.h"
#include "platform/Text.h"

namespace qxsim {

std::optional<InstalledVersions> ReadInstalled(const std::filesystem::path& dir, std::string* error) {
    auto boot = DryBoot::Start(dir, false, error);
    if (!boot) {
        return std::nullopt;
    }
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
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (platform::EqualNoCase(platform::Utf8ToWide(it->path().filename().string()),
                                  platform::Utf8ToWide(name))) {
            return it->path();
        }
    }
    return folder / name;
}

} // namespace qxsim

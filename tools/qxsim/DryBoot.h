// A boot of the device on a copy of its folder, for the commands that look at a device without
// changing it (plan) or change only its card (card). Whatever the simulated hardware or the
// device's start-up writes at power-on (the MCU leaving an update mode it cannot finish, a broken
// configuration sector put back) happens to the copy; the copy is removed on every way out.
#pragma once

#include "sim/Device.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qxsim {

// A new folder in the host's temporary folder, removed with the object.
class HostTempFolder {
public:
    // Empty Path() with `error` set when the folder cannot be made.
    HostTempFolder(std::string_view tag, std::string* error);
    ~HostTempFolder();
    HostTempFolder(const HostTempFolder&) = delete;
    HostTempFolder& operator=(const HostTempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// What a copy of a device folder does with its card/.
enum class CardCopy {
    Leave, // no card in the copy
    Copy,
    // The card's files linked (hard links) rather than copied: for the sweep's thousands of copies
    // of one state, whose device only ever reads its card (the sweep checks that it did).
    Link,
};

// Copies the device folder `from` into the empty folder `to`: folders and regular files, sparse, and
// card/ as `card` says. False with a one-line reason.
bool CopyDeviceFolder(const std::filesystem::path& from, const std::filesystem::path& to, CardCopy card,
                      std::string* error);

// Makes the folder `to`, which may hold what an earlier copy of a device folder left there, show
// what CopyDeviceFolder(from, to, card) would. A NAND image left there is kept and brought to the
// bytes of `from`'s in place (where `from`'s is sparse, it reads zeros); everything else goes and
// is copied afresh. False with a one-line reason.
bool RefreshDeviceFolder(const std::filesystem::path& from, const std::filesystem::path& to, CardCopy card,
                         std::string* error);

class DryBoot {
public:
    // Copies the device folder `dir` (sparse, into the host's temporary folder; card/ only when
    // `withCard`) and boots the copy on the simulated clock. Null with a one-line reason, naming
    // `dir`, when `dir` is not a usable device folder.
    static std::unique_ptr<DryBoot> Start(const std::filesystem::path& dir, bool withCard,
                                          std::string* error);
    ~DryBoot();
    DryBoot(const DryBoot&) = delete;
    DryBoot& operator=(const DryBoot&) = delete;

    sim::Device& Device() { return *m_device; }
    // The copy the device runs on.
    const std::filesystem::path& Folder() const { return m_copy.Path(); }
    // The host file behind a device path of the copy; empty when the path does not resolve.
    std::filesystem::path HostPath(std::u16string_view devicePath);

private:
    explicit DryBoot(std::string* error) : m_copy("qxsim-device", error) {}

    HostTempFolder m_copy;
    std::unique_ptr<sim::Device> m_device;
};

// The installed software as the device reads it at the first step of its update sequence, after
// its hardware start-up: the version texts with trailing white space removed, and the name, package
// prefix and folder of the installed dictionary data.
struct InstalledVersions {
    std::string mcu;  // "0.0" when the MCU does not answer
    std::string diag; // "0.0" when the header is unreadable
    std::string os;
    std::string dic; // "-.-" when "\Nand\version.txt" is missing or of another model; a '*' at the
                     // end when it came from the backup of an update that did not complete
    std::string dicName;
    std::string pkgPrefix;
    std::string pkgFolder;

    bool DicRead() const { return dic != "-.-"; }
    bool DicPending() const { return !dic.empty() && dic.back() == '*'; }
    // The dictionary version without the pending marker.
    std::string DicVersion() const { return DicPending() ? dic.substr(0, dic.size() - 1) : dic; }
};

// Runs InitDevice and the four installed-version readers on the current boot. The device context
// keeps what they filled in until the caller resets it.
InstalledVersions ReadInstalledVersions();

// The series name that the dictionary updater compares with the package's model: the dictionary
// name up to the word "series" when that comes after its start, trailing blanks removed.
std::string SeriesName(const std::string& dicName);

} // namespace qxsim

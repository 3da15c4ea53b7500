/*
 * Makes a device folder from a set of options. MakeDevice checks the options and the target first,
 * then has Maker write the NAND image, the MCU flash, the files, the registry and the settings
 * into a temporary folder beside the target, which is renamed into place only when all of it
 * succeeded. PlanOf supplies the sector layout and the two dictionary functions the sample
 * contents. Filler bytes are derived from the seed, so a change to a seed formula or to the order
 * of the entries changes the folders made.
 */
#include "sim/DeviceMaker.h"

#include "platform/LittleEndian.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "sim/DisplayController.h"
#include "sim/HostFile.h"
#include "sim/McuEmulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace sim {

namespace {

// The moved partition table: a FAT partition first, then the boot and image partitions further in.
constexpr uint8_t kFatPartitionType = 0x0B;
constexpr uint32_t kFatPartitionFirst = 32;
constexpr uint32_t kMovedBootFirst = 256;
constexpr uint32_t kMovedImageFirst = 8192;

// Writes the sectors of `bytes` from sector `start` that hold anything but zeros, so the image
// stays sparse.
bool WriteSparse(HostFile& file, uint32_t start, std::span<const uint8_t> bytes) {
    constexpr size_t kSector = image::kSectorSize;
    // Skipped sectors are not written at all, so the caller needs a file that already reads as
    // zeros there; old contents would remain.
    size_t i = 0;
    while (i < bytes.size()) {
        auto zero = [&](size_t at) {
            return image::IsZeroSector(bytes.subspan(at, std::min(kSector, bytes.size() - at)));
        };
        if (zero(i)) {
            i += kSector;
            continue;
        }
        // Extends the run over neighbouring non-zero sectors to write them in one go. If only
        // sectors 1 and 2 of four hold data, i is one sector and end three, giving a single write
        // of two sectors at start + 1.
        size_t end = i;
        while (end < bytes.size() && !zero(end)) {
            end += kSector;
        }
        // The steps are whole sectors, so a short last piece pushes end past the data.
        end = std::min(end, bytes.size());
        if (!file.WriteAt(uint64_t{start} * kSector + i, bytes.subspan(i, end - i))) {
            return false;
        }
        i = end;
    }
    return true;
}

bool WriteFile(const fs::path& path, std::span<const uint8_t> bytes) {
    // This error is not looked at: if the folder cannot be made, the open fails, the write does
    // nothing and the flush below reports false.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

bool WriteText(const fs::path& path, std::string_view text) {
    return WriteFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Fills one folder, which must exist and be empty. The error pointer must not be null, since Fail
// writes through it.
class Maker {
public:
    Maker(const fs::path& dir, const DeviceOptions& options, std::string* error)
        : m_dir(dir), m_options(options), m_error(error) {}

    bool Make(const std::array<uint8_t, 2>& mcuVersion, const std::string& diagVersion,
              const std::string& osVersion) {
        // create_directory also returns false for a folder that already exists, so Make cannot be
        // run twice on one folder.
        for (const char* folder : {"nand", "nand2", "windows", "root"}) {
            std::error_code ec;
            if (!fs::create_directory(m_dir / folder, ec)) {
                return Fail("cannot create " + (m_dir / folder).string() + ": " + ec.message());
            }
        }
        // The steps stop at the first failure, so the error text is that of the step that failed.
        return MakeNand(diagVersion, osVersion) && MakeMcu(mcuVersion) && MakeFiles() && MakeRegistry() &&
               MakeSettings();
    }

private:
    // Returns false so that callers can write "ok || Fail(...)", which builds the text only on
    // failure.
    bool Fail(const std::string& text) {
        *m_error = text;
        return false;
    }

    bool MakeNand(const std::string& diagVersion, const std::string& osVersion) {
        const uint32_t seed = m_options.seed;
        const PartitionPlan plan = PlanOf(m_options.partitions);
        HostFile nand;
        fs::path path = m_dir / "nand.img";
        // The file gets its full length before any write, because WriteSparse leaves out zero
        // sectors, also those at the end. The standard plan gives 4096 + 155648 = 159744 sectors.
        if (!nand.Create(path) || !nand.Resize(uint64_t{plan.Sectors()} * image::kSectorSize)) {
            return Fail("cannot create " + path.string() + ": " + std::strerror(errno));
        }
        std::array<image::PartitionEntry, 4> partitions{};
        // Only the moved plan has its boot partition in entry 1, which leaves entry 0 for the FAT
        // partition. It takes 256 - 32 = 224 sectors and so ends right before the boot partition.
        if (plan.bootEntry != 0) {
            partitions[0] = {kFatPartitionType, kFatPartitionFirst, plan.bootFirst - kFatPartitionFirst};
        }
        // Boot takes entry 0 or 1 by the plan, the images take entry 2 in both plans, and entry 3
        // stays empty.
        partitions[plan.bootEntry] = {image::kBootPartitionType, plan.bootFirst, plan.bootCount};
        partitions[2] = {NandLayout::kImagePartitionType, plan.imageFirst, plan.imageCount};
        std::array<uint8_t, image::kSectorSize> flag{};
        flag[image::kBootFlagByte] = image::kBootFlagValue;
        std::vector<uint8_t> boot = image::BuildBootBlock(osVersion, seed);
        image::ImageParams os{m_options.model, osVersion, seed};
        image::ImageParams diag{m_options.model, diagVersion, seed};
        // Positions inside the partitions come from the plan, so both layouts share this code.
        // With the boot area at 68, the flag goes to sector 64 and the backup, the same bytes as
        // the boot block, to 1092. OS copy 2 gets no write and reads as zeros. Sync comes last, so
        // success also means the data was flushed.
        bool ok = WriteSparse(nand, 0, image::BuildMbr(partitions)) &&
                  WriteSparse(nand, image::kConfigSector,
                              image::BuildConfigRecord(m_options.touchCalibration, seed)) &&
                  WriteSparse(nand, image::kConfigSector2, image::BuildConfigRecord2(seed)) &&
                  WriteSparse(nand, plan.BootArea() - image::kBootFlagDistance, flag) &&
                  WriteSparse(nand, plan.BootArea(), boot) &&
                  WriteSparse(nand, plan.BootArea() + image::kBootBackupDistance, boot) &&
                  WriteSparse(nand, plan.OsCopy(1), image::BuildOsImage(os)) &&
                  WriteSparse(nand, plan.DiagArea(), image::BuildDiagImage(diag, 0x100000)) && nand.Sync();
        return ok || Fail("cannot write " + path.string() + ": " + std::strerror(errno));
    }

    bool MakeMcu(const std::array<uint8_t, 2>& version) {
        // One buffer holds the flash followed by the emulator's state. Bytes that nothing below
        // overwrites stay 0xFF, as in erased flash.
        std::vector<uint8_t> flash(McuEmulator::kFlashSize + McuEmulator::kStateSize, 0xFF);
        std::span<uint8_t> boot = std::span(flash).subspan(
            McuEmulator::kFirmwareEnd, McuEmulator::kFlashSize - McuEmulator::kFirmwareEnd);
        // The XOR gives this region another seed than the firmware package, which takes the plain
        // one.
        image::FillSeeded(boot, m_options.seed ^ 0xB0071234u);
        std::vector<uint8_t> package = image::BuildMcuPackage(version[0], version[1], m_options.seed);
        // Only the firmware part of the package goes into the flash; whatever follows it in the
        // package is left out.
        std::copy_n(package.begin(), image::kMcuFirmwareSize, flash.begin() + McuEmulator::kFirmwareStart);
        std::span<uint8_t> state =
            std::span(flash).subspan(McuEmulator::kStateOffset, McuEmulator::kStateSize);
        // The state must be cleared from 0xFF before the magic is put at its start, so that the
        // fields behind the magic are zero.
        std::fill(state.begin(), state.end(), uint8_t{0});
        std::copy(McuEmulator::kStateMagic.begin(), McuEmulator::kStateMagic.end(), state.begin());
        return WriteFile(m_dir / "mcu.bin", flash) ||
               Fail("cannot write " + (m_dir / "mcu.bin").string() + ": " + std::strerror(errno));
    }

    bool MakeFiles() {
        const uint32_t seed = m_options.seed;
        // Starts from the default setting and replaces the contrast byte alone.
        DisplaySettingBytes display = kDefaultDisplaySetting;
        display[kContrastByte] = m_options.contrast;
        std::vector<std::pair<fs::path, std::vector<uint8_t>>> files = {
            {m_dir / "display.bin", {display.begin(), display.end()}},
            {m_dir / "nand" / "version.txt",
             image::BuildVersionRecord(m_options.dicVersion, m_options.model, m_options.pkgPrefix,
                                       m_options.pkgFolder)},
            {m_dir / "nand2" / "SYSTEM.BOX",
             image::BuildSystemBox(m_options.openning, m_options.kido, 512, seed)},
            {m_dir / "windows" / "MCUFLASH.BIN", image::BuildMcuLoader(seed)},
        };
        // An empty list makes no file rather than an empty one; the device then checks no
        // signatures.
        if (!m_options.trustedKeys.empty()) {
            files.emplace_back(m_dir / "nand2" / "TRUSTED.KEYS", m_options.trustedKeys);
        }
        if (m_options.nand05Dll) {
            std::vector<uint8_t> dll(2048);
            image::FillSeeded(dll, seed ^ 0xD11D11u);
            // Set after the fill, which would overwrite them. "MZ" is the signature a Windows
            // executable starts with; the rest is filler.
            dll[0] = 'M';
            dll[1] = 'Z';
            files.emplace_back(m_dir / "windows" / "Nand05.DLL", std::move(dll));
        }
        // The list is a temporary that lives as long as the loop, so the bytes can be moved out of
        // it.
        for (DictionaryFile& f : m_options.dictionary == DictionaryData::Large
                                     ? LargeDictionaryFiles(seed)
                                     : DefaultDictionaryFiles(seed)) {
            // Turns the device path into host folders, as a backslash does not separate folders on
            // a POSIX host. "DIC\EIWA.DIC" is cut at 3 into "DIC" and "EIWA.DIC", giving
            // nand/DIC/EIWA.DIC. The last part has no backslash, so rest becomes empty and the
            // loop ends.
            fs::path host = m_dir / "nand";
            std::string_view rest = f.path;
            while (!rest.empty()) {
                size_t cut = rest.find('\\');
                host /= std::string(rest.substr(0, cut));
                rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
            }
            files.emplace_back(host, std::move(f.bytes));
        }
        // WriteFile creates the subfolders, so the dictionary's title folders need no step of
        // their own.
        for (const auto& [path, bytes] : files) {
            if (!WriteFile(path, bytes)) {
                return Fail("cannot write " + path.string() + ": " + std::strerror(errno));
            }
        }
        return true;
    }

    bool MakeRegistry() {
        using platform::Registry;
        Registry reg(m_dir / "registry");
        // A REG_DWORD value is stored as four bytes, lowest first, whatever the byte order of the
        // host.
        auto dword = [](DWORD v) {
            Registry::Value value{REG_DWORD, std::vector<BYTE>(4)};
            platform::WriteLe32(value.data, 0, v);
            return value;
        };
        constexpr std::u16string_view store = u"Drivers\\Builtin\\NandDic";
        constexpr std::u16string_view profile = u"System\\StorageManager\\Profiles\\NandDic";
        reg.CreateKey(store);
        reg.SetString(store, u"DLL", u"NandDic.DLL");
        reg.SetString(store, u"Prefix", u"DSK");
        // Together with the prefix this forms the device name DSK6:, the one device.ini lists for
        // the store.
        reg.SetValue(store, u"Index", dword(6));
        // Must equal the last part of the profile key above, since this value is how the driver
        // entry refers to its profile.
        reg.SetString(store, u"Profile", u"NandDic");
        reg.SetString(store, u"FriendlyName", u"NAND dictionary store");
        reg.CreateKey(profile);
        reg.SetString(profile, u"Name", u"NAND dictionary store");
        reg.SetString(profile, u"Folder", u"Nand");
        std::u16string filter = std::u16string(profile) + u"\\Filters\\RoFilter";
        reg.CreateKey(filter);
        reg.SetString(filter, u"Dll", u"RoFilter.dll");
        reg.SetValue(filter, u"Order", dword(0));
        std::error_code ec;
        return fs::exists(m_dir / "registry", ec) || Fail("cannot write " + (m_dir / "registry").string());
    }

    // Every line is commented out, so the file only documents the defaults. A default changed in
    // DeviceSettings has to be changed in this text too.
    bool MakeSettings() {
        constexpr std::string_view text =
            "# Simulated hardware of this device. Every key is optional; the lines below show the\n"
            "# defaults. Remove the '#' before a key to change it.\n"
            "# screen_width = 800\n"
            "# screen_height = 480\n"
            "# ac_line = 0                 0 on battery, 1 on mains, 255 unknown\n"
            "# battery_flag = 0x01         0x02 low, 0x04 critical, 0x08 charging, 0x80 no battery\n"
            "# battery_percent = 100       0..100, or 255 for no estimate\n"
            "# battery_low_word = 0        BAT1:'s low-battery answer (non-zero: too low)\n"
            "# absent =                    e.g. BAT1:, I2C2: (NDF1: I2C1: I2C2: PWR1: BKL1: BAT1: VMC1: "
            "BZR1: DSK6:)\n"
            "# mcu_fault = none            none | silent | busy | every:N\n"
            "# orientation = 0             0, 1 (90), 2 (180), 4 (270)\n"
            "# module_path = \\Windows\\qxupdate.exe\n"
            "# battery_at = 5000 percent=20 ac=0 flag=0x02 low=1   a change from clock time 5000 ms on\n";
        return WriteText(m_dir / "device.ini", text) ||
               Fail("cannot write " + (m_dir / "device.ini").string() + ": " + std::strerror(errno));
    }

    fs::path m_dir;
    // Held by reference: the options must outlive the Maker, as they do in MakeDevice.
    const DeviceOptions& m_options;
    std::string* m_error;
};

} // namespace

// The values follow the field order of PartitionPlan: boot entry, boot first and count, image
// first and count. The moved boot partition ends at 256 + 2200 = 2456, well before the image
// partition at 8192.
PartitionPlan PlanOf(NandPartitions partitions) {
    if (partitions == NandPartitions::Moved) {
        // Room for the backup boot block 1024 sectors after the area, and 4096 sectors after the DIAG
        // area that no region reaches.
        return {1, kMovedBootFirst, 2200, kMovedImageFirst,
                image::kDiagDistance + image::kDiagSectors + 4096};
    }
    return {0, NandLayout::kBootPartitionFirst, NandLayout::kBootPartitionCount,
            NandLayout::kImagePartitionFirst, NandLayout::kImagePartitionCount};
}

std::vector<DictionaryFile> DefaultDictionaryFiles(uint32_t seed) {
    struct Entry {
        const char* path;
        size_t size;
    };
    constexpr Entry kFiles[] = {{"DIC\\EIWA.DIC", 6144},
                                {"DIC\\WAEI.DIC", 4608},
                                {"DIC\\KOKUGO.DIC", 5300},
                                {"MENU\\MENU.DAT", 1024}};
    std::vector<DictionaryFile> out;
    uint32_t n = 0;
    for (const Entry& e : kFiles) {
        DictionaryFile f{e.path, std::vector<uint8_t>(e.size)};
        // n is raised first, so the files use seed * 31 + 1 to + 4; seed 1 gives 32 to 35.
        // Inserting an entry shifts the contents of those after it.
        image::FillSeeded(f.bytes, seed * 31 + ++n);
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<DictionaryFile> LargeDictionaryFiles(uint32_t seed) {
    constexpr const char* kTitles[] = {"英和", "和英", "国語", "漢字", "古語", "類語",
                                       "百科", "医学", "法律", "経済", "人名", "地名"};
    struct Part {
        const char* folder;
        const char* stem;
        const char* ext;
    };
    constexpr Part kParts[] = {{"本文", "本文", "DAT"}, {"索引", "見出し", "IDX"}, {"図版", "図", "BMP"}};
    std::vector<DictionaryFile> out;
    uint32_t n = 0;
    for (const char* title : kTitles) {
        for (const Part& part : kParts) {
            // Gives 6 to 13 files per folder. n counts on over all titles and parts, so the
            // numbers vary: with seed 1 the first folder gets 6 + 7 % 8 = 13 files, the second 6 +
            // 20 % 8 = 10.
            const uint32_t files = 6 + (seed * 7 + n) % 8;
            for (uint32_t i = 1; i <= files; ++i) {
                ++n;
                // Unsigned arithmetic wraps modulo 2^32 by definition, so the sizes are the same
                // on every host. The next step maps them to 200 to 48199 bytes.
                const uint32_t h = (seed ^ 0x9E3779B9u) * 2654435761u + n * 40503u;
                // Sizes from a few hundred bytes to about 48 KB, odd ones included.
                std::vector<uint8_t> bytes(200 + (h >> 7) % 48000);
                image::FillSeeded(bytes, seed * 131 + n);
                char name[16];
                std::snprintf(name, sizeof name, "%02u", i);
                // The first file is "DIC\英和\本文\本文01.DAT". Numbers start again at 01 in each
                // folder, while n does not, so the contents still differ in seed.
                out.push_back({std::string("DIC\\") + title + "\\" + part.folder + "\\" + part.stem + name +
                                   "." + part.ext,
                               std::move(bytes)});
            }
        }
    }
    std::vector<uint8_t> menu(1024);
    // Same size and seed as the fourth entry of the default files, so both dictionaries have an
    // identical menu file.
    image::FillSeeded(menu, seed * 31 + 4);
    out.push_back({"MENU\\MENU.DAT", std::move(menu)});
    return out;
}

std::optional<std::string> ParseImageVersion(std::string_view text, std::string* error) {
    if (!image::IsVersionText(text, 5, 5)) {
        *error =
            "version '" + std::string(text) + "' is not of the form 1.05000 (a digit, a dot, five digits)";
        return std::nullopt;
    }
    // Drops the dot: "1.05000" becomes "105000".
    return std::string(1, text[0]) + std::string(text.substr(2));
}

// All checks come before the first write, so a rejected option leaves the disk untouched.
bool MakeDevice(const fs::path& dir, const DeviceOptions& options, std::string* error) {
    // Callers may pass no error string; this one then takes the text, so the code below can write
    // through err without asking.
    std::string ignored;
    std::string* err = error != nullptr ? error : &ignored;
    auto mcu = image::ParseMcuVersion(options.mcuVersion, err);
    if (!mcu) {
        return false;
    }
    auto version = [&](const std::string& text, const char* what) {
        auto v = ParseImageVersion(text, err);
        // Puts the name of the field before the message, as in "DIAG version '1.5' is not of the
        // form ...".
        if (!v) {
            *err = what + *err;
        }
        return v;
    };
    auto diag = version(options.diagVersion, "DIAG ");
    // Parsed only when the DIAG version was good, so that its message is not overwritten by a
    // second one.
    auto os = diag ? version(options.osVersion, "OS ") : std::nullopt;
    // The dictionary version is only checked here. MakeFiles takes the original text with its dot
    // from the options.
    if (!diag || !os || !version(options.dicVersion, "dictionary ")) {
        return false;
    }
    // Spaces count as printable, so the default "QX-TM5 " with its trailing space passes.
    if (options.model.size() != 7 || !std::all_of(options.model.begin(), options.model.end(),
                                                  [](char c) { return c >= ' ' && c <= '~'; })) {
        *err = "model '" + options.model + "' is not seven printable characters";
        return false;
    }
    if (!image::ValidPackageName(options.pkgPrefix, image::kRecordPkgPrefixSize, "package prefix", err) ||
        !image::ValidPackageName(options.pkgFolder, image::kRecordPkgFolderSize, "package folder", err)) {
        return false;
    }
    if (options.touchCalibration[0] == 0 || options.touchCalibration[3] == 0) {
        *err = "touch calibration values 0 and 3 must not be 0 (the device would not send it)";
        return false;
    }

    std::error_code ec;
    fs::path target = fs::absolute(dir, ec);
    // A path that ends in a slash has an empty file name and is refused here; the temporary name
    // below is built from it.
    if (ec || target.filename().empty()) {
        *err = "'" + dir.string() + "' is not a usable folder name";
        return false;
    }
    if (fs::exists(target, ec)) {
        if (!fs::is_directory(target, ec)) {
            *err = target.string() + " exists and is not a folder";
            return false;
        }
        if (!fs::is_empty(target, ec)) {
            *err = target.string() + " is not empty: a device folder is made only in a new or empty folder";
            return false;
        }
    }
    // Only the last folder of the path is created, so the parent must be there already.
    fs::path parent = target.parent_path();
    if (!fs::is_directory(parent, ec)) {
        *err = "the folder " + parent.string() + " does not exist";
        return false;
    }
    // Beside the target, the folder is on the same file system, which a rename needs. mkdtemp
    // replaces the six X in the string itself, so the path is taken from pattern only after the
    // call.
    std::string pattern = (parent / ("." + target.filename().string() + ".making-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        *err = "cannot create a folder in " + parent.string() + ": " + std::strerror(errno);
        return false;
    }
    fs::path temp = pattern;
    Maker maker(temp, options, err);
    bool ok = maker.Make(*mcu, *diag, *os);
    if (ok) {
        // Removes an empty target folder, and a missing one is no error. It never deletes
        // contents: if the folder has been filled in the meantime, it stays, the rename fails and
        // the new folder is dropped.
        fs::remove(target, ec);
        fs::rename(temp, target, ec);
        if (ec) {
            *err = "cannot rename " + temp.string() + " to " + target.string() + ": " + ec.message();
            ok = false;
        }
    }
    // Covers a failed step as well as a failed rename. The result of the clean-up is ignored, so
    // err keeps the reason for the failure.
    if (!ok) {
        fs::remove_all(temp, ec);
    }
    return ok;
}

} // namespace sim

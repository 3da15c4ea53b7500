// The repair of "\Nand2\SYSTEM.BOX" on a file made of the input, on the made device with its display
// controller, whose contrast is the input's last byte. Byte 1 of the file is not interpreted; when
// it is odd the file is the input as it is (the sum check), otherwise the input with its sum fields
// made right, so that the repair itself is reached.
#include "fuzz/FuzzHarness.h"
#include "fuzz/SealedInputs.h"

#include "packages/SystemSettings.h"
#include "packages/UpdatePackages.h"
#include "platform/LittleEndian.h"
#include "sim/ImageFormat.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace {

using qxfuzz::Require;

std::vector<uint8_t> ReadBack(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Repair(qxfuzz::Input file) {
    qxtest::ScratchDevice& dev = qxfuzz::MadeDevice::Get().Dev();
    std::filesystem::path path = dev.Dir() / "nand2" / "SYSTEM.BOX";
    qxfuzz::PutFile(path, file);
    sim::DisplaySettingBytes display = sim::kDefaultDisplaySetting;
    display[sim::kContrastByte] = file.empty() ? 50 : file.back();
    if (dev.Hw().Display().Setting() != display) {
        dev.Hw().Display().SetSetting(display);
    }

    int32_t result = CUpdatePackages::RepairSystemSettings();
    std::vector<uint8_t> after = ReadBack(path);
    BYTE contrast = dev.Hw().Display().Setting()[sim::kContrastByte];
    Require(result == 0 || result == 1, "the repair gives 0 or 1");
    Require(after.size() == file.size(), "the repair keeps the file's length");
    if (result == 0) {
        Require(std::equal(after.begin(), after.end(), file.begin()),
                "a file that fails its sum is left alone");
        Require(contrast == display[sim::kContrastByte], "a file that fails its sum changes no setting");
        return;
    }
    Require(after.size() > kSettingsSumInv + 1, "a file that passes holds both sum fields");
    uint16_t sum = sim::image::Sum16(after);
    Require(platform::ReadLe16(after, kSettingsSum) == sum &&
                platform::ReadLe16(after, kSettingsSumInv) == static_cast<uint16_t>(0xFFFF - sum),
            "the repaired file passes its sum check again");
    Require(after[kSettingsOpenning] != 1, "Openning 1 is cleared");
    bool kido = file.size() > kSettingsKido && file[kSettingsKido] == 5;
    if (file.size() > kSettingsKido) {
        Require(after[kSettingsKido] != 5, "Kido 5 becomes 3");
    }
    for (size_t i = 0; i < file.size(); ++i) {
        bool field = i == kSettingsOpenning || (i >= kSettingsSum && i < kSettingsSumInv + 2) ||
                     (i == kSettingsKido && kido);
        Require(field || after[i] == file[i], "the repair changes only its fields and the sums");
    }
    BYTE before = display[sim::kContrastByte];
    Require(contrast == (kido && before >= kContrastLimit ? kContrastDefault : before),
            "the contrast is reset to 50 only with Kido 5 and a contrast of 100 or more");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qxfuzz::Input file(data, size);
    if (size > 1 && (data[1] & 1) != 0) {
        Repair(file);
    } else {
        Repair(qxfuzz::SealedSystemBox(file));
    }
    return 0;
}

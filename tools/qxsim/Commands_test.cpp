// The qxsim commands run as a user types them (Main): the lock on a device folder, run --json read
// back, and put with a maker's own packages.
#include "CommandLine.h"
#include "DeviceLock.h"

#include "sim/DeviceMaker.h"
#include "sim/ImageFormat.h"
#include "testing/TempDir.h"
#include "tools/qxpkg/PackageBuilder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

namespace qxsim {
namespace {

namespace fs = std::filesystem;

struct Output {
    int code;
    std::string out;
    std::string err;
};

Output Qxsim(const std::vector<std::string>& words) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> line = {"qxsim"};
    line.insert(line.end(), words.begin(), words.end());
    const int code = Main(line);
    std::string out = testing::internal::GetCapturedStdout();
    return {code, out, testing::internal::GetCapturedStderr()};
}

// Every file under `dir`: its size and modification time, and the bytes of those up to 1 MB (the
// images are told by their time: reading them whole at every case would take most of the test).
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string& seen = files[fs::relative(e.path(), dir).generic_string()];
        if (e.is_regular_file()) {
            seen = std::to_string(e.file_size()) + " " +
                   std::to_string(e.last_write_time().time_since_epoch().count());
            if (e.file_size() <= (1u << 20)) {
                std::ifstream in(e.path(), std::ios::binary);
                seen.append(std::istreambuf_iterator<char>(in), {});
            }
        }
    }
    return files;
}

// The files of a card folder with their bytes.
std::map<std::string, std::string> CardFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        files[e.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

void WriteFile(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim::MakeDevice(m_dev, sim::DeviceOptions{}, &error)) << error;
    }
    fs::path Card() const { return m_dev / "card" / "private" / "zuriviv" / "QXTM5"; }

    qxtest::TempDir m_temp{"qxsim-commands"};
    fs::path m_dev = m_temp.Path() / "dev";
};

// A command that boots or changes the device does not start while another holds the folder: it
// exits 2 naming the folder, and the folder is as it was. Commands that only read share it.
TEST_F(CommandsTest, ASecondCommandOnAHeldFolderExits2AndChangesNothing) {
    ASSERT_EQ(Qxsim({"card", m_dev.string()}).code, kExitOk);
    struct Case {
        DeviceLock::Mode held;
        std::vector<std::string> command;
        int code;
    };
    const Case cases[] = {
        {DeviceLock::Mode::Exclusive, {"run", m_dev.string(), "--key", "y"}, kExitUsage},
        {DeviceLock::Mode::Shared, {"run", m_dev.string(), "--key", "y"}, kExitUsage},
        {DeviceLock::Mode::Exclusive, {"plan", m_dev.string()}, kExitUsage},
        {DeviceLock::Mode::Shared, {"card", m_dev.string()}, kExitUsage},
        {DeviceLock::Mode::Shared, {"put", m_dev.string(), (Card() / "TM5_m.dat").string()}, kExitUsage},
        {DeviceLock::Mode::Shared, {"run", m_dev.string(), "--fault", "cut-after-3"}, kExitUsage},
        {DeviceLock::Mode::Exclusive, {"sweep", m_dev.string(), "--list"}, kExitUsage},
        {DeviceLock::Mode::Shared, {"plan", m_dev.string()}, kExitOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0] +
                     (c.held == DeviceLock::Mode::Shared ? " beside a reader" : " beside a writer"));
        const auto before = Snapshot(m_dev);
        std::string error;
        auto held = DeviceLock::Take(m_dev, c.held, &error);
        ASSERT_TRUE(held && held->Held()) << error;
        Output o = Qxsim(c.command);
        EXPECT_EQ(o.code, c.code) << o.err;
        if (c.code == kExitUsage) {
            EXPECT_NE(o.err.find(m_dev.string() + " is in use by another qxsim command"), std::string::npos)
                << o.err;
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
            EXPECT_EQ(Snapshot(m_dev), before);
        }
    }
    // Let go, the folder is free again.
    EXPECT_EQ(Qxsim({"run", m_dev.string(), "--key", "y"}).code, kExitOk);
}

// run --json is one JSON object: every screen with its bar, the updater windows with their results,
// the final screen and the versions before and after.
TEST_F(CommandsTest, RunJsonReadsBackAsTheRunWent) {
    ASSERT_EQ(Qxsim({"card", m_dev.string()}).code, kExitOk);
    Output o = Qxsim({"run", "--json", m_dev.string(), "--key=y"});
    ASSERT_EQ(o.code, kExitOk) << o.err;
    ASSERT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << "not one line: " << o.out;
    const nlohmann::json run = nlohmann::json::parse(o.out);
    EXPECT_EQ(run["installedBefore"]["mcu"], "1.00");
    EXPECT_EQ(run["installedBefore"]["dic"], "1.00000");
    EXPECT_EQ(run["installedAfter"]["mcu"], "1.01");
    EXPECT_EQ(run["installedAfter"]["diag"], "1.01000");
    EXPECT_EQ(run["installedAfter"]["os"], "1.01000");
    EXPECT_EQ(run["installedAfter"]["dic"], "1.01000");
    EXPECT_EQ(run["finalScreen"]["screen"], 156);
    EXPECT_EQ(run["success"], true);

    std::vector<int> screens;
    int highestBar = -1;
    std::vector<std::string> opened;
    for (const auto& e : run["events"]) {
        if (e["kind"] == "screen") {
            screens.push_back(e["screen"].get<int>());
        } else if (e["kind"] == "bar") {
            highestBar = std::max(highestBar, e["bar"].get<int>());
        } else if (e["kind"] == "updater-opened") {
            opened.push_back(e["caption"]);
        }
    }
    EXPECT_EQ(screens, (std::vector<int>{160, 159, 155, 156}));
    EXPECT_EQ(highestBar, 100);
    EXPECT_EQ(opened,
              (std::vector<std::string>{"Update DIAG", "Update OS", "Update Dic Data Patch", "Update MCU"}));
    ASSERT_EQ(run["updaters"].size(), 4u);
    for (const auto& u : run["updaters"]) {
        EXPECT_EQ(u["ended"], true) << u;
        const int result = u["result"].get<int>();
        EXPECT_TRUE(result == 0 || result == 6) << u;
    }
    // The device is now up to date: the same versions before and after, and screen 154.
    nlohmann::json again = nlohmann::json::parse(Qxsim({"run", m_dev.string(), "--json"}).out);
    EXPECT_EQ(again["installedBefore"], run["installedAfter"]);
    EXPECT_EQ(again["installedAfter"], run["installedAfter"]);
    EXPECT_EQ(again["finalScreen"]["screen"], 154);
    EXPECT_EQ(again["updaters"].size(), 0u);
}

// put: a maker's package goes where the device looks, whatever its file name, and the device's run
// installs it; what is no package is refused and nothing is written.
TEST_F(CommandsTest, PutAMakersPackageAndTheDeviceInstallsIt) {
    std::string error;
    std::vector<uint8_t> firmware(qxpkg::kMcuFirmwareSize);
    sim::image::FillSeeded(firmware, 7);
    auto mcu = qxpkg::BuildMcuPackage(firmware, "1.50", &error);
    ASSERT_TRUE(mcu) << error;
    auto os = qxpkg::BuildOsPackage(qxpkg::OsInput{"1.30", std::nullopt, std::nullopt, 3}, &error);
    ASSERT_TRUE(os) << error;
    const fs::path firmwareFile = m_temp.Path() / "release-firmware.bin";
    const fs::path osFile = m_temp.Path() / "os.pkg";
    WriteFile(firmwareFile, *mcu);
    WriteFile(osFile, *os);

    // The device wants all four: the sample set first, then the maker's two in place of theirs.
    ASSERT_EQ(Qxsim({"card", m_dev.string()}).code, kExitOk);
    auto sample = CardFiles(Card());
    Output put = Qxsim({"put", m_dev.string(), osFile.string(), firmwareFile.string()});
    ASSERT_EQ(put.code, kExitOk) << put.err;
    sample["TM5_m.dat"] = std::string(mcu->begin(), mcu->end());
    sample["TM5_o.dat"] = std::string(os->begin(), os->end());
    EXPECT_EQ(CardFiles(Card()), sample);

    nlohmann::json run = nlohmann::json::parse(Qxsim({"run", m_dev.string(), "--key", "y", "--json"}).out);
    EXPECT_EQ(run["finalScreen"]["screen"], 156);
    EXPECT_EQ(run["installedAfter"]["mcu"], "1.50");
    EXPECT_EQ(run["installedAfter"]["os"], "1.30000");
    EXPECT_EQ(run["installedAfter"]["diag"], "1.01000");

    // A newer one replaces it.
    auto newer = qxpkg::BuildMcuPackage(firmware, "1.60", &error);
    ASSERT_TRUE(newer) << error;
    WriteFile(firmwareFile, *newer);
    ASSERT_EQ(Qxsim({"put", m_dev.string(), firmwareFile.string()}).code, kExitOk);
    EXPECT_EQ(CardFiles(Card())["TM5_m.dat"], std::string(newer->begin(), newer->end()));

    // A signature beside the package goes along; a package put without one takes away the old one's.
    const std::string signature(80, 'S');
    WriteFile(fs::path(firmwareFile.string() + ".sig"),
              std::vector<uint8_t>(signature.begin(), signature.end()));
    ASSERT_EQ(Qxsim({"put", m_dev.string(), firmwareFile.string()}).code, kExitOk);
    EXPECT_EQ(CardFiles(Card())["TM5_m.dat.sig"], signature);
    fs::remove(firmwareFile.string() + ".sig");
    ASSERT_EQ(Qxsim({"put", m_dev.string(), firmwareFile.string()}).code, kExitOk);
    EXPECT_EQ(CardFiles(Card()).count("TM5_m.dat.sig"), 0u);
}

TEST_F(CommandsTest, PutRefusesWhatIsNoPackageAndWritesNothing) {
    std::string error;
    std::vector<uint8_t> firmware(qxpkg::kMcuFirmwareSize);
    sim::image::FillSeeded(firmware, 7);
    auto mcu = qxpkg::BuildMcuPackage(firmware, "1.50", &error);
    ASSERT_TRUE(mcu) << error;
    const fs::path good = m_temp.Path() / "good.dat";
    WriteFile(good, *mcu);
    // 16384 bytes whose sum does not hold are not taken for an m.dat: nothing else marks one.
    std::vector<uint8_t> unsealed = *mcu;
    unsealed[0x100] ^= 0xFF;
    const fs::path noSum = m_temp.Path() / "m.dat";
    WriteFile(noSum, unsealed);
    const fs::path text = m_temp.Path() / "notes.txt";
    WriteFile(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    fs::create_directory(m_temp.Path() / "folder");
    ASSERT_EQ(::mkfifo((m_temp.Path() / "fifo").c_str(), 0600), 0);

    struct Case {
        std::vector<std::string> files;
        std::string error;
    };
    const Case cases[] = {
        {{good.string(), text.string()}, "put: " + text.string() + " is no update package"},
        {{noSum.string()}, "put: " + noSum.string() + " is no update package"},
        {{good.string(), good.string()}, "are both MCU firmware packages"},
        {{(m_temp.Path() / "folder").string()}, "folder is a folder, not a regular file"},
        {{(m_temp.Path() / "fifo").string()}, "fifo is a FIFO, not a regular file"},
        {{(m_temp.Path() / "none.dat").string()}, "none.dat: No such file or directory"},
    };
    const auto before = Snapshot(m_dev);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> words = {"put", m_dev.string()};
        words.insert(words.end(), c.files.begin(), c.files.end());
        Output o = Qxsim(words);
        EXPECT_EQ(o.code, kExitUsage);
        EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(Snapshot(m_dev), before);
    }
}

} // namespace
} // namespace qxsim

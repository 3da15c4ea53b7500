// run --report and demo's reports, read back as a reader of the file sees them: the versions,
// the plan, the timeline's frames inside the file (the tool's own PNG files, byte for byte), the
// updaters and the final screen; and a report that cannot be written.
#include "CardFolder.h"
#include "CommandLine.h"
#include "Commands.h"

#include "sim/DeviceMaker.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <regex>

namespace qxsim {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string Decode(const std::string& base64) {
    std::string out(base64.size(), '\0');
    size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(),
                          base64.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return {};
    }
    out.resize(size);
    return out;
}

int Qxsim(std::vector<std::string> words) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    words.insert(words.begin(), "qxsim");
    const int code = Main(words);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return code;
}

class RunReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim::MakeDevice(m_device, sim::DeviceOptions{}, &error)) << error;
        ASSERT_EQ(PutPackages(m_device), kExitOk);
    }
    qxtest::TempDir m_temp{"qxreport"};
    fs::path m_device = m_temp.Path() / "device";
};

TEST_F(RunReportTest, HoldsTheWholeRunAndTheToolsOwnFrames) {
    const fs::path report = m_temp.Path() / "run.html";
    const fs::path screens = m_temp.Path() / "screens";
    ASSERT_EQ(Qxsim({"run", m_device.string(), "--key", "y", "--screens", screens.string(), "--report",
                     report.string()}),
              kExitOk);
    const std::string html = ReadFile(report);
    // The versions before and after, the plan's packages, the updaters with their results.
    EXPECT_NE(html.find("<tr><th>mcu</th><td>1.00</td><td>1.01</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<tr><th>os</th><td>1.00000</td><td>1.01000</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("TM5_o.dat</td><td>1.01</td><td>yes</td><td>yes</td>"), std::string::npos);
    for (const char* line : {"Update DIAG</td><td>", "Update OS</td><td>", "Update MCU</td><td>"}) {
        EXPECT_NE(html.find(line), std::string::npos) << line;
    }
    EXPECT_NE(html.find("updater &quot;Update OS&quot; ended with 6"), std::string::npos);
    EXPECT_NE(html.find("Final screen <b>156</b>"), std::string::npos);
    EXPECT_NE(html.find("ActivateDeviceEx Success"), std::string::npos); // the debug output

    // Every frame is in the file, in order, each the PNG the recorder wrote; the one on show is
    // the final screen.
    std::vector<fs::path> written;
    for (const auto& e : fs::directory_iterator(screens)) {
        if (e.path().filename() != "final.png") {
            written.push_back(e.path());
        }
    }
    std::sort(written.begin(), written.end());
    const size_t open = html.find("<script type=\"application/json\" id=\"frames\">");
    ASSERT_NE(open, std::string::npos);
    const size_t start = open + std::string("<script type=\"application/json\" id=\"frames\">").size();
    const auto frames = nlohmann::json::parse(html.substr(start, html.find("</script>", start) - start));
    ASSERT_EQ(frames.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        const std::string src = frames[i]["src"];
        ASSERT_TRUE(src.starts_with("data:image/png;base64,"));
        EXPECT_TRUE(Decode(src.substr(22)) == ReadFile(written[i])) << written[i];
    }
    EXPECT_EQ(frames.back()["screen"], 156);
    EXPECT_EQ(frames.back()["bar"], 100);
    std::smatch shown;
    ASSERT_TRUE(std::regex_search(
        html, shown, std::regex("id=\"frame\" alt=\"[^\"]*\" src=\"data:image/png;base64,([^\"]+)\"")));
    EXPECT_TRUE(Decode(shown[1]) == ReadFile(screens / "final.png"));
}

TEST_F(RunReportTest, AReportThatCannotBeWrittenFailsAndLeavesNothing) {
    const fs::path report = m_temp.Path() / "no-such-folder" / "run.html";
    // Said before the run: the device is not updated by a command that fails.
    EXPECT_EQ(Qxsim({"run", m_device.string(), "--key", "y", "--report", report.string()}), kExitUsage);
    EXPECT_FALSE(fs::exists(report.parent_path()));
    std::string error;
    auto installed = ReadInstalled(m_device, &error);
    ASSERT_TRUE(installed) << error;
    EXPECT_EQ(installed->os, "1.00000");
}

TEST_F(RunReportTest, DemoWritesAReportOfEachBootBesideItsScreens) {
    const fs::path out = m_temp.Path() / "demo";
    ASSERT_EQ(Qxsim({"demo", "--out", out.string()}), kExitOk);
    EXPECT_NE(ReadFile(out / "report.html").find("Final screen <b>156</b>"), std::string::npos);
    EXPECT_NE(ReadFile(out / "report-2.html").find("Final screen <b>154</b>"), std::string::npos);
    // A second demo into the same folder replaces them.
    ASSERT_EQ(Qxsim({"demo", "--out", out.string()}), kExitOk);
    EXPECT_NE(ReadFile(out / "report.html").find("Final screen <b>156</b>"), std::string::npos);
}

} // namespace
} // namespace qxsim

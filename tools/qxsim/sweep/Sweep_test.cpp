#include "tools/qxsim/sweep/Sweep.h"

#include "app/Program.h"
#include "device/NandStore.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/Window.h"
#include "testing/TempDir.h"
#include "tools/qxsim/sweep/CaseRunner.h"
#include "tools/qxsim/sweep/Merge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qxsim::sweep {
namespace {

namespace fs = std::filesystem;

// The sector of the DIAG image that the planted refresher rewrites: behind the header, inside the
// image, so that while it is cleared the image reads as installed and fails its check.
constexpr DWORD kRefreshedSector = 600;

// A careless refresher planted after the update tool: once the tool has nothing more to do, it
// clears one sector of the DIAG image and writes it back, one write after the other, with the
// image's header in place all the while.
void ToolWithACarelessRefresher() {
    try {
        RunUpdateProgram();
    } catch (const platform::DeviceIdle&) {
        NandRegionInfo info;
        SG_REQ request{};
        HANDLE store = OpenNandRegion(info, request, NAND_REGION_DIAG);
        if (store != INVALID_HANDLE_VALUE) {
            platform::LocalBuffer sector(NAND_SECTOR_SIZE);
            SetNandAccess(true);
            request.sr_start += kRefreshedSector;
            request.sr_num_sec = 1;
            request.sb_buf = sector.Address();
            request.sb_len = NAND_SECTOR_SIZE;
            if (DiskTransfer(store, IOCTL_DISK_READ, request)) {
                std::vector<BYTE> zero(NAND_SECTOR_SIZE);
                WriteNandSectors(request.sr_start, zero);
                WriteNandSectors(request.sr_start, sector.Span());
            }
            SetNandAccess(false);
            CloseHandle(store);
        }
        throw;
    }
}

std::string Output(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, f)) {
        text.append(buffer, n);
    }
    return text;
}

TEST(SweepTest, APlantedFaultFailsTheSweepAndNamesTheCase) {
    qxtest::TempDir temp("qxplanted");
    // The operations of the planted program's clean update: its two last NAND writes are the
    // refresher's clear and its write back.
    std::string error;
    const fs::path state = temp.Path() / "state";
    ASSERT_TRUE(MakeState(*FindState("diag"), state, nullptr, &error)) << error;
    RunResult clean = RunWithFaults(state, {}, true, ToolWithACarelessRefresher);
    ASSERT_EQ(clean.finalScreen, 156);
    std::vector<uint64_t> writes;
    for (const sim::Operation& op : clean.trace) {
        if (op.kind == sim::OpKind::NandWrite) {
            writes.push_back(op.index);
        }
    }
    ASSERT_GE(writes.size(), 2u);
    const std::string cleared = "cut-after-" + std::to_string(writes[writes.size() - 2]);
    const std::string before = "cut-before-" + std::to_string(writes[writes.size() - 2]);

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    SweepOptions options;
    options.states = {FindState("diag")};
    options.jobs = 2;
    options.program = ToolWithACarelessRefresher;
    options.cases = {before, cleared};
    options.out = out;
    options.progress = nullptr;
    EXPECT_EQ(RunSweep(options), 1);
    std::string text = Output(out);
    std::fclose(out);
    EXPECT_NE(text.find("| diag | as given | 2 | 2 | - | 4 | 0 | 1 | 1 |"), std::string::npos) << text;
    EXPECT_NE(text.find("failing cases:\n  diag " + cleared +
                        ": after the fault: the DIAG image fails its check but reads"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("replay: qxsim sweep --state diag --case " + cleared), std::string::npos) << text;
    EXPECT_NE(text.find("qxsim sweep --make-state diag DIR; qxsim run DIR --fault " + cleared),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("diag " + before + ":"), std::string::npos) << "the cut before the clear passes";

    // The tool alone passes a cut at its own last NAND write.
    std::FILE* again = std::tmpfile();
    options.program = nullptr;
    options.out = again;
    options.cases = {"cut-after-" + std::to_string(writes[writes.size() - 3])};
    EXPECT_EQ(RunSweep(options), 0) << Output(again);
    std::fclose(again);

    // A case whose cut never comes does not fit the device: it fails, and says so.
    std::FILE* late = std::tmpfile();
    options.out = late;
    options.cases = {"cut-after-999999"};
    EXPECT_EQ(RunSweep(options), 1);
    EXPECT_NE(Output(late).find("the cut at operation 999999 never came"), std::string::npos);
    std::fclose(late);
}

} // namespace
} // namespace qxsim::sweep

namespace qxsim::sweep {
namespace {

TEST(SweepChainTest, AChainNamesItsCutsAndReplaysAsItRan) {
    qxtest::TempDir temp("qxchain");
    std::string error;
    PreparedState state;
    ASSERT_TRUE(PrepareState(FindState("dic"), std::nullopt, temp.Path(), nullptr, state, &error)) << error;

    CaseSetup setup{state.source, temp.Path() / "case", &state.ref, nullptr};
    CaseResult chain = RunChain(setup, state.trace, 3, 5);
    EXPECT_FALSE(chain.Failed()) << chain.detail;
    std::optional<CasePlan> plan = ParseCaseId(chain.id);
    ASSERT_TRUE(plan) << chain.id;
    ASSERT_EQ(plan->runs.size(), 3u) << chain.id;
    for (const RunFaults& run : plan->runs) {
        ASSERT_EQ(run.size(), 1u);
        EXPECT_EQ(run.front().action, sim::FaultAction::Cut);
    }
    EXPECT_EQ(chain.runs, 3u + 2u + 1u) << "three cuts, two recoveries counted, the clean run";
    // The id replays the same runs: three cut, then the clean one.
    CaseResult replay = RunCase(setup, *plan);
    EXPECT_FALSE(replay.Failed()) << replay.detail;
    EXPECT_EQ(replay.runs, 4u);
    EXPECT_EQ(replay.id, chain.id);
    EXPECT_FALSE(fs::exists(setup.work)) << "the case's folder goes";
}

} // namespace
} // namespace qxsim::sweep

namespace qxsim::sweep {
namespace {

// A tool that, once it has nothing more to do, adds one byte to a package on its card: the
// card's files are shared by every case of a sweep, which must say so rather than pass.
void ToolThatWritesItsCard(const std::u16string& package) {
    try {
        RunUpdateProgram();
    } catch (const platform::DeviceIdle&) {
        HANDLE file = CreateFileW(package.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            SetFilePointer(file, 0, nullptr, FILE_END);
            const BYTE byte = 0x5A;
            DWORD written = 0;
            WriteFile(file, &byte, 1, &written, nullptr);
            CloseHandle(file);
        }
        throw;
    }
}

TEST(SweepCardTest, ACaseThatWritesTheSharedCardFailsTheSweep) {
    qxtest::TempDir temp("qxcard");
    std::string error;
    const fs::path state = temp.Path() / "state";
    ASSERT_TRUE(MakeState(*FindState("mcu"), state, nullptr, &error)) << error;
    std::u16string package;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(state / "card")) {
        if (e.is_regular_file()) {
            const std::string rel = fs::relative(e.path(), state / "card").generic_string();
            package = u"\\Storage Card";
            for (char c : "/" + rel) {
                package += c == '/' ? u'\\' : static_cast<char16_t>(c);
            }
            break;
        }
    }
    ASSERT_FALSE(package.empty());

    std::FILE* out = std::tmpfile();
    SweepOptions options;
    options.states = {FindState("mcu")};
    options.jobs = 2;
    options.cases = {"cut-after-3"};
    options.out = out;
    options.progress = nullptr;
    options.program = [package] { ToolThatWritesItsCard(package); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunSweep(options), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("sweep: mcu: a case changed the card's packages"), std::string::npos) << said;
    std::fclose(out);

    // The tool itself leaves its card as it found it.
    std::FILE* again = std::tmpfile();
    options.out = again;
    options.program = nullptr;
    options.cases = {"cut-after-3"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunSweep(options), 0) << Output(again);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("changed the card"), std::string::npos);
    std::fclose(again);
}

} // namespace
} // namespace qxsim::sweep

namespace qxsim::sweep {
namespace {

// The figures of a row of the table: the cells between the bars.
std::vector<std::string> Row(const std::string& text, const std::string& start) {
    std::vector<std::string> cells;
    const size_t at = text.find(start);
    if (at == std::string::npos) {
        return cells;
    }
    std::string line = text.substr(at, text.find('\n', at) - at);
    for (size_t from = 1, bar = 0; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
        std::string cell = line.substr(from, bar - from);
        cells.push_back(cell.substr(1, cell.size() - 2));
    }
    return cells;
}

// Depth 2 with every cut on the dictionary's update, the depth 1 before it the essential cases.
SweepOptions EveryCutOfTheDictionary(const std::function<void()>& program) {
    SweepOptions options;
    options.states = {FindState("dic")};
    options.jobs = 4;
    options.sample = 0;
    options.depth = 2;
    options.everyCut = true;
    options.program = program;
    options.progress = nullptr;
    return options;
}

// Every case counted, each distinct state made once, and the shards' results merging into the same
// count.
TEST(SweepEveryCutTest, CountsEveryCaseAndTheShardsAddUp) {
    SweepOptions options = EveryCutOfTheDictionary(nullptr);
    std::FILE* out = std::tmpfile();
    options.out = out;
    ASSERT_EQ(RunSweep(options), 0) << Output(out);
    const std::string whole = Output(out);
    std::fclose(out);
    const std::vector<std::string> row = Row(whole, "| dic | 2, every cut |");
    ASSERT_EQ(row.size(), 11u) << whole;
    const uint64_t cases = std::stoull(row[2]), states = std::stoull(row[4]);
    EXPECT_GT(cases, 1000u) << "each cut of the update with each cut of its recovery";
    EXPECT_GT(states, 10u);
    EXPECT_LT(states * 10, cases) << "most cuts leave a state another cut left";
    EXPECT_EQ(row[6] + row[7] + row[8], "000") << "would not start, damaged, failed recoveries: " << whole;

    qxtest::TempDir temp("qxevery");
    std::vector<fs::path> files;
    for (uint64_t k = 0; k < 2; ++k) {
        options.shard = {k, 2};
        files.push_back(temp.Path() / ("shard-" + std::to_string(k) + ".jsonl"));
        options.results = files.back();
        std::FILE* shard = std::tmpfile();
        options.out = shard;
        EXPECT_EQ(RunSweep(options), 0) << Output(shard);
        std::fclose(shard);
    }
    std::FILE* merged = std::tmpfile();
    EXPECT_EQ(MergeResults(files, merged), 0) << Output(merged);
    const std::vector<std::string> sum = Row(Output(merged), "| dic | 2, every cut |");
    std::fclose(merged);
    ASSERT_EQ(sum.size(), 11u);
    EXPECT_EQ(sum[2], row[2]) << "the shards' cases are the whole sweep's";
    EXPECT_GE(std::stoull(sum[4]), states) << "a state two shards reach is made by both";
}

// The planted refresher's clear and write back of a DIAG sector: every cut finds the cut between
// them, in the update and in the recoveries.
TEST(SweepEveryCutTest, APlantedFaultFailsAtTheCutBetweenItsWrites) {
    SweepOptions options = EveryCutOfTheDictionary(ToolWithACarelessRefresher);
    std::FILE* out = std::tmpfile();
    options.out = out;
    EXPECT_EQ(RunSweep(options), 1);
    const std::string text = Output(out);
    std::fclose(out);
    const std::vector<std::string> row = Row(text, "| dic | 2, every cut |");
    ASSERT_EQ(row.size(), 11u) << text;
    EXPECT_NE(row[7], "0") << "damaged images that read as installed: " << text;
    EXPECT_NE(text.find(": after the fault: the DIAG image fails its check but reads"), std::string::npos)
        << text;
}

} // namespace
} // namespace qxsim::sweep

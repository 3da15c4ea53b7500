/*
 * Checks the fault layer from its text form down to the media: fault ids are written and parsed
 * back, torn sizes computed, and then plans are run against a scratch device. The fixture hands
 * one layer to the NAND driver, the MCU and the file watcher, so their operations share one count,
 * and a plan's indices start at 0 with the latest Watch. Faults that only fail or alter an
 * operation run in the test's own process. Cuts run in a child process that ends with
 * kPowerCutExit, after which the parent examines the device folder the child left behind.
 */
#include "sim/FaultPlan.h"

#include "platform/Files.h"
#include "platform/LittleEndian.h"
#include "platform/Memory.h"
#include "sim/NandDriver.h"
#include "testing/ScratchDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace sim {
namespace {

TEST(CaseIdTest, NamesEveryFaultAndTakesItBack) {
    // The initialisers below fill Fault in the order action, op, mode, bit, tear, so a row that
    // sets a tear point has to give a bit of 0 before it.
    struct Row {
        Fault fault;
        const char* id;
    };
    const Row rows[] = {
        {{FaultAction::Cut, 12, CutMode::Before}, "cut-before-12"},
        {{FaultAction::Cut, 0, CutMode::Torn}, "cut-torn-0"},
        {{FaultAction::Cut, 981, CutMode::After}, "cut-after-981"},
        {{FaultAction::FailOnce, 7}, "fail-once-7"},
        {{FaultAction::FailForGood, 8}, "fail-good-8"},
        {{FaultAction::FlipBit, 40, CutMode::Before, 1234}, "flip-40-1234"},
        {{FaultAction::Cut, 603, CutMode::Torn, 0, TearPoint::First}, "cut-torn1-603"},
        {{FaultAction::Cut, 603, CutMode::Torn, 0, TearPoint::AllButLast}, "cut-tornlast-603"},
        {{FaultAction::PullCard, 93}, "pull-card-93"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CaseId(r.fault), r.id);
        std::optional<Fault> back = ParseCaseId(r.id);
        ASSERT_TRUE(back) << r.id;
        // Fault has no equality operator, so the parsed fault is compared through the id it
        // produces.
        EXPECT_EQ(CaseId(*back), r.id);
    }
    // Each id breaks one part of the form: no mode, no index, a trailing letter, a flip without
    // its bit, a signed index, an unknown action or tear point. The parser has to use up the whole
    // text, or "cut-before-1x" would pass as operation 1.
    for (const char* bad : {"", "cut-12", "cut-before-", "cut-before-1x", "flip-40", "fail-once--1", "zap-1",
                            "cut-torn2-5", "cut-tornlast-", "pull-card-x"}) {
        EXPECT_FALSE(ParseCaseId(bad)) << bad;
    }
}

// The unit is 512 bytes for a NAND write and one byte for the other kinds, and a half rounds down:
// three sectors keep 3 / 2 = 1 sector, seven bytes keep three. With two units all three tear
// points keep one. With fewer than two nothing can tear and the kept amount is 0.
TEST(TornKeepTest, KeepsHalfTheFirstOrAllButTheLastUnit) {
    struct Row {
        OpKind kind;
        uint64_t bytes;
        bool tearable;
        uint64_t half, first, allButLast;
    };
    const Row rows[] = {
        {OpKind::NandWrite, 4 * 512, true, 2 * 512, 512, 3 * 512}, // whole sectors of a write of several
        {OpKind::NandWrite, 3 * 512, true, 512, 512, 2 * 512},
        {OpKind::NandWrite, 2 * 512, true, 512, 512, 512},
        {OpKind::NandWrite, 512, false, 0, 0, 0}, // a sector is never split
        {OpKind::FileWrite, 512, true, 256, 1, 511},
        {OpKind::FileCopy, 7, true, 3, 1, 6},
        {OpKind::McuWrite, 2, true, 1, 1, 1},
        {OpKind::FileWrite, 1, false, 0, 0, 0},
        {OpKind::FileDelete, 0, false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        Operation op{0, r.kind, "x", r.bytes};
        EXPECT_EQ(op.Tearable(), r.tearable) << OpKindName(r.kind) << " " << r.bytes;
        EXPECT_EQ(TornKeep(r.kind, r.bytes, TearPoint::Half), r.half) << r.bytes;
        EXPECT_EQ(TornKeep(r.kind, r.bytes, TearPoint::First), r.first) << r.bytes;
        EXPECT_EQ(TornKeep(r.kind, r.bytes, TearPoint::AllButLast), r.allButLast) << r.bytes;
    }
}

// A scratch device whose NAND driver and file calls report to one fault layer with `plan`.
class FaultLayerTest : public ::testing::Test {
protected:
    // Replaces any earlier layer, so the count returns to 0 and worn spots are forgotten. Files a
    // test prepares before this call take no index in the new layer. The ASSERT leaves only this
    // helper when it fails, not the calling test.
    void Watch(std::vector<Fault> plan) {
        ASSERT_TRUE(m_device.Ok()) << m_device.Error();
        m_faults = std::make_shared<FaultLayer>(std::move(plan));
        m_device.Hw().Nand().SetFaultLayer(m_faults);
        m_device.Hw().Mcu().SetFaultLayer(m_faults);
        m_device.Session().Fs().SetObserver(WatchFiles(m_faults, m_device.Dir()));
    }

    // The number of operations depends on the file: CREATE_ALWAYS costs a create and a write for a
    // new file, or a truncate and a write for an existing one, while OPEN_EXISTING costs the write
    // alone. Planned indices rely on this. FALSE means that either the open or the write failed.
    static BOOL Write(const char16_t* path, std::string_view text, DWORD disposition = CREATE_ALWAYS) {
        HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return FALSE;
        }
        DWORD put = 0;
        BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
        CloseHandle(h);
        return ok;
    }
    // Brings at most 64 bytes in a single read, so one call takes one index. A failed open leaves
    // `got` at 0 and gives an empty text; `ok` tells that apart from an empty file.
    static std::string Read(const char16_t* path, BOOL* ok = nullptr) {
        HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        std::string text(64, '\0');
        DWORD got = 0;
        BOOL done = h != INVALID_HANDLE_VALUE && ReadFile(h, text.data(), 64, &got, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        if (ok != nullptr) {
            *ok = done;
        }
        text.resize(got);
        return text;
    }
    // Reads through the host's own streams, past the simulated file calls, so it takes no index
    // and meets no planned fault. A missing file gives the same empty text as an empty one.
    std::string HostText(const char* rel) {
        std::ifstream in(m_device.Dir() / rel, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Sends a write request through the driver's device interface, as a program would. The data
    // must be whole sectors, since the sector count is its size divided by 512. Only the write
    // request takes an index; opening the store and switching access on do not. The result is that
    // of the write alone.
    BOOL NandWrite(DWORD start, std::span<BYTE> data) {
        HANDLE store = CreateFileW(u"NDF1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
        // The request carries the data's address in a 32-bit field, so the mapping has to outlive
        // the write call.
        platform::MappedBuffer buffer(data);
        std::array<BYTE, 4> on{};
        platform::WriteLe32(on, 0, kNandAccessOn);
        DeviceIoControl(store, kNandAccessSwitch, on.data(), 4, nullptr, 0, nullptr, nullptr);
        std::array<BYTE, 28> r{};
        platform::WriteLe32(r, DiskRequest::kStart, start);
        platform::WriteLe32(r, DiskRequest::kNumSec, static_cast<DWORD>(data.size() / 512));
        // One buffer entry holds all the sectors, so its length below is the full data size.
        platform::WriteLe32(r, DiskRequest::kNumSg, 1);
        platform::WriteLe32(r, DiskRequest::kBuf, buffer.Address());
        platform::WriteLe32(r, DiskRequest::kLen, static_cast<DWORD>(data.size()));
        BOOL ok = DeviceIoControl(store, kDiskWrite, r.data(), 28, nullptr, 0, nullptr, nullptr);
        CloseHandle(store);
        return ok;
    }

    qxtest::ScratchDevice m_device;
    // The layer of the latest Watch; null before the first one.
    std::shared_ptr<FaultLayer> m_faults;
};

TEST_F(FaultLayerTest, CountsEveryChangeAndReadInOneSequence) {
    Watch({});
    ASSERT_TRUE(Write(u"\\Nand\\a.txt", "hello")); // 0 create, 1 write
    EXPECT_EQ(Read(u"\\Nand\\a.txt"), "hello");    // 2 read
    ASSERT_TRUE(
        CopyFileW(u"\\Nand\\a.txt", u"\\Nand\\b.txt", TRUE));      // 3 copy (its own reads and writes unseen)
    ASSERT_TRUE(CreateDirectoryW(u"\\Nand\\D", nullptr));          // 4
    ASSERT_TRUE(MoveFileW(u"\\Nand\\b.txt", u"\\Nand\\D\\b.txt")); // 5
    ASSERT_TRUE(DeleteFileW(u"\\Nand\\a.txt"));                    // 6
    // 1024 bytes are two sectors, hence the target "sectors 3000+2" below.
    std::vector<BYTE> sectors(1024, 0x11);
    ASSERT_TRUE(NandWrite(3000, sectors)); // 7
    struct Want {
        OpKind kind;
        const char* target;
    };
    const Want want[] = {
        {OpKind::FileCreate, "nand/a.txt"}, {OpKind::FileWrite, "nand/a.txt"},
        {OpKind::FileRead, "nand/a.txt"},   {OpKind::FileCopy, "nand/a.txt -> nand/b.txt"},
        {OpKind::DirCreate, "nand/D"},      {OpKind::FileMove, "nand/b.txt -> nand/D/b.txt"},
        {OpKind::FileDelete, "nand/a.txt"}, {OpKind::NandWrite, "sectors 3000+2"},
    };
    const std::vector<Operation>& trace = m_faults->Trace();
    // Stops the test on a different count, because the loop indexes `want` by the trace's size.
    ASSERT_EQ(trace.size(), std::size(want));
    for (size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i].index, i);
        EXPECT_EQ(trace[i].kind, want[i].kind) << i;
        EXPECT_EQ(trace[i].target, want[i].target) << i;
    }
    EXPECT_EQ(trace[1].bytes, 5u);
    EXPECT_EQ(trace[7].bytes, 1024u);
}

TEST_F(FaultLayerTest, FailsOnceOrForGoodOnTheSameTarget) {
    // 0 nand 3000, 1 nand 3000 again, 2 nand 3002; the first fails for good.
    Watch({{FaultAction::FailForGood, 0}});
    std::vector<BYTE> sectors(1024, 0x22);
    EXPECT_FALSE(NandWrite(3000, sectors));
    EXPECT_FALSE(NandWrite(3000, sectors)) << "a worn spot stays worn";
    // The start sector is part of the target, so this write is a different spot from the worn one
    // and goes through.
    EXPECT_TRUE(NandWrite(3002, sectors));
    // Neither failed write may have left its data on the media.
    EXPECT_NE(m_device.Hw().Nand().ReadSectors(3000, 1)[0], 0x22);

    // The new layer counts from 0 again, so index 1 is the write that follows the file's creation.
    Watch({{FaultAction::FailOnce, 1}});
    EXPECT_FALSE(Write(u"\\Nand\\c.txt", "x")); // 0 create, 1 write: it fails
    // The create at index 0 succeeded, so the file stays behind empty.
    EXPECT_EQ(HostText("nand/c.txt"), "");
    // The file exists now, so CREATE_ALWAYS truncates it instead of creating it. The single fault
    // was spent at index 1 and the same target can be written again.
    ASSERT_TRUE(Write(u"\\Nand\\c.txt", "xyz")); // 2 truncate, 3 write
    EXPECT_EQ(HostText("nand/c.txt"), "xyz");
}

TEST_F(FaultLayerTest, FlipsOneBitOfWhatAReadBrings) {
    // The create and the write take 0 and 1, so the first read is operation 2. Bit 8 * 3 + 1 = 25
    // lies in byte 25 / 8 = 3, at bit 25 % 8 = 1 counted from the lowest.
    Watch({{FaultAction::FlipBit, 2, CutMode::Before, 8 * 3 + 1}});
    ASSERT_TRUE(Write(u"\\Nand\\f.txt", "abcdef"));
    EXPECT_EQ(Read(u"\\Nand\\f.txt"), "abcfef") << "bit 1 of byte 3: 'd' 0x64 becomes 'f' 0x66";
    EXPECT_EQ(Read(u"\\Nand\\f.txt"), "abcdef") << "the file itself is not changed";
}

// A pulled card: the operation it comes before and every later one on the card fails, whatever
// its kind; the rest of the device goes on.
TEST_F(FaultLayerTest, APulledCardFailsEveryLaterOperationOnIt) {
    std::filesystem::create_directories(m_device.Dir() / "card");
    // Written before Watch, so that the first read of the card is operation 0.
    ASSERT_TRUE(Write(u"\\Storage Card\\p.dat", "package"));
    Watch({{FaultAction::PullCard, 1}});
    int pulls = 0;
    // The hook only counts and leaves the folder in place, so the failures below come from the
    // layer and not from a missing file.
    m_faults->onPullCard = [&] { ++pulls; };
    EXPECT_EQ(Read(u"\\Storage Card\\p.dat"), "package"); // 0 read
    BOOL ok = TRUE;
    EXPECT_EQ(Read(u"\\Storage Card\\p.dat", &ok), ""); // 1 read: the card goes
    EXPECT_FALSE(ok);
    EXPECT_EQ(pulls, 1);
    // A copy's target names both paths, so a card on either side is enough to make it fail.
    EXPECT_FALSE(CopyFileW(u"\\Storage Card\\p.dat", u"\\Nand\\p.dat", FALSE)); // 2 copy from the card
    EXPECT_TRUE(Write(u"\\Nand\\q.txt", "nand")) << "the store is not on the card";
    Read(u"\\Storage Card\\p.dat", &ok);
    EXPECT_FALSE(ok);
    // The pull is announced once; later failures on the card do not call the hook again.
    EXPECT_EQ(pulls, 1);
    EXPECT_FALSE(std::filesystem::exists(m_device.Dir() / "nand" / "p.dat"));
}

// A cut ends the process at the operation; the folder keeps what a device would.
TEST_F(FaultLayerTest, CutsThePowerBeforeDuringOrAfterAWrite) {
    struct Row {
        CutMode mode;
        const char* kept;
    };
    // The write of seven bytes over eight: a torn write keeps three of them.
    const Row rows[] = {
        {CutMode::Before, "old-old!"}, {CutMode::Torn, "NEW-old!"}, {CutMode::After, "NEWEST!!"}};
    // Planned, or given by the hooks of a run that branches: the same cut.
    for (bool hooked : {false, true}) {
        for (const Row& r : rows) {
            // Restores the eight bytes, because the child of the previous round changed the same
            // folder. The parent never calls Watch in this test, so this write is not cut.
            ASSERT_TRUE(Write(u"\\Nand\\g.txt", "old-old!"));
            const Fault cut{FaultAction::Cut, 0, r.mode};
            auto write = [&] {
                Watch(hooked ? std::vector<Fault>{} : std::vector<Fault>{cut});
                if (hooked) {
                    // This hook can give only a cut before the operation or a torn one. A cut
                    // after it has to come from onEnd, so here it answers with nothing.
                    m_faults->onBegin = [&](const Operation&) {
                        return cut.mode == CutMode::After ? std::nullopt : std::optional<Fault>(cut);
                    };
                    m_faults->onEnd = [&](const Operation&) { return cut.mode == CutMode::After; };
                }
                // OPEN_EXISTING keeps the old bytes and makes the write operation 0. Torn, it
                // keeps 7 / 2 = 3 bytes, "NEW" over "old"; complete, it leaves the eighth byte, so
                // "NEWEST!" is followed by the old "!".
                Write(u"\\Nand\\g.txt", "NEWEST!", OPEN_EXISTING);
            };
            // Reaching exit(0) means that no cut came, and the exit code check then fails. The
            // layer lives only in the child; the parent shares just the folder with it.
            EXPECT_EXIT(
                {
                    write();
                    std::exit(0);
                },
                ::testing::ExitedWithCode(kPowerCutExit),
                "power cut at operation 0 \\(file-write nand/g.txt\\)");
            EXPECT_EQ(HostText("nand/g.txt"), r.kept) << (hooked ? "by the hooks" : "planned");
        }
    }
}

TEST_F(FaultLayerTest, ATornWriteKeepsTheFirstByteOrAllButTheLast) {
    struct Row {
        TearPoint tear;
        const char* kept;
    };
    // Of the seven bytes the first tear point keeps one, "N" before "ld-old!", and the other keeps
    // six, "NEWEST" before the old "d!".
    const Row rows[] = {{TearPoint::First, "Nld-old!"}, {TearPoint::AllButLast, "NEWESTd!"}};
    for (const Row& r : rows) {
        ASSERT_TRUE(Write(u"\\Nand\\g.txt", "old-old!"));
        EXPECT_EXIT(
            {
                Watch({{FaultAction::Cut, 0, CutMode::Torn, 0, r.tear}});
                Write(u"\\Nand\\g.txt", "NEWEST!", OPEN_EXISTING);
                std::exit(0);
            },
            ::testing::ExitedWithCode(kPowerCutExit), "");
        EXPECT_EQ(HostText("nand/g.txt"), r.kept);
    }
}

TEST_F(FaultLayerTest, ATornNandWriteKeepsHalfOfItsSectorsAndATornCopyHalfOfItsBytes) {
    ASSERT_TRUE(Write(u"\\Nand\\h.txt", "0123456789"));
    // The power goes at operation 0, so the second planned cut is never reached.
    EXPECT_EXIT(
        {
            Watch({{FaultAction::Cut, 0, CutMode::Torn}, {FaultAction::Cut, 1, CutMode::Torn}});
            std::vector<BYTE> sectors(4 * 512, 0x33);
            NandWrite(5000, sectors);
            std::exit(0);
        },
        ::testing::ExitedWithCode(kPowerCutExit), "");
    // Boots again so that the sectors are read from the media as the child left them.
    ASSERT_TRUE(m_device.Reboot());
    std::vector<uint8_t> media = m_device.Hw().Nand().ReadSectors(5000, 4);
    // Half of four sectors is two: the last byte of the second sector is new and the first byte of
    // the third is not.
    EXPECT_EQ(media[2 * 512 - 1], 0x33);
    EXPECT_NE(media[2 * 512], 0x33);
    EXPECT_EXIT(
        {
            Watch({{FaultAction::Cut, 0, CutMode::Torn}});
            CopyFileW(u"\\Nand\\h.txt", u"\\Nand\\i.txt", FALSE);
            std::exit(0);
        },
        ::testing::ExitedWithCode(kPowerCutExit), "");
    // Half of the ten bytes arrive, so a torn copy leaves a shortened destination file.
    EXPECT_EQ(HostText("nand/i.txt"), "01234");
}

TEST_F(FaultLayerTest, ATornWriteOfOneSectorLeavesTheSectorAsItWas) {
    std::vector<BYTE> old(512, 0x11);
    // Goes straight to the driver object, before a layer is attached, to give the sector known
    // contents.
    ASSERT_TRUE(m_device.Hw().Nand().WriteSectors(6000, old));
    // One sector is a single unit, so TornKeep gives 0 for all three tear points. The cut still
    // ends the process, but nothing of the new data may reach the media.
    for (TearPoint tear : {TearPoint::Half, TearPoint::First, TearPoint::AllButLast}) {
        EXPECT_EXIT(
            {
                Watch({{FaultAction::Cut, 0, CutMode::Torn, 0, tear}});
                std::vector<BYTE> sector(512, 0x77);
                NandWrite(6000, sector);
                std::exit(0);
            },
            ::testing::ExitedWithCode(kPowerCutExit), "");
        ASSERT_TRUE(m_device.Reboot());
        EXPECT_EQ(m_device.Hw().Nand().ReadSectors(6000, 1), old);
    }
}

} // namespace
} // namespace sim

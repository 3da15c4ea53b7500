/*
 * Tests CFile against real files in a temporary folder that a Session presents as a device, where
 * \Nand is the host folder nand. Tests open files by device path, then compare CFile's answers
 * with the host's own view of the same file. Failures are brought about by faults added to the
 * session's file system or by an observer that fails one kind of operation, and both stay in force
 * until taken away. Much of the checking runs through tables of rows, and within a test the calls
 * build on the position and the file left by earlier ones.
 */
#include "platform/File.h"

#include "platform/Session.h"
#include "testing/FailingFileCalls.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Gives a test its own folder and a session booted on it, with Put and Get to reach the files from
// the host side, past CFile's handles, share modes and faults.
class CFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.Path() / "nand");
        session = std::make_unique<Session>(BootConfig{dir.Path()});
    }
    // Replaces what the file held. The stream is a temporary that closes at the end of the
    // statement, so the bytes are in the file before the next call opens it. A failed write is not
    // reported here.
    void Put(const std::string& rel, const std::string& content) const {
        std::ofstream(dir.Path() / rel, std::ios::binary) << content;
    }
    // A missing file and an empty one both come back as an empty string.
    std::string Get(const std::string& rel) const {
        std::ifstream in(dir.Path() / rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Declared before the session because members are destroyed in reverse order: the session ends
    // while its folder still exists.
    qxtest::TempDir dir;
    std::unique_ptr<Session> session;
};

// Which flags keep a file's bytes and which empty it: modeCreate alone truncates, modeNoTruncate
// beside it does not, and bits outside OpenFlags change nothing.
TEST_F(CFileTest, OpenModes) {
    Put("nand/a.txt", "content");
    struct Row {
        UINT flags;
        BOOL ok;
        const char* after;
    } rows[] = {
        {CFile::modeRead, TRUE, "content"},
        {CFile::modeWrite, TRUE, "content"},
        {CFile::modeReadWrite | CFile::shareExclusive, TRUE, "content"},
        {CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite, TRUE, "content"},
        {CFile::modeRead | CFile::typeBinary | 0x10000 | 0x80000000u, TRUE, "content"}, // callers' own bits
        {CFile::modeCreate | CFile::modeWrite, TRUE, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.flags);
        // Written afresh for each row, so a row that empties the file cannot affect another one.
        Put("nand/a.txt", "content");
        CFile f;
        EXPECT_EQ(f.Open(u"\\Nand\\A.TXT", r.flags), r.ok);
        EXPECT_TRUE(f.IsOpen());
        // The path is kept as the caller spelled it, although the file found is a.txt in lower
        // case.
        EXPECT_EQ(f.GetFilePath(), u"\\Nand\\A.TXT");
        f.Close();
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(Get("nand/a.txt"), r.after);
    }
    CFile missing;
    EXPECT_FALSE(missing.Open(u"\\Nand\\missing.txt", CFile::modeRead));
    // The folder is there and just the file is missing, hence this error and not
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(missing.IsOpen());
    // Neither the closed files nor the failed open may leave a handle in the session's table.
    EXPECT_EQ(session->Handles().OpenCount(), 0u);
}

// Sharing is judged both ways: the second open's access against what the first shares, and the
// first's access against what the second shares. In the fourth row the first file writes and
// denies reading, so a second writer that denies nothing gets in, while the reader of the third
// row is refused.
TEST_F(CFileTest, ShareFlags) {
    struct Row {
        UINT first, second;
        bool opens;
    } rows[] = {
        {CFile::modeRead | CFile::shareDenyWrite, CFile::modeRead | CFile::shareDenyWrite, true},
        {CFile::modeRead | CFile::shareDenyWrite, CFile::modeWrite | CFile::shareDenyNone, false},
        {CFile::modeWrite | CFile::shareDenyRead, CFile::modeRead | CFile::shareDenyNone, false},
        {CFile::modeWrite | CFile::shareDenyRead, CFile::modeWrite | CFile::shareDenyNone, true},
        {CFile::modeRead | CFile::shareExclusive, CFile::modeRead | CFile::shareDenyNone, false},
        {CFile::modeRead | CFile::shareCompat, CFile::modeReadWrite | CFile::shareDenyNone, true},
    };
    Put("nand/s.txt", "s");
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.first << " then " << r.second);
        // Both live for one row. Their destructors close them, otherwise a handle left from one
        // row would cause a sharing conflict in the next.
        CFile a, b;
        ASSERT_TRUE(a.Open(u"\\Nand\\s.txt", r.first));
        EXPECT_EQ(b.Open(u"\\Nand\\s.txt", r.second) != FALSE, r.opens);
        if (!r.opens) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
    }
}

TEST_F(CFileTest, ReadWriteSeekLength) {
    CFile f;
    ASSERT_TRUE(f.Open(u"\\Nand\\f.bin", CFile::modeCreate | CFile::modeReadWrite));
    EXPECT_TRUE(f.Write("0123456789", 10));
    EXPECT_EQ(f.GetLength(), 10u);
    EXPECT_EQ(f.GetPosition(), 10u);
    // 10 - 4 = 6, so the read of 8 bytes below finds 4 left and returns 4.
    EXPECT_EQ(f.Seek(-4, CFile::end), 6u);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(f.SeekToBegin(), 0u);
    // A seek before the start is refused and leaves the position at 0, which is why the next seek
    // of 3 from the current position gives 3.
    EXPECT_EQ(f.Seek(-1, CFile::current), CFile::kSeekError);
    EXPECT_EQ(f.Seek(3, CFile::current), 3u);
    // Positions past 4 GB, and one whose low half is the failure value, are no failures.
    EXPECT_EQ(f.Seek(0xFFFFFFFF, CFile::begin), 0xFFFFFFFFu);
    EXPECT_EQ(f.Seek(0x100000002, CFile::begin), 0x100000002u);
    // Cuts the 10 bytes to 5 while the position is far past the end. The seeks beyond the end have
    // not lengthened the file.
    EXPECT_TRUE(f.SetLength(5));
    EXPECT_EQ(f.GetLength(), 5u);
    EXPECT_EQ(f.SeekToEnd(), 5u);
    EXPECT_EQ(Get("nand/f.bin"), "01234");
    f.Close();
    // On a closed file a read gives 0 and a write FALSE, with no exception.
    EXPECT_EQ(f.Read(buf, 1), 0u);
    EXPECT_FALSE(f.Write("x", 1));
}

// The position is told without asking the host each time: it must follow every call that moves it,
// on each handle of its own.
TEST_F(CFileTest, ThePositionFollowsEveryCallOnItsHandle) {
    CFile f;
    ASSERT_TRUE(f.Open(u"\\Nand\\p.bin", CFile::modeCreate | CFile::modeReadWrite));
    char buf[16] = {};
    enum class Op { Write, Read, SeekBegin, SeekCurrent, SeekEnd, SetLength, FailedRead };
    // One call and the position it must leave. arg is a byte count for reads and writes, an offset
    // for seeks and the new length for SetLength. The steps share one handle, so their order
    // matters: the read of 8 from 7 gets 3 bytes and ends at 10, and the seek by -11 from there is
    // refused and stays at 10.
    struct Step {
        Op op;
        int64_t arg;
        uint64_t position; // GetPosition afterwards
    } steps[] = {
        {Op::Write, 10, 10},      {Op::Read, 4, 10},          {Op::SeekBegin, 3, 3},    {Op::Read, 4, 7},
        {Op::Read, 8, 10},        {Op::SeekCurrent, -11, 10}, {Op::SeekEnd, -4, 6},     {Op::Write, 2, 8},
        {Op::SeekCurrent, -5, 3}, {Op::FailedRead, 2, 3},     {Op::Read, 100, 10},      {Op::SetLength, 5, 5},
        {Op::SeekBegin, 20, 20},  {Op::Read, 1, 20},          {Op::SeekCurrent, 0, 20},
    };
    const fs::path host = dir.Path() / "nand/p.bin";
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "step to " << s.position);
        switch (s.op) {
        case Op::Write:
            EXPECT_TRUE(f.Write("0123456789", static_cast<UINT>(s.arg)));
            break;
        case Op::Read:
            f.Read(buf, static_cast<UINT>(s.arg));
            break;
        case Op::FailedRead:
            // The last two numbers are how many matching calls pass first and how many then fail:
            // here the next read of this file fails, once. ReadFile asks for permission before it
            // moves the position, so that stays at 3.
            session->Fs().AddFault({FileCall::Read, host, 0, 1});
            EXPECT_EQ(f.Read(buf, static_cast<UINT>(s.arg)), 0u);
            session->Fs().ClearFaults();
            break;
        case Op::SeekBegin:
            // The seeks' results are not checked here; a refused seek shows in the position
            // compared after the switch.
            f.Seek(s.arg, CFile::begin);
            break;
        case Op::SeekCurrent:
            f.Seek(s.arg, CFile::current);
            break;
        case Op::SeekEnd:
            f.Seek(s.arg, CFile::end);
            break;
        case Op::SetLength:
            // SetLength leaves the position at the new length, here moving it from 10 to 5.
            EXPECT_TRUE(f.SetLength(static_cast<uint64_t>(s.arg)));
            break;
        }
        EXPECT_EQ(f.GetPosition(), s.position);
    }
    // The host file stands where the handle says: a read there brings the bytes of that place.
    EXPECT_EQ(f.Seek(-3, CFile::end), 2u);
    EXPECT_EQ(f.GetPosition(), 2u);
    EXPECT_EQ(f.Read(buf, 8), 3u);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(Get("nand/p.bin"), "01234");

    // A second handle on the same file has a position of its own.
    CFile other;
    // The first handle is still open for writing, so this one must share writing or the open would
    // be refused.
    ASSERT_TRUE(other.Open(u"\\Nand\\p.bin", CFile::modeRead | CFile::shareDenyNone));
    EXPECT_EQ(other.GetPosition(), 0u);
    EXPECT_EQ(other.Read(buf, 2), 2u);
    EXPECT_EQ(other.GetPosition(), 2u);
    // Still 5, where the first handle's own read of 3 bytes from 2 ended.
    EXPECT_EQ(f.GetPosition(), 5u);
}

// A failed call must not look like an empty file or the start of one: lengths and positions give
// kSeekError, reads 0 and writes FALSE.
TEST_F(CFileTest, FailuresAreReportedNotZero) {
    CFile closed;
    EXPECT_EQ(closed.GetLength(), CFile::kSeekError);
    EXPECT_EQ(closed.GetPosition(), CFile::kSeekError);
    EXPECT_EQ(closed.Seek(0, CFile::begin), CFile::kSeekError);

    Put("nand/f.bin", "0123456789");
    fs::path host = dir.Path() / "nand/f.bin";
    struct Row {
        const char* name;
        FileCall call;
        // How many calls of this kind succeed before the fault begins. With 1 for Seek,
        // GetPosition passes and the Seek after it fails.
        unsigned after;
    } rows[] = {{"Size", FileCall::Size, 0},
                {"Seek", FileCall::Seek, 0},
                {"SecondSeek", FileCall::Seek, 1},
                {"Read", FileCall::Read, 0},
                {"Write", FileCall::Write, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CFile f;
        ASSERT_TRUE(f.Open(u"\\Nand\\f.bin", CFile::modeReadWrite));
        // Done before the fault is added, so this seek is not counted against the row's number.
        ASSERT_EQ(f.Seek(4, CFile::begin), 4u);
        session->Fs().AddFault({r.call, host, r.after});
        bool size = r.call == FileCall::Size;
        bool seek = r.call == FileCall::Seek;
        EXPECT_EQ(f.GetLength(), size ? CFile::kSeekError : 10u);
        // The first seek call after the fault is the position's.
        EXPECT_EQ(f.GetPosition(), seek && r.after == 0 ? CFile::kSeekError : 4u);
        // 4 + 2 = 6. When the seek fails the position stays at 4, and the read and write below go
        // on from there.
        EXPECT_EQ(f.Seek(2, CFile::current), seek ? CFile::kSeekError : 6u);
        char c = 0;
        EXPECT_EQ(f.Read(&c, 1), r.call == FileCall::Read ? 0u : 1u);
        EXPECT_EQ(f.Write("x", 1), r.call == FileCall::Write ? FALSE : TRUE);
        session->Fs().ClearFaults();
        EXPECT_EQ(f.GetLength(), 10u);
        // The value differs between rows, for example 8 after the Size row and 6 after the Seek
        // row, so the check is just that the call works again.
        EXPECT_NE(f.GetPosition(), CFile::kSeekError);
    }
    // The one-byte writes fell inside the 10 bytes, so the length has not grown.
    EXPECT_EQ(Get("nand/f.bin").size(), 10u);

    // A fault that fails once: the call after it passes again.
    CFile f;
    ASSERT_TRUE(f.Open(u"\\Nand\\f.bin", CFile::modeRead));
    // Lets the seek to 3 pass, fails the first GetPosition and lets the second pass, which shows
    // that a failed query does not lose the position.
    session->Fs().AddFault({FileCall::Seek, host, 1, 1});
    EXPECT_EQ(f.Seek(3, CFile::begin), 3u);
    EXPECT_EQ(f.GetPosition(), CFile::kSeekError);
    EXPECT_EQ(f.GetPosition(), 3u);
    session->Fs().ClearFaults();
}

// Lengths past 4 GiB come whole, and a length whose low half is the failure value is a length,
// not a failure: the package reader takes a d.dat's length from here.
TEST_F(CFileTest, LengthsPastFourGiBComeWhole) {
    // The first length needs the high half (1, with 5 in the low half). The second has a low half
    // equal to INVALID_FILE_SIZE, which GetFileSize marks as no failure by setting the last error
    // to 0.
    for (uint64_t length : {uint64_t{0x100000005}, uint64_t{0xFFFFFFFF}}) {
        SCOPED_TRACE(length);
        // The file has to exist before resize_file can lengthen it.
        Put("nand/big.bin", "");
        fs::resize_file(dir.Path() / "nand/big.bin", length); // sparse: no bytes are stored
        CFile f;
        ASSERT_TRUE(f.Open(u"\\Nand\\big.bin", CFile::modeRead));
        EXPECT_EQ(f.GetLength(), length);
        EXPECT_EQ(f.Seek(0, CFile::end), length);
        EXPECT_EQ(f.GetPosition(), length);
    }
}

TEST_F(CFileTest, GetStatus) {
    Put("nand/s.txt", "12345");
    fs::create_directories(dir.Path() / "nand/Sub");
    CFileStatus st;
    ASSERT_TRUE(CFile::GetStatus(u"\\NAND\\S.TXT", st));
    EXPECT_EQ(st.m_size, 5u);
    EXPECT_EQ(st.m_attribute, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(st.m_szFullName, u"\\NAND\\S.TXT");
    auto mtime = fs::last_write_time(dir.Path() / "nand/s.txt");
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is compared as a time_t.
    auto sys = std::chrono::file_clock::to_sys(mtime);
    EXPECT_EQ(st.m_mtime, std::chrono::system_clock::to_time_t(sys));
    EXPECT_NE(st.m_ctime, 0);

    ASSERT_TRUE(CFile::GetStatus(u"\\Nand\\sub", st));
    EXPECT_EQ(st.m_attribute, FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(CFile::GetStatus(u"\\Nand", st));
    EXPECT_EQ(st.m_attribute, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(CFile::GetStatus(u"\\Nand\\none.txt", st));
    // A pattern is not a path: this fails although s.txt would match it.
    EXPECT_FALSE(CFile::GetStatus(u"\\Nand\\*.txt", st));
}

TEST_F(CFileTest, SetStatusGivesTimesAndAttributes) {
    Put("nand/t.txt", "12345");
    // With its write bits gone the file reads as FILE_ATTRIBUTE_READONLY, which st then carries
    // into SetStatus, so the file must end read-only again with its time changed.
    fs::permissions(dir.Path() / "nand/t.txt",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    CFileStatus st;
    ASSERT_TRUE(CFile::GetStatus(u"\\Nand\\t.txt", st));
    std::time_t atime = st.m_atime;
    st.m_mtime = 1700000000;
    st.m_atime = 0; // stays
    ASSERT_TRUE(CFile::SetStatus(u"\\Nand\\t.txt", st));
    CFileStatus after;
    ASSERT_TRUE(CFile::GetStatus(u"\\Nand\\t.txt", after));
    EXPECT_EQ(after.m_mtime, 1700000000);
    EXPECT_EQ(after.m_atime, atime);
    EXPECT_EQ(after.m_attribute, FILE_ATTRIBUTE_READONLY);

    // The reverse case: the attribute lifts the read-only state, while a time of 0 leaves the
    // earlier 1700000000 in place.
    after.m_attribute = FILE_ATTRIBUTE_ARCHIVE;
    after.m_mtime = 0;
    ASSERT_TRUE(CFile::SetStatus(u"\\Nand\\t.txt", after));
    ASSERT_TRUE(CFile::GetStatus(u"\\Nand\\t.txt", st));
    EXPECT_EQ(st.m_attribute, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(st.m_mtime, 1700000000);
    EXPECT_FALSE(CFile::SetStatus(u"\\Nand\\none.txt", st));
}

// Times and attributes in one call, on files that open for writing and on those that do not: the
// attribute asked for is what the file has afterwards, and the time is set wherever the file can
// be opened for it.
TEST_F(CFileTest, SetStatusTimesAndAttributesTogether) {
    constexpr std::time_t kBefore = 1600000000, kAsked = 1700000000;
    enum class Start { Writable, ReadOnly, HeldDenyingWrite, Folder, AttributesFail };
    // A starting state, the attribute asked for, and the result, time and attribute expected
    // afterwards. The two parts can succeed apart: a file held against writing keeps its old time
    // but still becomes read-only, and a failed attribute change comes after the time is already
    // set. Both return FALSE.
    struct Row {
        const char* what;
        Start start;
        BYTE wanted;
        BOOL ok;
        std::time_t mtime;
        BYTE attribute;
    } rows[] = {
        {"writable, attributes kept", Start::Writable, FILE_ATTRIBUTE_ARCHIVE, TRUE, kAsked,
         FILE_ATTRIBUTE_ARCHIVE},
        {"writable, made read-only", Start::Writable, FILE_ATTRIBUTE_READONLY, TRUE, kAsked,
         FILE_ATTRIBUTE_READONLY},
        {"read-only, made writable", Start::ReadOnly, FILE_ATTRIBUTE_ARCHIVE, TRUE, kAsked,
         FILE_ATTRIBUTE_ARCHIVE},
        {"held open denying writes", Start::HeldDenyingWrite, FILE_ATTRIBUTE_READONLY, FALSE, kBefore,
         FILE_ATTRIBUTE_READONLY},
        {"a folder", Start::Folder, FILE_ATTRIBUTE_DIRECTORY, FALSE, kBefore, FILE_ATTRIBUTE_DIRECTORY},
        {"the card fails the attribute change", Start::AttributesFail, FILE_ATTRIBUTE_READONLY, FALSE, kAsked,
         FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path host = dir.Path() / "nand/s";
        // The previous row may have left a folder or a file with other permissions under this
        // name.
        fs::remove_all(host);
        if (r.start == Start::Folder) {
            fs::create_directory(host);
        } else {
            Put("nand/s", "abc");
        }
        // Has to follow Put, since writing the file would move its time again.
        fs::last_write_time(
            host, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(kBefore)));
        if (r.start == Start::ReadOnly) {
            fs::permissions(host, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
        CFile held;
        if (r.start == Start::HeldDenyingWrite) {
            // Shares reading but not writing, so SetStatus cannot get the write access that
            // setting the times needs.
            ASSERT_TRUE(held.Open(u"\\Nand\\s", CFile::modeRead | CFile::shareDenyWrite));
        }
        CFileStatus st;
        ASSERT_TRUE(CFile::GetStatus(u"\\Nand\\s", st));
        st.m_mtime = kAsked;
        st.m_atime = 0;
        st.m_ctime = 0;
        st.m_attribute = r.wanted;
        if (r.start == Start::AttributesFail) {
            session->Fs().SetObserver(std::make_shared<qxtest::FailingFileCalls>(FileOp::SetAttributes));
        }
        EXPECT_EQ(CFile::SetStatus(u"\\Nand\\s", st), r.ok);
        // Removed before the status is read back, so that the checks below see the file without
        // the observer.
        session->Fs().SetObserver(nullptr);
        held.Close();
        CFileStatus after;
        ASSERT_TRUE(CFile::GetStatus(u"\\Nand\\s", after));
        EXPECT_EQ(after.m_mtime, r.mtime);
        EXPECT_EQ(after.m_attribute, r.attribute);
        if (r.start != Start::Folder) {
            // Changing times and attributes must leave the bytes as they were, also where the call
            // failed.
            EXPECT_EQ(Get("nand/s"), "abc");
        }
        fs::permissions(host, fs::perms::owner_write, fs::perm_options::add);
    }
}

} // namespace

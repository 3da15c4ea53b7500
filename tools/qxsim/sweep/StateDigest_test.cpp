/*
 * Keeps a digest up to date through a list of operations and holds it against a digest read afresh
 * from the same small device folder, so that any drift between the two shows at once. One fixture
 * lays out that folder, and each test changes it on disk first and only then asks for a digest.
 * The last test saves what an operation names, tears it, restores it and expects the old digest,
 * and the old modification time where the file was there before.
 */
#include "tools/qxsim/sweep/StateDigest.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace qxsim::sweep {
namespace {

namespace fs = std::filesystem;
using sim::OpKind;

// Overwrites `bytes` at `offset` and leaves the rest of an existing file as it is. An offset past
// the end makes the file longer.
void Put(const fs::path& file, const std::string& bytes, uint64_t offset = 0) {
    // Opening for reading and writing keeps the contents but fails when there is no file. Writing
    // alone creates the file but would cut an existing one to nothing, so it comes second.
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) {
        f.open(file, std::ios::binary | std::ios::out);
    }
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A device folder in small: a sparse NAND image of 1 MiB, the MCU image, the stores and a card.
class StateDigestTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Dir() / "nand" / "DIC");
        fs::create_directories(Dir() / "nand2");
        fs::create_directories(Dir() / "card");
        // The comma makes the file before `resize_file`, which needs it to exist. Growing it to 1
        // MiB gives 16 chunks of 64 KiB, of which only the first holds anything but zeros so far.
        fs::resize_file((Put(Dir() / "nand.img", "boot"), Dir() / "nand.img"), 1 << 20);
        // Sector 300 starts at byte 153600, which lies in chunk 2 (131072 to 196607).
        Put(Dir() / "nand.img", "os image", 300 * 512);
        Put(Dir() / "mcu.bin", std::string(256, '\xFF'));
        Put(Dir() / "registry", "[HKLM]\n");
        Put(Dir() / "nand" / "version.txt", "1.00000");
        Put(Dir() / "nand" / "DIC" / "EIWA.DIC", "words");
        Put(Dir() / "card" / "TM5_d.dat", "package");
    }
    const fs::path& Dir() const { return m_temp.Path(); }
    // The digest of the folder read afresh.
    std::string Fresh() const {
        // A new object each time, so nothing remembered from an earlier read can hide a change.
        StateDigest d;
        std::string error;
        EXPECT_TRUE(d.Load(Dir(), &error)) << error;
        return d.Digest();
    }

    qxtest::TempDir m_temp{"qxstate"};
};

// After each operation the digest that followed it is the one a fresh read of the folder gives,
// and every change is another state.
TEST_F(StateDigestTest, FollowsEachOperationAsAFreshReadSeesIt) {
    struct Row {
        sim::Operation op;
        std::function<void(const fs::path&)> change;
    };
    // The rows build on each other: the copy made by row 4 is deleted by row 7, and version.txt is
    // written before row 6 takes its write permission away. A row may change less than its
    // operation names: row 0 names sectors 130 to 132 and writes three bytes at 131. Row 1 starts
    // at byte 65024 and ends at 66047, on both sides of the chunk border at 65536.
    const Row rows[] = {
        {{0, OpKind::NandWrite, "sectors 130+3", 1536},
         [](const fs::path& d) { Put(d / "nand.img", "new", 131 * 512); }},
        // Across two chunks of the image.
        {{1, OpKind::NandWrite, "sectors 127+2", 1024},
         [](const fs::path& d) { Put(d / "nand.img", std::string(1024, 'x'), 127 * 512); }},
        {{2, OpKind::McuWrite, "mcu 0x03 @0x40", 64},
         [](const fs::path& d) { Put(d / "mcu.bin", "fw", 0x40); }},
        {{3, OpKind::FileWrite, "nand/version.txt", 7},
         [](const fs::path& d) { Put(d / "nand/version.txt", "1.05000"); }},
        {{4, OpKind::FileCopy, "nand/version.txt -> nand/version_.tmp", 7},
         [](const fs::path& d) { fs::copy_file(d / "nand/version.txt", d / "nand/version_.tmp"); }},
        {{5, OpKind::FileMove, "nand/DIC -> nand/DIC2", 0},
         [](const fs::path& d) { fs::rename(d / "nand/DIC", d / "nand/DIC2"); }},
        {{6, OpKind::FileAttributes, "nand/version.txt", 0},
         [](const fs::path& d) {
             // The bytes stay the same here, so only the read-only bit can make the digest differ.
             fs::permissions(d / "nand/version.txt", fs::perms::owner_write, fs::perm_options::remove);
         }},
        {{7, OpKind::FileDelete, "nand/version_.tmp", 0},
         [](const fs::path& d) { fs::remove(d / "nand/version_.tmp"); }},
        {{8, OpKind::DirCreate, "nand2/new", 0},
         [](const fs::path& d) { fs::create_directory(d / "nand2/new"); }},
    };
    StateDigest tracked;
    std::string error;
    ASSERT_TRUE(tracked.Load(Dir(), &error)) << error;
    std::string before = tracked.Digest();
    ASSERT_EQ(before, Fresh());
    for (const Row& r : rows) {
        // The folder must change before `Changed` is called, since that call reads the new
        // contents from disk.
        r.change(Dir());
        ASSERT_TRUE(tracked.Changed(r.op, &error)) << error;
        const std::string now = tracked.Digest();
        EXPECT_EQ(now, Fresh()) << r.op.target;
        // Compared with the state just before, not with all the earlier ones.
        EXPECT_NE(now, before) << r.op.target;
        before = now;
    }
}

// What the device does not start from is left out; what it does, and changes without an
// operation (the registry), is not; the same bytes written again are the same state.
TEST_F(StateDigestTest, IsTheSameStateOnlyForTheSameDevice) {
    StateDigest tracked;
    std::string error;
    ASSERT_TRUE(tracked.Load(Dir(), &error)) << error;
    const std::string start = tracked.Digest();
    Put(Dir() / "card" / "TM5_d.dat", "another package");
    EXPECT_EQ(Fresh(), start) << "the card is not the device's state";
    // These are the bytes `SetUp` put there, so reading the chunk again must give the same hash.
    Put(Dir() / "nand.img", "os image", 300 * 512);
    ASSERT_TRUE(tracked.Changed({0, OpKind::NandWrite, "sectors 300+1", 512}, &error));
    EXPECT_EQ(tracked.Digest(), start) << "the same sector written again";
    // A worker's kept image holds zeros where the state's image has holes.
    Put(Dir() / "nand.img", std::string(256 << 10, '\0'), 512 << 10);
    // The zeros cover bytes 524288 to 786431, chunks 8 to 11. Only how the image is stored may
    // differ, not what is read from it.
    EXPECT_EQ(Fresh(), start) << "zeros where the image had a hole";
    Put(Dir() / "registry", "[HKLM]\n\"DLL\"=sz:\"NandDicW.DLL\"\n");
    // No call to `Changed` comes before this one: `Digest` itself has to notice the registry.
    const std::string registry = tracked.Digest();
    EXPECT_NE(registry, start) << "a registry change comes without an operation";
    Put(Dir() / "mcu.bin", "\x01", 200);
    EXPECT_NE(tracked.Digest(), registry) << "so does one of the MCU's state (a check that ends)";
    EXPECT_EQ(tracked.Digest(), Fresh());
}

// A torn operation is put back as it was: its bytes, and a file's attributes and times, or no file.
TEST_F(StateDigestTest, PutsBackWhatATornOperationChanged) {
    struct Row {
        sim::Operation op;
        fs::path file;
        std::function<void(const fs::path&)> tear;
    };
    // The tears stop short of the whole operation or write over old data: row 0 names sectors 299
    // to 302 but changes only 299 and 300, the second of which holds "os image". Row 3 cuts down a
    // file that exists, while row 4 makes a new one, which restoring has to remove.
    const Row rows[] = {
        {{0, OpKind::NandWrite, "sectors 299+4", 2048},
         "nand.img",
         [](const fs::path& d) { Put(d / "nand.img", std::string(1024, 'n'), 299 * 512); }},
        {{1, OpKind::McuWrite, "mcu 0x03 @0x80", 64},
         "mcu.bin",
         [](const fs::path& d) { Put(d / "mcu.bin", "half", 0x80); }},
        {{2, OpKind::FileWrite, "nand/version.txt", 9},
         "nand/version.txt",
         [](const fs::path& d) { Put(d / "nand/version.txt", "1.0500000", 0); }},
        {{3, OpKind::FileCopy, "nand/version.txt -> nand/DIC/EIWA.DIC", 7},
         "nand/DIC/EIWA.DIC",
         [](const fs::path& d) { std::ofstream(d / "nand/DIC/EIWA.DIC", std::ios::trunc) << "1.0"; }},
        {{4, OpKind::FileCopy, "nand/version.txt -> nand/version_.tmp", 7},
         "nand/version_.tmp",
         [](const fs::path& d) { std::ofstream(d / "nand/version_.tmp") << "1.0"; }},
    };
    StateDigest tracked;
    std::string error;
    ASSERT_TRUE(tracked.Load(Dir(), &error)) << error;
    // `tracked` is loaded once and never told of the tears, because each row must leave the folder
    // as it found it.
    for (const Row& r : rows) {
        const std::string before = Fresh();
        struct stat was {};
        const bool existed = ::stat((Dir() / r.file).c_str(), &was) == 0;
        // Saving has to come before the tear, while the old bytes and times are still there to
        // keep.
        std::optional<StateDigest::Saved> saved = tracked.Save(r.op, &error);
        ASSERT_TRUE(saved) << error;
        r.tear(Dir());
        // Shows that the tear really changed the state; without it, a restore that did nothing
        // could pass.
        ASSERT_NE(Fresh(), before) << r.op.target;
        ASSERT_TRUE(StateDigest::Restore(*saved, &error)) << error;
        EXPECT_EQ(Fresh(), before) << r.op.target;
        struct stat now {};
        ASSERT_EQ(::stat((Dir() / r.file).c_str(), &now) == 0, existed) << r.op.target;
        // The times are not part of the digest, so equal digests would not show that they came
        // back.
        if (existed) {
            EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec) << r.op.target;
            EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec) << r.op.target;
        }
    }
    EXPECT_FALSE(tracked.Save({5, OpKind::FileTruncate, "nand/version.txt", 3}, &error))
        << "only what a tear can change is kept";
}

} // namespace
} // namespace qxsim::sweep

/*
 * Runs CopyDeviceFolder and RefreshDeviceFolder on real files and compares source and target
 * through the file system: bytes, inodes, link texts, modes and allocated blocks. The fixture
 * gives each test a source skeleton, From(), and an empty target, To(), under one temporary
 * folder, which keeps both on one file system as hard links need. The refresh test takes a folder
 * made by CopyDeviceFolder as its measure, so its result means something only while the copy tests
 * pass. Holes, FIFOs and inode numbers are handled with POSIX calls.
 */
#include "DryBoot.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sizes the buffer from file_size and reads once. A missing file makes file_size throw, which
// gtest reports as a failure of the test; an empty file gives an empty vector.
std::vector<uint8_t> Contents(const fs::path& file) {
    std::vector<uint8_t> bytes(static_cast<size_t>(fs::file_size(file)));
    std::ifstream(file, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// pwrite takes its own offset, and writing past the end of a file extends it without filling the
// gap, which is how the tests get their holes. ASSERT_EQ needs a function returning void and
// leaves only this helper: the calling test goes on after a short write, marked as failed.
void WriteAt(int fd, off_t offset, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
}

class CopyDeviceFolderTest : public ::testing::Test {
protected:
    // CopyDeviceFolder wants a target that exists and is empty, so To() is made here. The source's
    // folders are made too, so that the tests can open files in them directly.
    void SetUp() override {
        fs::create_directories(From() / "card" / "private");
        fs::create_directories(From() / "nand" / "DIC");
        fs::create_directories(To());
    }
    fs::path From() const { return m_temp.Path() / "from"; }
    fs::path To() const { return m_temp.Path() / "to"; }

    qxtest::TempDir m_temp{"copy-test"};
};

// A NAND image of mostly unwritten sectors: data at its start, in its middle (not on a 64 KB block),
// a written block of zeros and data in its last bytes, with holes between.
TEST_F(CopyDeviceFolderTest, ASparseImageReadsTheSameAndStaysSparse) {
    const fs::path image = From() / "nand.img";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    constexpr off_t kSize = 64 << 20;
    WriteAt(fd, 0, std::vector<uint8_t>(4096, 0x5A));
    // The data starts 1000 bytes into a 64 KB block and ends 71000 bytes from that block's start,
    // so it crosses into the next one (65536). A copy that works in whole blocks must get both
    // partly filled blocks right.
    WriteAt(fd, 20 * 1024 * 1024 + 1000, std::vector<uint8_t>(70000, 0xA5));
    WriteAt(fd, 40 << 20, std::vector<uint8_t>(1 << 16, 0));
    // The file's size comes from this write alone: three bytes ending exactly at 64 MB. A copy
    // that drops or rounds the tail fails the size check as well as the byte check.
    WriteAt(fd, kSize - 3, {1, 2, 3});
    ::close(fd);
    {
        std::ofstream(From() / "nand" / "DIC" / "EIWA.DIC") << "dictionary";
        std::ofstream(From() / "card" / "private" / "pkg.dat") << "package";
        // Opened and closed with nothing written: an empty file must still appear in the copy.
        std::ofstream(From() / "mcu.bin");
    }

    std::string error;
    ASSERT_TRUE(qxsim::CopyDeviceFolder(From(), To(), qxsim::CardCopy::Copy, &error)) << error;
    EXPECT_EQ(Contents(To() / "nand.img"), Contents(image));
    EXPECT_EQ(fs::file_size(To() / "nand.img"), static_cast<uintmax_t>(kSize));
    struct stat st {};
    // st_blocks counts units of 512 bytes whatever the file system's own block size is. This is
    // the check that fails when holes are written out as zeros, since the bytes would still
    // compare equal.
    ASSERT_EQ(::stat((To() / "nand.img").c_str(), &st), 0);
    // The data written: a few hundred kilobytes at most, where the image is 64 MB.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20);
    EXPECT_EQ(Contents(To() / "nand" / "DIC" / "EIWA.DIC"), Contents(From() / "nand" / "DIC" / "EIWA.DIC"));
    EXPECT_EQ(Contents(To() / "card" / "private" / "pkg.dat"),
              Contents(From() / "card" / "private" / "pkg.dat"));
    EXPECT_TRUE(fs::exists(To() / "mcu.bin"));
    EXPECT_EQ(fs::file_size(To() / "mcu.bin"), 0u);
}

// The card holds a file, so there is something to leave out. nand/DIC is empty here, so the test
// also shows that folders without files are copied.
TEST_F(CopyDeviceFolderTest, WithoutTheCardTheCardIsLeftOut) {
    std::ofstream(From() / "card" / "private" / "pkg.dat") << "package";
    std::string error;
    ASSERT_TRUE(qxsim::CopyDeviceFolder(From(), To(), qxsim::CardCopy::Leave, &error)) << error;
    EXPECT_TRUE(fs::exists(To() / "nand" / "DIC"));
    EXPECT_FALSE(fs::exists(To() / "card"));
}

// The sweep's copies: the card's files are the state's own (one inode, no bytes copied); every
// other file is a copy of its own, which a case may write without touching the state.
TEST_F(CopyDeviceFolderTest, LinkedCardFilesAreTheSourcesAndEverythingElseIsACopy) {
    std::ofstream(From() / "card" / "private" / "pkg.dat") << "package";
    std::ofstream(From() / "nand" / "DIC" / "EIWA.DIC") << "dictionary";
    std::string error;
    ASSERT_TRUE(qxsim::CopyDeviceFolder(From(), To(), qxsim::CardCopy::Link, &error)) << error;
    // equivalent compares device and inode, so a copy with the same bytes would not pass.
    EXPECT_TRUE(
        fs::equivalent(To() / "card" / "private" / "pkg.dat", From() / "card" / "private" / "pkg.dat"));
    // Only the card's files are shared; its folders are new ones. That is why a file added to the
    // copy's card further down does not appear in the source.
    EXPECT_FALSE(fs::equivalent(To() / "card" / "private", From() / "card" / "private"));
    // An ASSERT because of the write that follows: opening with ofstream empties the existing
    // inode and writes into it, so if the file were linked, the source would be changed too.
    ASSERT_FALSE(fs::equivalent(To() / "nand" / "DIC" / "EIWA.DIC", From() / "nand" / "DIC" / "EIWA.DIC"));
    std::ofstream(To() / "nand" / "DIC" / "EIWA.DIC") << "written by a case";
    std::ofstream(To() / "card" / "private" / "new.dat") << "a case's own file";
    const std::vector<uint8_t> kept = Contents(From() / "nand" / "DIC" / "EIWA.DIC");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "dictionary");
    EXPECT_FALSE(fs::exists(From() / "card" / "private" / "new.dat"));
}

// What a device sees through the copy of a folder with links and special files: each link leads
// where it leads in the folder (a whole path into the folder leads into the copy), a loop stays a
// loop, a FIFO or socket becomes a FIFO, and a hardware file that is a link is copied as its bytes.
TEST_F(CopyDeviceFolderTest, LinksAndSpecialFilesAreMadeAgainAsTheDeviceSeesThem) {
    std::ofstream(From() / "card" / "private" / "pkg.dat") << "package";
    std::ofstream(m_temp.Path() / "image") << "the image";
    fs::create_symlink(m_temp.Path() / "image", From() / "nand.img");
    fs::create_symlink("pkg.dat", From() / "card" / "private" / "relative.dat");
    fs::create_symlink(fs::absolute(From() / "card" / "private" / "pkg.dat"),
                       From() / "card" / "private" / "whole.dat");
    fs::create_symlink(m_temp.Path() / "image", From() / "card" / "private" / "out.dat");
    // a leads to b and b to a, so neither can be opened or resolved. A copy has to remake the link
    // text without following it.
    fs::create_symlink("b", From() / "nand" / "a");
    fs::create_symlink("a", From() / "nand" / "b");
    // nand/DIC/up leads back to nand, so a walk that followed folder links would never end.
    fs::create_directory_symlink("..", From() / "nand" / "DIC" / "up");
    // Opening a FIFO for reading waits for a writer, so a copy that treated it as a regular file
    // would hang here.
    ASSERT_EQ(::mkfifo((From() / "card" / "private" / "pipe.dat").c_str(), 0600), 0);

    std::string error;
    ASSERT_TRUE(qxsim::CopyDeviceFolder(From(), To(), qxsim::CardCopy::Copy, &error)) << error;
    // The hardware file is the exception among the links: it must be a file of its own, or writes
    // to the copy's image would reach the file the source's link names.
    EXPECT_FALSE(fs::is_symlink(To() / "nand.img"));
    const std::vector<uint8_t> image = Contents(To() / "nand.img");
    EXPECT_EQ(std::string(image.begin(), image.end()), "the image");
    EXPECT_EQ(fs::read_symlink(To() / "card" / "private" / "relative.dat"), "pkg.dat");
    EXPECT_EQ(fs::read_symlink(To() / "card" / "private" / "whole.dat"),
              To() / "card" / "private" / "pkg.dat");
    EXPECT_EQ(fs::read_symlink(To() / "card" / "private" / "out.dat"), m_temp.Path() / "image");
    // read_symlink gives the stored text without following it, the only way to check a link that
    // is part of a loop.
    EXPECT_EQ(fs::read_symlink(To() / "nand" / "a"), "b");
    EXPECT_EQ(fs::read_symlink(To() / "nand" / "DIC" / "up"), "..");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(To() / "card" / "private" / "pipe.dat")));
    EXPECT_EQ(fs::symlink_status(To() / "card" / "private" / "pipe.dat").permissions(),
              static_cast<fs::perms>(0600));
}

// Every folder and file below `dir`, by its path relative to `dir`: a file with its mode and bytes.
std::map<std::string, std::string> Listing(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).generic_string();
        // Must come before is_directory, which follows a link and would list a link to a folder as
        // "folder".
        if (e.is_symlink()) {
            out[rel] = "link";
        } else if (e.is_directory()) {
            out[rel] = "folder";
        } else {
            const std::vector<uint8_t> bytes = Contents(e.path());
            out[rel] = std::to_string(static_cast<unsigned>(fs::status(e.path()).permissions())) + ":" +
                       std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
    }
    return out;
}

// A sweep worker's folder after a case: whatever the case left there, the refreshed folder shows
// what a fresh copy shows, and the NAND image is the same file, rewritten in place.
TEST_F(CopyDeviceFolderTest, ARefreshedFolderShowsWhatAFreshCopyShows) {
    constexpr off_t kSize = 8 << 20;
    const fs::path image = From() / "nand.img";
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        WriteAt(fd, 0, std::vector<uint8_t>(8192, 0x5A));
        WriteAt(fd, (4 << 20) + 100, std::vector<uint8_t>(5000, 0xA5));
        WriteAt(fd, kSize - 3, {1, 2, 3});
        ::close(fd);
        std::ofstream(From() / "nand" / "DIC" / "EIWA.DIC") << "dictionary";
        std::ofstream(From() / "card" / "private" / "pkg.dat") << "package";
        std::ofstream(From() / "mcu.bin") << "firmware";
    }
    // The measure for every row, made once. It and To() share the card's files with the source, so
    // a row must not write into pkg.dat: the change would show in all three folders, and the
    // comparison would still pass.
    const fs::path fresh = m_temp.Path() / "fresh";
    fs::create_directories(fresh);
    std::string error;
    ASSERT_TRUE(qxsim::CopyDeviceFolder(From(), fresh, qxsim::CardCopy::Link, &error)) << error;

    struct Row {
        const char* left;
        std::function<void(const fs::path&)> change;
        bool sameImage; // the image is kept and rewritten in place
    };
    // Opens without O_TRUNC, so only the given bytes change. The inner function holds its own copy
    // of the bytes because it runs long after writeImage has returned.
    auto writeImage = [](off_t at, std::vector<uint8_t> bytes) {
        return [at, bytes](const fs::path& to) {
            const int fd = ::open((to / "nand.img").c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            WriteAt(fd, at, bytes);
            ::close(fd);
        };
    };
    // The source's image has data at 0 to 8191, 5000 bytes from 4 MB + 100 and its last three
    // bytes. The 9000 bytes at 2 MB therefore lie in a hole and must read zero again; the byte at
    // kSize + 5000 makes the file 5001 bytes too long; the cut at 3 MB loses both later pieces of
    // data. The read-only row needs the image to become writable and then to show the source's
    // mode, since the listing includes it.
    const Row rows[] = {
        {"nothing", [](const fs::path&) {}, true},
        {"a written page of data", writeImage(4096, std::vector<uint8_t>(100, 0x11)), true},
        {"data where the image has a hole", writeImage(2 << 20, std::vector<uint8_t>(9000, 0x22)), true},
        {"one byte changed in the last page", writeImage(kSize - 1, {9}), true},
        {"the image grown", writeImage(kSize + 5000, {7}), true},
        {"the image cut short", [](const fs::path& to) { fs::resize_file(to / "nand.img", 3 << 20); }, true},
        {"the image read-only",
         [](const fs::path& to) { fs::permissions(to / "nand.img", fs::perms::owner_read); }, true},
        {"files changed, added and removed",
         [](const fs::path& to) {
             std::ofstream(to / "nand" / "DIC" / "EIWA.DIC") << "half a dictio";
             std::ofstream(to / "nand" / "DIC" / "NEW.DIC") << "new";
             fs::create_directories(to / "nand2" / "Settings");
             fs::remove(to / "mcu.bin");
         },
         true},
        {"the card pulled", [](const fs::path& to) { fs::remove_all(to / "card"); }, true},
        {"no image", [](const fs::path& to) { fs::remove(to / "nand.img"); }, false},
        {"an image that is a link to another file",
         [this](const fs::path& to) {
             std::ofstream(m_temp.Path() / "other") << "not the image";
             fs::remove(to / "nand.img");
             fs::create_symlink(m_temp.Path() / "other", to / "nand.img");
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.left);
        // Each row starts with no target folder at all, so the first refresh also shows that
        // RefreshDeviceFolder makes the folder itself.
        fs::remove_all(To());
        ASSERT_TRUE(qxsim::RefreshDeviceFolder(From(), To(), qxsim::CardCopy::Link, &error)) << error;
        row.change(To());
        // lstat looks at the link and not at the file it names. In the row without an image the
        // call fails and leaves zeros, which are not read because sameImage is false there.
        struct stat before {};
        ::lstat((To() / "nand.img").c_str(), &before);
        ASSERT_TRUE(qxsim::RefreshDeviceFolder(From(), To(), qxsim::CardCopy::Link, &error)) << error;
        EXPECT_EQ(Listing(To()), Listing(fresh));
        struct stat after {};
        ASSERT_EQ(::lstat((To() / "nand.img").c_str(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        // Nothing is checked for the other rows: a file system may give a new file the inode
        // number of the one just removed, so a differing number cannot be expected.
        if (row.sameImage) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        EXPECT_TRUE(
            fs::equivalent(To() / "card" / "private" / "pkg.dat", From() / "card" / "private" / "pkg.dat"));
    }
    // "other" is made by the last row, so this depends on that row having run.
    const std::vector<uint8_t> other = Contents(m_temp.Path() / "other");
    EXPECT_EQ(std::string(other.begin(), other.end()), "not the image") << "no write through a link";
}

} // namespace

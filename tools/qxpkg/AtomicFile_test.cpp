// Whole-file writes of the package tool: a package already in place is replaced by a new file,
// never written over, so that a reader, or a copy taken meanwhile, never sees half a package.
#include "tools/qxpkg/AtomicFile.h"

#include "testing/ProgramRun.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <unistd.h>

namespace qxpkg {
namespace {

namespace fs = std::filesystem;

using qxtest::ReadText;

void Put(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class AtomicFile : public ::testing::Test {
protected:
    qxtest::TempDir m_temp{"qxpkg-atomic"};
    const fs::path& m_dir = m_temp.Path();
    const fs::path m_target = m_dir / "m.dat";
    const std::vector<uint8_t> m_bytes = {'n', 'e', 'w'};
};

TEST_F(AtomicFile, ReplacesTheFileRatherThanWritingOverIt) {
    Put(m_target, "old package");
    // A second name of the old file stands for a reader that holds it open.
    fs::create_hard_link(m_target, m_dir / "held.dat");
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(m_target, m_bytes, &error)) << error;
    EXPECT_EQ(ReadText(m_target), "new");
    EXPECT_EQ(ReadText(m_dir / "held.dat"), "old package");
    EXPECT_EQ(Names(m_dir), (std::set<std::string>{"held.dat", "m.dat"}));
}

// Whatever already stands under the first temporary name the write would pick, a link to another
// file included, is neither followed nor written over.
TEST_F(AtomicFile, TakesNoNameThatIsAlreadyThere) {
    Put(m_dir / "other", "kept");
    fs::create_symlink(m_dir / "other", m_dir / (".m.dat." + std::to_string(::getpid()) + "-0"));
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(m_target, m_bytes, &error)) << error;
    EXPECT_EQ(ReadText(m_target), "new");
    EXPECT_FALSE(fs::is_symlink(m_target));
    EXPECT_EQ(ReadText(m_dir / "other"), "kept");
}

// A write that fails part way, as on a full disk, leaves the old package and no part file.
TEST_F(AtomicFile, AFailedWriteLeavesTheOldFileAndNothingElse) {
    Put(m_target, "old package");
    int code = qxtest::RunWithFileSizeLimit(4096, [&] {
        std::string error;
        bool written = WriteFileAtomically(m_target, std::vector<uint8_t>(100000, 0x5A), &error);
        return written ? 0 : error.find("cannot write") != std::string::npos ? 1 : 2;
    });
    EXPECT_EQ(code, 1) << "0: reported as written, 2: another message";
    EXPECT_EQ(ReadText(m_target), "old package");
    EXPECT_EQ(Names(m_dir), (std::set<std::string>{"m.dat"}));
}

} // namespace
} // namespace qxpkg

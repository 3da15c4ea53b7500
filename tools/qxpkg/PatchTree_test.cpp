#include "tools/qxpkg/PatchTree.h"

#include "sim/ImageFormat.h"
#include "testing/TempDir.h"
#include "tools/qxpkg/PackageReport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace qxpkg {
namespace {

namespace fs = std::filesystem;

class PatchTree : public ::testing::Test {
protected:
    void Put(const std::string& path, const std::string& text, int64_t modified = 1700000000) {
        fs::path file = m_dir / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        auto sys = std::chrono::sys_seconds(std::chrono::seconds(modified));
        fs::last_write_time(file, std::chrono::file_clock::from_sys(sys));
    }
    std::optional<Patch> Diff(std::string* error, TreePatchOptions options = {"1.10000", "1.00000"}) {
        return PatchFromTrees(m_dir / "old", m_dir / "new", options, error);
    }

    qxtest::TempDir m_temp{"qxpkg-tree"};
    const fs::path& m_dir = m_temp.Path();
};

TEST_F(PatchTree, EntriesForNewChangedAndRemovedFiles) {
    Put("old/DIC/A.DIC", "aaa");
    Put("old/DIC/B.DIC", "removed");
    Put("old/C.DIC", "a longer text");
    Put("old/SAME.DIC", "same");
    Put("old/D.DIC", "dddd");
    Put("old/case.dic", "case");
    Put("old/version.txt", "1.00000 the installed record");
    Put("old/version_.txt", "a backup left behind");
    Put("new/DIC/A.DIC", "aaaa", 1700000300);
    Put("new/C.DIC", "short", 1700000200);
    Put("new/SAME.DIC", "same", 1800000000);
    Put("new/D.DIC", "eeee", 1700000400);
    Put("new/CASE.DIC", "case");
    Put("new/DIC/SUB/NEW.DIC", "nested", 1700000100);
    Put("new/version.txt", "ignored");
    std::string error;
    auto patch = Diff(&error, {"1.10000", "1.00000", "ABC", "FOLD"});
    ASSERT_TRUE(patch) << error;
    EXPECT_EQ(patch->version, "1.10000");
    EXPECT_EQ(patch->baseVersion, "1.00000");
    EXPECT_EQ(patch->model, "QX-TM5");
    struct Want {
        std::u16string path;
        uint32_t action;
        std::string data;
        int64_t modified;
    } want[] = {
        // Shorter than before: deleted first, as the updater writes over a file without truncating it.
        {u"\\Nand\\C.DIC", kActionDelete, "", 0},
        {u"\\Nand\\C.DIC", kActionWrite, "short", 1700000200},
        // As long as before: written over.
        {u"\\Nand\\D.DIC", kActionWrite, "eeee", 1700000400},
        {u"\\Nand\\DIC\\A.DIC", kActionWrite, "aaaa", 1700000300},
        {u"\\Nand\\DIC\\B.DIC", kActionDelete, "", 0},
        {u"\\Nand\\DIC\\SUB\\NEW.DIC", kActionWrite, "nested", 1700000100},
    };
    ASSERT_EQ(patch->files.size(), std::size(want) + 1);
    for (size_t i = 0; i < std::size(want); ++i) {
        const PatchFile& f = patch->files[i];
        EXPECT_EQ(f.path, want[i].path) << i;
        EXPECT_EQ(f.action, want[i].action) << i;
        EXPECT_EQ(std::string(f.data.begin(), f.data.end()), want[i].data) << i;
        EXPECT_EQ(f.modified, want[i].modified) << i;
    }
    // The patch's own version record comes last, with the newest time of the new tree.
    const PatchFile& version = patch->files.back();
    EXPECT_EQ(version.path, u"\\Nand\\version.txt");
    EXPECT_EQ(version.data, sim::image::BuildVersionRecord("1.10000", "QX-TM5 ", "ABC", "FOLD"));
    EXPECT_EQ(version.modified, 1800000000);

    auto package = BuildDicPackage(std::span(&*patch, 1), &error);
    ASSERT_TRUE(package) << error;
    Inspection inspection = InspectPackage(*package, PackageKind::Dic);
    EXPECT_TRUE(inspection.Sound()) << inspection.problems.front();
    EXPECT_TRUE(inspection.warnings.empty()) << inspection.warnings.front();
}

TEST_F(PatchTree, IdenticalTreesGiveOnlyTheVersionRecord) {
    Put("old/A.DIC", "a");
    Put("new/A.DIC", "a");
    std::string error;
    auto patch = Diff(&error);
    ASSERT_TRUE(patch) << error;
    ASSERT_EQ(patch->files.size(), 1u);
    EXPECT_EQ(patch->files[0].path, kVersionFilePath);
}

// A file of the tree is the device file of its path in the tree, also when it or a folder on its
// way is a link to elsewhere: its contents are what the link leads to.
TEST_F(PatchTree, LinksStandForWhatTheyLeadTo) {
    Put("old/DIC/A.DIC", "old a");
    Put("old/B.DIC", "old b");
    Put("shared/DIC/A.DIC", "new a", 1700000100);
    Put("shared/B.DIC", "new b", 1700000200);
    fs::create_directories(m_dir / "new");
    fs::create_directory_symlink(m_dir / "shared" / "DIC", m_dir / "new" / "DIC");
    fs::create_symlink("../shared/B.DIC", m_dir / "new" / "B.DIC");
    std::string error;
    auto patch = Diff(&error);
    ASSERT_TRUE(patch) << error;
    ASSERT_EQ(patch->files.size(), 3u);
    EXPECT_EQ(patch->files[0].path, u"\\Nand\\B.DIC");
    EXPECT_EQ(patch->files[0].action, kActionWrite);
    EXPECT_EQ(std::string(patch->files[0].data.begin(), patch->files[0].data.end()), "new b");
    EXPECT_EQ(patch->files[0].modified, 1700000200);
    EXPECT_EQ(patch->files[1].path, u"\\Nand\\DIC\\A.DIC");
    EXPECT_EQ(patch->files[1].action, kActionWrite);
    EXPECT_EQ(std::string(patch->files[1].data.begin(), patch->files[1].data.end()), "new a");
    EXPECT_EQ(patch->files[2].path, kVersionFilePath);
}

// A folder link that leads back up the tree ends in an error, not in an endless walk, also when
// no file on the way grows too long a path.
TEST_F(PatchTree, ALinkThatLoopsIsRefused) {
    Put("old/A.DIC", "a");
    fs::create_directories(m_dir / "new" / "EMPTY");
    fs::create_directory_symlink(m_dir / "new", m_dir / "new" / "EMPTY" / "LOOP");
    std::string error;
    EXPECT_FALSE(Diff(&error));
    EXPECT_NE(error.find("/EMPTY/LOOP is not a regular file"), std::string::npos) << error;
}

// The deepest file a device path holds: 126 folders of one letter and a name of one, 259
// characters in all.
TEST_F(PatchTree, TheDeepestFileADevicePathHolds) {
    std::string deep;
    for (int i = 0; i < 126; ++i) {
        deep += "d/";
    }
    Put("old/A.DIC", "a");
    Put("new/A.DIC", "a");
    Put("new/" + deep + "x", "deep");
    std::string error;
    auto patch = Diff(&error);
    ASSERT_TRUE(patch) << error;
    ASSERT_EQ(patch->files.size(), 2u);
    EXPECT_EQ(patch->files[0].path.size(), kMaxPathChars);
}

TEST_F(PatchTree, RefusesTreesTheDeviceCannotHold) {
    struct Case {
        const char* name;
        std::vector<std::string> files; // below the tree folder
        TreePatchOptions options;
        const char* error;
    } cases[] = {
        {"missing old", {"new/A"}, {"1.10000", "1.00000"}, "old does not exist"},
        {"same name",
         {"old/A", "new/a.dic", "new/A.DIC"},
         {"1.10000", "1.00000"},
         "are the same file on the device"},
        {"backslash", {"old/A", "new/a\\b"}, {"1.10000", "1.00000"}, "cannot hold a backslash"},
        {"wildcard", {"old/A", "new/a?b"}, {"1.10000", "1.00000"}, "cannot hold"},
        {"too long",
         {"old/A", "new/" + std::string(120, 'd') + "/" + std::string(140, 'f')},
         {"1.10000", "1.00000"},
         "longer than 259"},
        {"version", {"old/A", "new/A"}, {"1.1", "1.00000"}, "dictionary version '1.1'"},
        {"prefix", {"old/A", "new/A"}, {"1.10000", "1.00000", "PREFIX-LONGER-THAN-16"}, "longer than 16"},
        {"folder", {"old/A", "new/A"}, {"1.10000", "1.00000", "TM5_", "MY FOLDER"}, "package folder"},
    };
    for (const Case& c : cases) {
        fs::remove_all(m_dir / "old");
        fs::remove_all(m_dir / "new");
        for (const std::string& f : c.files) {
            Put(f, "x");
        }
        std::string error;
        EXPECT_FALSE(Diff(&error, c.options)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

} // namespace
} // namespace qxpkg

#include "tools/qxpkg/PatchTree.h"

#include "sim/ImageFormat.h"
#include "testing/TempDir.h"
#include "tools/qxpkg/PackageReport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace qxpkg {
namespace {

namespace fs = std::filesystem;

class PatchTree : public ::testing::Test {
protected:
    // Writes one file below the temporary folder and makes its parent folders. The time is in Unix
    // seconds and set by hand, so the tests can expect exact times in the entries.
    void Put(const std::string& path, const std::string& text, int64_t modified = 1700000000) {
        fs::path file = m_dir / path;
        fs::create_directories(file.parent_path());
        // The unnamed stream closes at the end of this statement, before the time is set; a later
        // flush would move the time again.
        std::ofstream(file, std::ios::binary) << text;
        // The file clock may count from another epoch than Unix time, hence the conversion through
        // sys_seconds.
        auto sys = std::chrono::sys_seconds(std::chrono::seconds(modified));
        fs::last_write_time(file, std::chrono::file_clock::from_sys(sys));
    }
    std::optional<Patch> Diff(std::string* error, TreePatchOptions options = {"1.10000", "1.00000"}) {
        return PatchFromTrees(m_dir / "old", m_dir / "new", options, error);
    }

    qxtest::TempDir m_temp{"qxpkg-tree"};
    // Must stay below m_temp: members are initialized in declaration order, and this one asks
    // m_temp for its path.
    const fs::path& m_dir = m_temp.Path();
};

// C.DIC shrinks from 13 bytes to 5 and needs two entries, D.DIC keeps its 4 bytes and needs one,
// and DIC/A.DIC grows from 3 to 4 and also needs one.
TEST_F(PatchTree, EntriesForNewChangedAndRemovedFiles) {
    Put("old/DIC/A.DIC", "aaa");
    Put("old/DIC/B.DIC", "removed");
    Put("old/C.DIC", "a longer text");
    Put("old/SAME.DIC", "same");
    Put("old/D.DIC", "dddd");
    // Matches new/CASE.DIC, with equal contents: names are paired without regard to case, so
    // neither a delete nor a write may appear.
    Put("old/case.dic", "case");
    Put("old/version.txt", "1.00000 the installed record");
    Put("old/version_.txt", "a backup left behind");
    Put("new/DIC/A.DIC", "aaaa", 1700000300);
    Put("new/C.DIC", "short", 1700000200);
    // Equal contents with a newer time give no entry, yet this time is the newest of the new tree
    // and so becomes that of the version record.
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
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list here.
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
    EXPECT_EQ(error, (m_dir / "new" / "EMPTY" / "LOOP").string() +
                         " is a link that leads back up the tree to " + (m_dir / "new").string());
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
        // The rows share one temporary folder. Without this, the a.dic and A.DIC of one row would
        // still be there to fail the next ones with the wrong message.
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

// Three generations of a tree of 1,200 files in 24 folders, the second and third each differing
// from the one before in every way a patch can (same length, longer, shorter, deleted, new, and
// deleted then written again), chained into one package. `shrinkWritten` also shrinks, in the
// third, files that the first patch writes, which the updater's merge gets wrong.
class ChainedTrees : public PatchTree {
protected:
    static constexpr int kFiles = 1200;
    static std::string Name(int i) {
        char name[32];
        std::snprintf(name, sizeof name, "D%02d/%s%04d.DIC", i % 24, i % 2 == 0 ? "F" : "f", i);
        return name;
    }
    static std::string Text(int i, int generation, size_t length) {
        std::string text(length, ' ');
        uint32_t x = static_cast<uint32_t>(i * 7919 + generation * 104729 + 1);
        for (char& c : text) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>('a' + (x >> 16) % 26);
        }
        return text;
    }
    std::optional<std::vector<uint8_t>> Build(bool shrinkWritten, std::string* error) {
        for (int i = 0; i < kFiles; ++i) {
            const size_t length = 40 + static_cast<size_t>(i % 37);
            const int64_t time = 1700000000 + i;
            Put("old/" + Name(i), Text(i, 0, length), time);
            // The first patch: longer (1 in 5), deleted (1 in 7), changed in place (1 in 11).
            const bool grown = i % 5 == 0;
            const bool gone = !grown && i % 7 == 0;
            const bool changed = !grown && !gone && i % 11 == 0;
            const size_t midLength = grown ? length + 9 : length;
            const int midGeneration = grown || changed ? 1 : 0;
            if (!gone) {
                Put("mid/" + Name(i), Text(i, midGeneration, midLength), time + (midGeneration ? 1000 : 0));
            }
            // The second: changed or written again (1 in 3), shorter where the first wrote nothing
            // (1 in 13), deleted (1 in 17).
            const bool written = grown || changed;
            if (i % 17 == 0 && !gone) {
                continue;
            }
            if (i % 3 == 0) {
                Put("new/" + Name(i), Text(i, 2, midLength), time + 2000);
            } else if (i % 13 == 0 && !written && !gone) {
                Put("new/" + Name(i), Text(i, 0, length - 5), time + 2000);
            } else if (shrinkWritten && grown && i % 4 == 0) {
                Put("new/" + Name(i), Text(i, 2, length), time + 2000);
            } else if (!gone) {
                Put("new/" + Name(i), Text(i, midGeneration, midLength), time + (midGeneration ? 1000 : 0));
            }
        }
        for (int i = 0; i < 30; ++i) {
            Put("new/NEW/N" + std::to_string(i) + ".DIC", Text(i, 3, 100 + static_cast<size_t>(i)),
                1750000000);
        }
        auto first = PatchFromTrees(m_dir / "old", m_dir / "mid", {"1.10000", "1.00000"}, error);
        auto second = first ? PatchFromTrees(m_dir / "mid", m_dir / "new", {"1.20000", "1.10000"}, error)
                            : std::nullopt;
        if (!second) {
            return std::nullopt;
        }
        std::vector<Patch> chain = {*first, *second};
        return BuildDicPackage(chain, error);
    }
    // FNV-1a, 64 bits.
    static uint64_t Digest(std::span<const uint8_t> bytes) {
        uint64_t h = 14695981039346656037ull;
        for (uint8_t b : bytes) {
            h = (h ^ b) * 1099511628211ull;
        }
        return h;
    }
};

// The package of a large chain, and the first file named when the chain is refused, are what the
// builder made when it compared every entry with every other.
TEST_F(ChainedTrees, LargeChainGivesThePackageItAlwaysGave) {
    std::string error;
    auto package = Build(false, &error);
    ASSERT_TRUE(package) << error;
    EXPECT_EQ(package->size(), 1415680u);
    EXPECT_EQ(Digest(*package), 1216596307435716409u);
}

TEST_F(ChainedTrees, LargeChainThatTheUpdaterWouldMergeWronglyNamesItsFirstFile) {
    std::string error;
    EXPECT_FALSE(Build(true, &error));
    EXPECT_EQ(error, "a device at version 1.00000 would find \\Nand\\D04\\F0100.DIC deleted, but the last "
                     "patch it applies leaves it written (the updater merges entries per path and action)");
}

} // namespace
} // namespace qxpkg

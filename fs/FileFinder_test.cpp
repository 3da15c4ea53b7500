/*
 * Runs CFileFinder against a booted session whose volumes are folders in a temporary directory,
 * and checks it from the outside and through its public members. Files are put in place by host
 * path and searched for by device path, so "card/a.dat" is found as "\Storage Card\a.dat". The
 * search tests pin the order of calls: FindFile, then FindNextFile before each read. The last two
 * tests need no files: one converts fixed tick counts, the other fills the current record by hand.
 */
#include "fs/FileFinder.h"

#include "platform/Session.h"
#include "platform/Text.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Makes the volume folders first and then boots the session on them, anew for each test, so files
// and open handles don't carry over from one test to the next.
class FileFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"root", "card", "nand", "nand2", "windows"}) {
            fs::create_directories(dir.Path() / d);
        }
        session = std::make_unique<platform::Session>(platform::BootConfig{dir.Path()});
    }
    // Creates a one-byte file at a host path below the temporary directory, with its parent
    // folders. The content doesn't matter, as the tests look at names and times.
    void Put(const std::string& rel) const {
        fs::path p = dir.Path() / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << "x";
    }

    qxtest::TempDir dir;
    // Declared after dir, so it is destroyed before the folder it was booted on.
    std::unique_ptr<platform::Session> session;
};

// One search from start to end. When found is FALSE, steps is empty and lastPath is just the
// pattern's directory with a backslash, because there is no current name to add.
struct SearchCase {
    const char* name;
    std::vector<std::string> files; // host paths below the device folder
    const char16_t* pattern;
    BOOL found;
    // FindNextFile results in order, with the name current after each; the search ends at FALSE.
    std::vector<std::pair<BOOL, std::u16string>> steps;
    std::u16string lastPath; // GetFilePath after the last step
};

// GoogleTest calls this to print a parameter, so a failure shows the case's name instead of the
// raw bytes of the struct.
void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class FileFinderSearch : public FileFinderTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(FileFinderSearch, WalksTheMatchesWithOneFetchedAhead) {
    const SearchCase& c = GetParam();
    for (const std::string& f : c.files) {
        Put(f);
    }
    CFileFinder finder;
    EXPECT_EQ(finder.FindFile(c.pattern), c.found);
    // For TwoMatches, FindFile has already fetched A.dat. The first step makes it current and
    // fetches B.dat, hence TRUE; the second makes B.dat current and finds no further match, hence
    // FALSE with a valid name.
    for (const auto& [more, name] : c.steps) {
        EXPECT_EQ(finder.FindNextFile(), more) << platform::WideToUtf8(name);
        EXPECT_EQ(finder.GetFileName(), name);
    }
    EXPECT_EQ(finder.GetFilePath(), c.lastPath);
    // A failed search must leave no handle, and FindNextFile must then return FALSE without
    // touching the records.
    if (!c.found) {
        EXPECT_EQ(finder.m_hContext, nullptr);
        EXPECT_EQ(finder.FindNextFile(), FALSE);
    }
}

// Besides the plain walk, the cases pin three rules: the name comes back as stored (M.DAT) even if
// the pattern is written in lower case, a pattern whose only backslash is the first gives a path
// without a doubled one, and a failed search still remembers its directory.
INSTANTIATE_TEST_SUITE_P(Cases, FileFinderSearch,
                         ::testing::Values(SearchCase{"TwoMatches",
                                                      {"card/pkg/A.dat", "card/pkg/B.dat", "card/pkg/c.txt"},
                                                      u"\\Storage Card\\pkg\\*.dat",
                                                      TRUE,
                                                      {{TRUE, u"A.dat"}, {FALSE, u"B.dat"}},
                                                      u"\\Storage Card\\pkg\\B.dat"},
                                           SearchCase{"OneFileNoWildcard",
                                                      {"card/pkg/m.dat"},
                                                      u"\\Storage Card\\pkg\\m.dat",
                                                      TRUE,
                                                      {{FALSE, u"m.dat"}},
                                                      u"\\Storage Card\\pkg\\m.dat"},
                                           SearchCase{"NameAsStored",
                                                      {"card/pkg/M.DAT"},
                                                      u"\\Storage Card\\pkg\\m.dat",
                                                      TRUE,
                                                      {{FALSE, u"M.DAT"}},
                                                      u"\\Storage Card\\pkg\\M.DAT"},
                                           SearchCase{"OnlyBackslashFirst",
                                                      {"root/boot.ini"},
                                                      u"\\boot.ini",
                                                      TRUE,
                                                      {{FALSE, u"boot.ini"}},
                                                      u"\\boot.ini"},
                                           SearchCase{"MissingDirectory",
                                                      {},
                                                      u"\\Storage Card\\nowhere\\*.dat",
                                                      FALSE,
                                                      {},
                                                      u"\\Storage Card\\nowhere\\"},
                                           SearchCase{"NothingMatches",
                                                      {"card/x.txt"},
                                                      u"\\Storage Card\\*.dat",
                                                      FALSE,
                                                      {},
                                                      u"\\Storage Card\\"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileFinderTest, NoPatternListsTheRoot) {
    Put("root/Temp/x");
    CFileFinder finder;
    ASSERT_TRUE(finder.FindFile());
    EXPECT_EQ(finder.m_strRoot, u"\\");
    std::vector<std::u16string> names;
    BOOL more = TRUE;
    // The name is read after the call whatever it returned; testing the result first would drop
    // the last match.
    while (more) {
        more = finder.FindNextFile();
        names.push_back(finder.GetFileName());
    }
    // Looks for each name anywhere in the list, so the test depends neither on the order of the
    // listing nor on what else the root holds. The volumes appear beside Temp, which is an
    // ordinary folder in the root.
    for (const char16_t* n : {u"Nand", u"Nand2", u"Storage Card", u"Temp", u"Windows"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << platform::WideToUtf8(n);
    }
    // The last name collected is still the current match. The root already ends in a backslash, so
    // only one stands before the name.
    EXPECT_EQ(finder.GetFilePath(), u"\\" + names.back());
}

// Counts the session's open handles to show that a search holds exactly one, and that a new
// search, a failed search and the destructor each give it back.
TEST_F(FileFinderTest, NewSearchClosesTheLastOne) {
    Put("card/a.dat");
    // The count is compared with this starting value, so handles the session itself may hold don't
    // matter.
    size_t before = session->Handles().OpenCount();
    {
        CFileFinder finder;
        ASSERT_TRUE(finder.FindFile(u"\\Storage Card\\*.dat"));
        ASSERT_TRUE(finder.FindFile(u"\\Storage Card\\*.dat"));
        EXPECT_EQ(session->Handles().OpenCount(), before + 1);
        // The failed search has to close the earlier one as well and clear its current match, so
        // the name below is empty.
        EXPECT_FALSE(finder.FindFile(u"\\Storage Card\\*.bin"));
        EXPECT_EQ(session->Handles().OpenCount(), before);
        EXPECT_EQ(finder.GetFileName(), u"");
        // Leaves a search open on purpose, so that the end of the scope tests the destructor.
        ASSERT_TRUE(finder.FindFile(u"\\Storage Card\\*.dat"));
    }
    EXPECT_EQ(session->Handles().OpenCount(), before);
}

TEST_F(FileFinderTest, TimesOfTheCurrentMatch) {
    Put("card/a.dat");
    // 2024-02-29 12:34:56 UTC; the device keeps its clock in UTC.
    constexpr std::time_t kWhen = 1709210096;
    // Access time comes first in utimbuf, then modification time. They differ by a minute, so a
    // getter that read the wrong field would fail.
    utimbuf times{kWhen - 60, kWhen};
    ASSERT_EQ(utime((dir.Path() / "card/a.dat").c_str(), &times), 0);

    CFileFinder finder;
    std::time_t t = 123;
    FILETIME ft{};
    EXPECT_FALSE(finder.GetLastWriteTime(t)) << "no current match yet";
    EXPECT_FALSE(finder.GetCreationTime(ft));
    ASSERT_TRUE(finder.FindFile(u"\\Storage Card\\a.dat"));
    EXPECT_FALSE(finder.GetLastWriteTime(t)) << "the first match is current only after FindNextFile";
    finder.FindNextFile();

    ASSERT_TRUE(finder.GetLastWriteTime(t));
    EXPECT_EQ(t, kWhen);
    ASSERT_TRUE(finder.GetLastAccessTime(t));
    EXPECT_EQ(t, kWhen - 60);
    // utime sets no creation time; the test expects the session to report the modification time
    // for it.
    ASSERT_TRUE(finder.GetCreationTime(t));
    EXPECT_EQ(t, kWhen);
    ASSERT_TRUE(finder.GetLastWriteTime(ft));
    uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    // A FILETIME counts 100 ns ticks from 1601, so 10000000 ticks make a second, and 11644473600
    // seconds lie between 1601 and 1970.
    EXPECT_EQ(ticks / 10000000, uint64_t(kWhen) + 11644473600u);
}

// Pins both sides of the 1900 limit: its first second gives -2208988800 (25567 days before 1970),
// while one second earlier gives 0 and still succeeds. A tick count with the top bit set must
// fail.
TEST(FileTimeToCalendarTime, EdgesOfTheCalendar) {
    platform::Session session(platform::BootConfig{});
    struct Case {
        uint64_t ticks;
        BOOL ok;
        std::time_t time;
    } cases[] = {
        {116444736000000000ull, TRUE, 0},                           // 1970-01-01
        {116444736000000000ull + 86400ull * 10000000, TRUE, 86400}, // a day later
        {0, TRUE, 0},                                               // 1601: before 1900
        {94354848000000000ull, TRUE, -2208988800},                  // 1900-01-01
        {94354848000000000ull - 10000000, TRUE, 0},                 // 1899-12-31 23:59:59
        {0x8000000000000000ull, FALSE, 0},                          // out of range
    };
    for (const Case& c : cases) {
        FILETIME ft{static_cast<DWORD>(c.ticks), static_cast<DWORD>(c.ticks >> 32)};
        // No case expects 42, so a conversion that reports success without storing a time is
        // caught.
        std::time_t t = 42;
        EXPECT_EQ(FileTimeToCalendarTime(ft, t), c.ok) << c.ticks;
        if (c.ok) {
            EXPECT_EQ(t, c.time) << c.ticks;
        }
    }
}

// Sets the current record directly, which allows attribute mixes that would be hard to get from
// real files. The cases show that one shared bit is enough for a mask, that an empty mask matches
// nothing, and that IsDots wants both the exact name and the directory bit alone.
TEST(FileFinderRecord, MaskAndDots) {
    struct Case {
        DWORD attributes;
        const char16_t* name;
        DWORD mask;
        BOOL matches;
        BOOL dots;
    } cases[] = {
        {FILE_ATTRIBUTE_DIRECTORY, u".", FILE_ATTRIBUTE_DIRECTORY, TRUE, TRUE},
        {FILE_ATTRIBUTE_DIRECTORY, u"..", FILE_ATTRIBUTE_READONLY, FALSE, TRUE},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, u"..", FILE_ATTRIBUTE_HIDDEN, TRUE, FALSE},
        {FILE_ATTRIBUTE_DIRECTORY, u"...", 0, FALSE, FALSE},
        {FILE_ATTRIBUTE_ARCHIVE, u".", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, TRUE, FALSE},
    };
    for (const Case& c : cases) {
        CFileFinder finder;
        // Before there is a record both answers are FALSE, even for a mask with every bit set.
        EXPECT_FALSE(finder.MatchesMask(0xFFFFFFFF));
        EXPECT_FALSE(finder.IsDots());
        // make_unique zeroes the record, and the copy below relies on that: it copies the name
        // without a terminator, and the zeros after it end the string.
        finder.m_pFoundInfo = std::make_unique<WIN32_FIND_DATAW>();
        finder.m_pFoundInfo->dwFileAttributes = c.attributes;
        std::u16string_view n(c.name);
        std::copy(n.begin(), n.end(), finder.m_pFoundInfo->cFileName);
        EXPECT_EQ(finder.MatchesMask(c.mask), c.matches) << platform::WideToUtf8(n);
        EXPECT_EQ(finder.IsDots(), c.dots) << platform::WideToUtf8(n);
    }
}

} // namespace

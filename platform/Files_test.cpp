/*
 * Runs the platform's Win32-style file calls against a real folder on the host and checks both
 * ends: what a call returns with its last error, and what the host folder holds afterwards. The
 * fixture makes a device folder inside a temporary one, with a subfolder for the device root and
 * for each volume, and boots a Session on it; tests put files there behind the platform's back,
 * call through device paths and look at the host again. The last error is shared state that a
 * later call may change, so it is read right after the call it belongs to. Tests of kept listings
 * and kept folders make a first call, change the host and call again within one session, because
 * only a living session has something kept that could be out of date. Many tests are tables whose
 * rows run under SCOPED_TRACE, so a failure names its row.
 */
#include "platform/Files.h"

#include "platform/Drivers.h"
#include "platform/FolderListings.h"
#include "platform/KeptFolders.h"
#include "platform/Session.h"
#include "platform/Text.h"
#include "testing/FailingFileCalls.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

class FilesTest : public ::testing::Test {
protected:
    // The five folders back "\", "\Storage Card", "\Nand", "\Nand2" and "\Windows". A volume
    // without its host folder counts as not there, so a test that wants one missing removes it
    // again.
    void SetUp() override {
        for (const char* d : {"root", "card", "nand", "nand2", "windows"}) {
            fs::create_directories(Host(d));
        }
        Boot();
    }
    // The old session is destroyed before the new one is constructed. Assigning make_unique
    // straight away would build the second session while the first still lives.
    void Boot() {
        session.reset();
        session = std::make_unique<Session>(BootConfig{Host("")});
    }

    // The device folder is a folder of its own in the temporary one, so that a link may lead
    // out of it ("../../outside" from card/) and still stay in the test's folder.
    fs::path Host(const std::string& rel) const { return dir.Path() / "device" / rel; }
    // A path next to device/, so outside what the device may reach. Tests put the targets of
    // escaping links here and look here for files that must not have been made.
    fs::path Beside(const std::string& rel) const { return dir.Path() / rel; }
    // Writes on the host directly, so the platform gets no word of it from a call of its own.
    // Missing parent folders are made and an existing file is replaced. The stream is a temporary:
    // it is flushed and closed at the end of the statement, before any call that follows.
    void Put(const std::string& rel, const std::string& content) const {
        fs::create_directories(Host(rel).parent_path());
        std::ofstream(Host(rel), std::ios::binary) << content;
    }
    // A missing file gives "" just as an empty one does. Where the difference matters a test asks
    // fs::exists as well.
    std::string Get(const std::string& rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The view need not end in a NUL, so it is copied into a string first; that temporary lives
    // until CreateFileW has returned.
    static HANDLE Open(std::u16string_view name, DWORD access, DWORD share, DWORD disposition) {
        return CreateFileW(std::u16string(name).c_str(), access, share, nullptr, disposition, 0, nullptr);
    }
    // `call` on the file `name` opened for reading and writing; the last error is the call's.
    static bool OnOpenFile(std::u16string_view name, const std::function<BOOL(HANDLE)>& call) {
        // Share mode 0 makes the open exclusive, so `call` must not open the same file again. The
        // handle is checked with EXPECT because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        HANDLE h = Open(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        const BOOL ok = call(h);
        // The error is taken before CloseHandle and put back after it, so the caller sees what
        // `call` left, whatever the close does to the last error.
        const DWORD error = GetLastError();
        CloseHandle(h);
        SetLastError(error);
        return ok != FALSE;
    }
    // The names a search finds, in order; empty with the error in *error when it finds none.
    static std::vector<std::u16string> Names(std::u16string_view pattern, DWORD* error = nullptr) {
        // *error is written only when the search does not start; after a search that found
        // something it keeps its old value.
        std::vector<std::u16string> out;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(std::u16string(pattern).c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) {
            if (error != nullptr) {
                *error = GetLastError();
            }
            return out;
        }
        // FindFirstFileW has already delivered the first entry in `data`, so the body runs once
        // before the first FindNextFileW.
        do {
            out.emplace_back(data.cFileName);
        } while (FindNextFileW(h, &data));
        // The loop ends on any failure of FindNextFileW. This check tells the normal end of the
        // list from a search that broke off, which would otherwise pass as a shorter list.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return out;
    }

    // Declared before `session`, so it is destroyed after it: members go in reverse order, and the
    // session is gone before the folder object it was booted on.
    qxtest::TempDir dir;
    std::unique_ptr<Session> session;
};

std::string U8(std::u16string_view s) {
    return WideToUtf8(s);
}

// Resolve maps a path without needing the last names to exist: "\nand\data\new.txt" gives
// nand/Data/new.txt, with the stored form of the folder that is there and the given form of the
// name that is not.
TEST_F(FilesTest, DevicePathsMapToTheDeviceFolder) {
    Put("card/foo.txt", "x");
    Put("nand/Data/x.bin", "x");
    Put("windows/qx.exe", "x");
    fs::create_directories(Host("root/Temp"));
    // The prefix "\Nand\" has 6 characters, so 254 more make a path of 260, which is accepted, and
    // 255 more make 261, which is refused. A name of 255 bytes would still fit a usual Linux file
    // system, so the refusal comes from the length of the device path.
    std::u16string long260 = u"\\Nand\\" + std::u16string(254, u'a');
    std::u16string long261 = u"\\Nand\\" + std::u16string(255, u'a');
    // Held in a variable of its own because a row keeps only the pointer from c_str(); a temporary
    // string would be gone before the loop reads it.
    std::string long260Host = "nand/" + std::string(254, 'a');
    // A volume name has to match as a whole: "\NandX\y" is no path on \Nand and falls to
    // root/NandX/y. One backslash at the end is accepted, while an empty name, as in "\Nand\\x" or
    // "\Nand\x\\", is refused. The string with the embedded NUL is built with its length, 9, since
    // it would otherwise end at "\Nand\a". The \x1F literal is split because the b after it would
    // be read as another hex digit.
    struct Row {
        std::u16string device;
        const char* host; // nullptr: refused
    } rows[] = {
        {u"\\Storage Card\\foo.txt", "card/foo.txt"},
        {u"\\STORAGE CARD\\Foo.TXT", "card/foo.txt"},
        {u"\\storage card", "card"},
        {u"\\Storage Card\\", "card"},
        {u"\\Nand\\DATA\\X.BIN", "nand/Data/x.bin"},
        {u"\\nand\\data\\new.txt", "nand/Data/new.txt"},
        {u"\\Nand\\new\\deeper.txt", "nand/new/deeper.txt"},
        {u"\\NAND2", "nand2"},
        {u"\\windows\\QX.EXE", "windows/qx.exe"},
        {u"\\Temp\\new.txt", "root/Temp/new.txt"},
        {u"\\NandX\\y", "root/NandX/y"},
        {u"\\", "root"},
        {long260, long260Host.c_str()},
        {long261, nullptr},
        {u"Nand\\x", nullptr},
        {u"", nullptr},
        {u"\\Nand\\..\\registry", nullptr},
        {u"\\..", nullptr},
        {u"\\Nand\\.\\x", nullptr},
        {u"\\Nand\\a/b", nullptr},
        {u"\\Nand/x", nullptr},
        {u"\\Nand\\a:b", nullptr},
        {u"\\Nand\\\\x", nullptr},
        {u"\\Nand\\*.txt", nullptr},
        {std::u16string(u"\\Nand\\a\0b", 9), nullptr},
        {u"\\Nand\\a\x1F"
         u"b",
         nullptr},
        {u"\\Nand\\x\\\\", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(U8(r.device));
        // Asked through Resolve and not through a Win32 call: a call that takes a plain pointer
        // would stop at the embedded NUL and see a valid shorter path.
        std::optional<fs::path> host = session->Fs().Resolve(r.device);
        if (r.host == nullptr) {
            EXPECT_FALSE(host.has_value());
        } else {
            ASSERT_TRUE(host.has_value());
            EXPECT_EQ(*host, Host(r.host));
        }
    }
}

// Lookups ignore case, but the name handed back is the stored one, not the one asked for.
TEST_F(FilesTest, NamesComeBackAsStored) {
    Put("card/foo.txt", "abc");
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"\\STORAGE CARD\\FOO.TXT", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(data.cFileName), u"foo.txt");
    EXPECT_EQ(data.nFileSizeLow, 3u);
    EXPECT_TRUE(FindClose(h));
    EXPECT_EQ(Names(u"\\storage card\\*"), std::vector<std::u16string>{u"foo.txt"});
    // For a volume the stored name is its device name: the host folder is nand2 and the pattern is
    // in lower case, yet the search gives "Nand2".
    EXPECT_EQ(Names(u"\\nand2"), std::vector<std::u16string>{u"Nand2"});
}

// Links are set up in both ways they can lead out, with absolute targets into a second temporary
// folder and with relative targets that climb through "..". Either way the path has to be refused
// by where it ends, not by how the link is written.
TEST_F(FilesTest, LinksOutOfTheDeviceFolderAreRefused) {
    qxtest::TempDir outside;
    std::ofstream(outside.Path() / "secret.txt") << "secret";
    fs::create_directory_symlink(outside.Path(), Host("card/out"));
    fs::create_symlink(outside.Path() / "secret.txt", Host("card/secret.txt"));
    fs::create_symlink(outside.Path() / "planted.txt", Host("card/dangling.txt"));
    fs::create_directory_symlink("../nand", Host("card/tonand"));
    Put("nand/inside.txt", "in");
    // Relative targets that climb out of the device folder, to a folder and to files.
    fs::create_directories(Beside("outside"));
    std::ofstream(Beside("outside/secret.txt")) << "secret";
    fs::create_directory_symlink("../../outside", Host("card/up"));
    fs::create_symlink("../../outside/secret.txt", Host("nand/up.txt"));
    fs::create_symlink("../../outside/planted.txt", Host("nand/new.txt"));
    fs::create_directory_symlink("../../device/nand", Host("card/back")); // out and back in
    fs::create_directory_symlink("..", Host("card/self"));                // the device folder itself
    fs::create_symlink("loop", Host("card/loop"));                        // never ends anywhere

    // The list holds links to folders and files, paths through such links, links whose target does
    // not exist, a link to the device folder itself and one that refers to itself.
    for (std::u16string_view p :
         {u"\\Storage Card\\out", u"\\Storage Card\\out\\secret.txt", u"\\Storage Card\\secret.txt",
          u"\\Storage Card\\dangling.txt", u"\\Storage Card\\up", u"\\Storage Card\\up\\secret.txt",
          u"\\Storage Card\\up\\planted.txt", u"\\Nand\\up.txt", u"\\Nand\\new.txt", u"\\Storage Card\\self",
          u"\\Storage Card\\loop", u"\\Storage Card\\loop\\x"}) {
        SCOPED_TRACE(U8(p));
        EXPECT_FALSE(session->Fs().Resolve(p).has_value());
        EXPECT_EQ(GetFileAttributesW(std::u16string(p).c_str()), INVALID_FILE_ATTRIBUTES);
        // OPEN_ALWAYS makes the file when it is not there, so following dangling.txt, new.txt or
        // up\planted.txt would create planted.txt outside. The checks after the loop look for that
        // file in both outside folders.
        EXPECT_EQ(Open(p, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    }
    EXPECT_FALSE(fs::exists(outside.Path() / "planted.txt"));
    EXPECT_FALSE(fs::exists(Beside("outside/planted.txt")));
    // Refused as well: deleting or removing such a link is not allowed, although that would touch
    // only the link and not its target.
    EXPECT_EQ(DeleteFileW(u"\\Nand\\up.txt"), FALSE);
    EXPECT_EQ(RemoveDirectoryW(u"\\Storage Card\\up"), FALSE);
    EXPECT_EQ(CopyFileW(u"\\Nand\\inside.txt", u"\\Storage Card\\up\\copy.txt", FALSE), FALSE);
    EXPECT_FALSE(fs::exists(Beside("outside/copy.txt")));
    // up.txt and new.txt are in nand/ too, but links that lead out are left out of a listing, so a
    // search does not show names that no call would open.
    EXPECT_EQ(Names(u"\\Nand\\*"), std::vector<std::u16string>{u"inside.txt"});
    // A link that stays inside the device folder works.
    ASSERT_TRUE(session->Fs().Resolve(u"\\Storage Card\\TONAND\\inside.txt").has_value());
    EXPECT_NE(GetFileAttributesW(u"\\Storage Card\\tonand\\inside.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(u"\\Storage Card\\back\\inside.txt"), INVALID_FILE_ATTRIBUTES);
    // The two links that end in nand/ are listed, "back" too, although its target leaves the
    // device folder on the way. "self" is missing: ending at the device folder itself does not
    // count as ending inside it.
    EXPECT_EQ(Names(u"\\Storage Card\\*"), (std::vector<std::u16string>{u"back", u"tonand"}));
}

// A file where a path needs a folder ends the path: every call on a path through it fails with
// ERROR_PATH_NOT_FOUND (which the dictionary updater takes as "make the folders first", where
// ERROR_FILE_NOT_FOUND would mean "the folder is there") and makes nothing.
TEST_F(FilesTest, AFileWhereAFolderShouldBeIsNoFolder) {
    // f.txt lies directly below the volume and g.txt one folder deeper, and the paths name them
    // both as stored and in another case, so the exact lookup and the one that ignores case both
    // meet a file where a folder is needed.
    Put("nand/f.txt", "f");
    Put("nand/Dic/g.txt", "g");
    Put("nand2/src.txt", "s");
    for (std::u16string_view p : {u"\\Nand\\f.txt\\x", u"\\Nand\\F.TXT\\x", u"\\Nand\\f.txt\\x\\y",
                                  u"\\Nand\\Dic\\g.txt\\x", u"\\Nand\\dic\\G.TXT\\x"}) {
        SCOPED_TRACE(U8(p));
        const std::u16string path(p);
        EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
        EXPECT_FALSE(CreateDirectoryW(path.c_str(), nullptr));
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
        EXPECT_FALSE(CopyFileW(u"\\Nand2\\src.txt", path.c_str(), FALSE));
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
        // The source exists in each round, because the failed move of the round before left it in
        // place. The error is therefore about the target path.
        EXPECT_FALSE(MoveFileW(u"\\Nand2\\src.txt", path.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    }
    EXPECT_EQ(Get("nand/f.txt"), "f");
    EXPECT_EQ(Get("nand/Dic/g.txt"), "g");
    EXPECT_EQ(Get("nand2/src.txt"), "s");
}

// Needs a host file system that tells case apart: on one that does not, Dup.txt and dup.txt would
// be one file and the rows could not hold.
TEST_F(FilesTest, ANameStoredInSeveralCaseFormsResolvesToOne) {
    Put("nand/Dup.txt", "upper");
    Put("nand/dup.txt", "lower");
    Put("nand/Sub/a.txt", "upper");
    Put("nand/sub/a.txt", "lower");
    Put("nand/caf\xC3\xA9.txt", "latin");           // U+00E9
    Put("nand/\xEF\xBD\x81.txt", "full width");     // U+FF41
    Put("nand/\xC3\xA9t\xC3\xA9.txt", "not ascii"); // U+00E9 t U+00E9
    // "\Nand\DUP.TXT" equals neither stored form, so byte order decides: 'D' is 0x44 and 'd' is
    // 0x64, and Dup.txt wins over dup.txt. "\Nand\dup.txt" is stored just so and wins at once. The
    // same rule picks folders on the way: SUB leads to Sub, while sub leads to sub. Case is also
    // folded outside ASCII, for U+00C9 and the full-width U+FF21.
    struct Row {
        std::u16string device;
        const char* host;
        const char16_t* name; // as FindFirstFileW gives it; nullptr: not there
    } rows[] = {
        // A name stored as given wins; else the least of the stored forms (byte order).
        {u"\\Nand\\dup.txt", "nand/dup.txt", u"dup.txt"},
        {u"\\Nand\\Dup.txt", "nand/Dup.txt", u"Dup.txt"},
        {u"\\Nand\\DUP.TXT", "nand/Dup.txt", u"Dup.txt"},
        {u"\\Nand\\dUP.txt", "nand/Dup.txt", u"Dup.txt"},
        {u"\\Nand\\sub\\A.TXT", "nand/sub/a.txt", u"a.txt"},
        {u"\\Nand\\SUB\\A.TXT", "nand/Sub/a.txt", u"a.txt"},
        {u"\\Nand\\CAF\u00C9.TXT", "nand/caf\xC3\xA9.txt", u"caf\u00E9.txt"},
        {u"\\Nand\\\uFF21.TXT", "nand/\xEF\xBD\x81.txt", u"\uFF41.txt"},
        {u"\\Nand\\\u00C9T\u00C9.txt", "nand/\xC3\xA9t\xC3\xA9.txt", u"\u00E9t\u00E9.txt"},
        // An ASCII name never matches a stored one with other characters.
        {u"\\Nand\\ete.txt", "nand/ete.txt", nullptr},
        {u"\\Nand\\CAFE.TXT", "nand/CAFE.TXT", nullptr},
        // A new name keeps the form given.
        {u"\\Nand\\New.TXT", "nand/New.TXT", nullptr},
        {u"\\Nand\\SUB\\New\\x.txt", "nand/Sub/New/x.txt", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(U8(r.device));
        std::optional<fs::path> host = session->Fs().Resolve(r.device);
        ASSERT_TRUE(host.has_value());
        EXPECT_EQ(*host, Host(r.host));
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(r.device.c_str(), &data);
        // A name that is not stored still resolves to a host path, the one a new file would get,
        // but a search for it finds nothing.
        if (r.name == nullptr) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            continue;
        }
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(std::u16string(data.cFileName), r.name);
        EXPECT_TRUE(FindClose(h));
    }
}

// A folder or file that became a link leading out between two calls is refused at the next call
// (the link check rests on the host as it is, never on a kept listing), and a folder in its place
// again is reachable again.
TEST_F(FilesTest, ALinkPutInPlaceBetweenTwoCallsIsRefused) {
    // Both places that a followed link could reach hold a real a.txt. A call that went through the
    // link would therefore succeed, and its refusal cannot be mistaken for a missing file.
    fs::create_directories(Beside("outside/sub"));
    std::ofstream(Beside("outside/a.txt")) << "secret";
    std::ofstream(Beside("outside/sub/a.txt")) << "secret";
    Put("nand2/src.txt", "copied");
    // A link's target counts from the folder that holds the link, so the depth sets the number of
    // "..": from nand/ two steps reach the temporary folder, from nand/sub/ three, and for nand
    // itself, which lies in device/, one.
    struct Swap {
        const char* link;   // what becomes a link
        const char* target; // relative to the link's folder
        std::u16string_view device;
    } swaps[] = {
        {"nand/sub", "../../outside", u"\\Nand\\SUB\\a.txt"},
        {"nand/sub/a.txt", "../../../outside/a.txt", u"\\Nand\\sub\\A.TXT"},
        {"nand/sub/a.txt", "../../../outside/planted.txt", u"\\Nand\\Sub\\a.txt"}, // dangling
        {"nand", "../outside", u"\\Nand\\sub\\a.txt"},
    };
    for (const Swap& s : swaps) {
        SCOPED_TRACE(s.link);
        std::u16string device(s.device);
        Put("nand/sub/a.txt", "inside");
        // The path is opened once before the swap, so the session has already followed it as a
        // real folder and file, and whatever it keeps from that dates from before the link.
        HANDLE h = Open(device, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(CloseHandle(h));

        fs::remove_all(Host(s.link));
        fs::create_symlink(s.target, Host(s.link));
        EXPECT_FALSE(session->Fs().Resolve(device).has_value());
        EXPECT_EQ(GetFileAttributesW(device.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(Open(device, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
        // A copy onto the path would overwrite or create the link's target; the contents compared
        // after the loop would show it.
        EXPECT_EQ(CopyFileW(u"\\Nand2\\src.txt", device.c_str(), FALSE), FALSE);

        // fs::remove takes away the link itself and does not follow it. Put then makes the real
        // folders and the file again, and the same session must accept them.
        fs::remove(Host(s.link));
        Put("nand/sub/a.txt", "inside");
        EXPECT_EQ(GetFileAttributesW(device.c_str()), FILE_ATTRIBUTE_ARCHIVE);
        fs::remove_all(Host("nand"));
    }
    for (const char* file : {"outside/a.txt", "outside/sub/a.txt"}) {
        std::ifstream in(Beside(file), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), "secret") << file;
    }
    EXPECT_FALSE(fs::exists(Beside("outside/planted.txt")));
}

// A folder's kept listing serves only while the folder is as it was: a change on the host right
// after a lookup is seen at the next one, which lists the folder anew once and keeps that listing.
TEST_F(FilesTest, AHostChangeAfterALookupIsSeenAtTheNext) {
    // No row stores the name as it is asked for, "dUP.TXT", so the form that sorts first in byte
    // order wins: DUP.txt, then DUp.txt, then Dup.txt, then dup.txt.
    struct Change {
        const char* what;
        std::function<void()> onHost;
        const char16_t* wins; // the stored form that "dUP.TXT" finds after the change
    };
    const Change changes[] = {
        {"a form that sorts first created", [&] { Put("nand/Data/DUp.txt", "new"); }, u"DUp.txt"},
        {"another form deleted", [&] { fs::remove(Host("nand/Data/dup.txt")); }, u"Dup.txt"},
        {"another form renamed to one that sorts first",
         [&] { fs::rename(Host("nand/Data/dup.txt"), Host("nand/Data/DUP.txt")); }, u"DUP.txt"},
        {"the form found renamed away",
         [&] { fs::rename(Host("nand/Data/Dup.txt"), Host("nand/Data/other.txt")); }, u"dup.txt"},
        {"the form found deleted", [&] { fs::remove(Host("nand/Data/Dup.txt")); }, u"dup.txt"},
        {"every form deleted",
         [&] {
             fs::remove(Host("nand/Data/Dup.txt"));
             fs::remove(Host("nand/Data/dup.txt"));
         },
         nullptr},
        {"the folder replaced by another",
         [&] {
             fs::rename(Host("nand/Data"), Host("nand/Old"));
             Put("nand/Data/DUP.txt", "new");
         },
         u"DUP.txt"},
    };
    auto found = [](DWORD* error) -> std::optional<std::u16string> {
        // The last error is read on success too, but the test looks at it only where no entry was
        // found.
        std::optional<WIN32_FIND_DATAW> entry = FindEntry(u"\\Nand\\Data\\dUP.TXT");
        *error = GetLastError();
        return entry ? std::optional<std::u16string>(entry->cFileName) : std::nullopt;
    };
    const detail::FolderListings& listings = session->Fs().Listings();
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Host("nand"));
        Put("nand/Data/Dup.txt", "D");
        Put("nand/Data/dup.txt", "d");
        DWORD error = 0;
        // These lookups put the folder's listing in place before the host changes. The counter is
        // read afterwards, so what they cost does not enter the check.
        EXPECT_EQ(found(&error), u"Dup.txt");
        EXPECT_EQ(found(&error), u"Dup.txt");

        c.onHost();
        // Read after the host change and before the next lookup, so the difference is what that
        // lookup alone had to list.
        uint64_t listed = listings.ListingsMade();
        std::optional<std::u16string> after = found(&error);
        if (c.wins == nullptr) {
            EXPECT_EQ(after, std::nullopt);
            EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
        } else {
            EXPECT_EQ(after, c.wins);
        }
        // Exactly one new listing, also where nand/ changed along with Data, as when the folder is
        // replaced. The repeated lookup below must add none: the new listing has to be kept, not
        // made afresh at each call.
        EXPECT_EQ(listings.ListingsMade(), listed + 1);
        EXPECT_EQ(found(&error), after);
        EXPECT_EQ(listings.ListingsMade(), listed + 1);
    }
}

// A folder that was listed and then became a link leading out, or got a link leading out beside
// it under a form that sorts first, is refused at the next call as any link out is.
TEST_F(FilesTest, AFolderSwappedForALinkAfterItWasListedIsRefused) {
    // The folder outside/ has its own a.txt, so a path that went through the link would find a
    // file there and not fail by chance.
    fs::create_directories(Beside("outside"));
    std::ofstream(Beside("outside/a.txt")) << "secret";
    // In the second swap the real folder Sub stays and a link SUB appears beside it. The path says
    // sUB, which matches both, and SUB sorts first, so the link is what the path leads to. It must
    // be refused then, with no falling back to Sub.
    struct Swap {
        const char* removed; // nullptr: the folder stays
        const char* link;
    } swaps[] = {
        {"nand/Sub", "nand/Sub"},
        {nullptr, "nand/SUB"},
    };
    const std::u16string device = u"\\Nand\\sUB\\A.TXT";
    for (const Swap& s : swaps) {
        SCOPED_TRACE(s.link);
        // remove_all deletes the link that the round before left without following it, so outside/
        // keeps its file.
        fs::remove_all(Host("nand"));
        Put("nand/Sub/a.txt", "inside");
        EXPECT_EQ(GetFileAttributesW(device.c_str()), FILE_ATTRIBUTE_ARCHIVE);
        // Asks for a name that is not there as well, the same one that the create below tries once
        // the link is in place.
        EXPECT_EQ(GetFileAttributesW(u"\\Nand\\sUB\\new.txt"), INVALID_FILE_ATTRIBUTES);

        if (s.removed != nullptr) {
            fs::remove_all(Host(s.removed));
        }
        fs::create_directory_symlink("../../outside", Host(s.link));
        EXPECT_FALSE(session->Fs().Resolve(device).has_value());
        EXPECT_EQ(GetFileAttributesW(device.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(Open(device, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
        EXPECT_EQ(Open(u"\\Nand\\sUB\\new.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
        EXPECT_FALSE(CreateDirectoryW(u"\\Nand\\sUB\\dir", nullptr));
    }
    // The folder's whole content is compared, so a new.txt or a dir made through the link would
    // show here, under whatever name it was stored.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(Beside("outside")), fs::directory_iterator()),
              std::vector<fs::path>{Beside("outside/a.txt")});
    std::ifstream in(Beside("outside/a.txt"), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "secret");
}

// Writing a folder of new files as the dictionary updater does (is it there? create, write, set
// the attributes, read back) lists each new folder once: the platform's own creates join the kept
// listing. A file put there on the host afterwards is still found.
TEST_F(FilesTest, AFolderOfNewFilesIsListedOnce) {
    // The counter is read before the first create, so the listing of \Nand that the first
    // CreateDirectoryW brings about is part of the count checked at the end.
    const detail::FolderListings& listings = session->Fs().Listings();
    uint64_t listed = listings.ListingsMade();
    ASSERT_TRUE(CreateDirectoryW(u"\\Nand\\DIC", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"\\Nand\\DIC\\S007", nullptr));
    std::vector<fs::path> expected;
    // The numbers 700 to 799 all have three digits, so the names F000700.DIC to F000799.DIC come
    // in sorted order and `expected` needs no sort of its own.
    for (int i = 700; i < 800; ++i) {
        std::string name = "F000" + std::to_string(i) + ".DIC";
        // Widening the name character by character is right only because it is plain ASCII.
        std::u16string device = u"\\Nand\\DIC\\S007\\" + std::u16string(name.begin(), name.end());
        SCOPED_TRACE(name);
        EXPECT_EQ(GetFileAttributesW(device.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        HANDLE h = Open(device, GENERIC_WRITE, 0, CREATE_NEW);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        EXPECT_TRUE(WriteFile(h, name.data(), static_cast<DWORD>(name.size()), &put, nullptr));
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_TRUE(SetFileAttributesW(device.c_str(), FILE_ATTRIBUTE_READONLY));
        // Skips the 4 characters "F000" and drops the 4 of ".DIC": F000700.DIC leaves "700", which
        // makes "\nand\dic\s007\f000700.dic". Asking in another case needs the folder's listing,
        // so a file just made that had not joined it would be missed here.
        std::u16string lower =
            u"\\nand\\dic\\s007\\f000" + std::u16string(name.begin() + 4, name.end() - 4) + u".dic";
        EXPECT_EQ(GetFileAttributesW(lower.c_str()), FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(Get("nand/DIC/S007/" + name), name);
        expected.push_back(Host("nand/DIC/S007/" + name));
    }
    // The hundred missing names, creates, attribute changes and lookups in another case share one
    // listing of S007. Listing anew after each create would push the count up by about a hundred.
    EXPECT_EQ(listings.ListingsMade(), listed + 3); // \Nand, \Nand\DIC and \Nand\DIC\S007
    // directory_iterator gives entries in no set order, hence the sort before the comparison.
    std::vector<fs::path> stored(fs::directory_iterator(Host("nand/DIC/S007")), fs::directory_iterator());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);

    // This file does not come through the platform, so the kept listing lacks it; asking in upper
    // case shows that the folder's change is noticed and the listing is not trusted.
    Put("nand/DIC/S007/x.dic", "x");
    EXPECT_EQ(GetFileAttributesW(u"\\Nand\\DIC\\S007\\X.DIC"), FILE_ATTRIBUTE_ARCHIVE);
}

// Every file and folder below `top` with its content (a folder: "/"), and whether it may be written.
std::map<std::string, std::string> Snapshot(const fs::path& top) {
    // Keyed by the path relative to `top`, so two snapshots compare with one ==, which covers
    // names, contents and write permission but not times. A writable f.txt holding "old" gives
    // "old", a read-only one "old (read-only)" and a folder "/".
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(top)) {
        std::string what = e.is_directory() ? "/" : "";
        if (!e.is_directory()) {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            what = s.str();
        }
        const bool writable = (e.status().permissions() & fs::perms::owner_write) != fs::perms::none;
        out[fs::relative(e.path(), top).string()] = what + (writable ? "" : " (read-only)");
    }
    return out;
}

// A call that the card or flash fails says so with its error, whatever it was to change, and the
// device's files stay as they were: the device code takes a call that succeeds at its word.
TEST_F(FilesTest, ACallTheCardFailsChangesNothing) {
    // Closes a handle that was opened against expectation, so one wrong row does not leave a file
    // open that would disturb the rows after it.
    auto opens = [](HANDLE h) {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        return h != INVALID_HANDLE_VALUE;
    };
    auto onFile = [](const std::function<BOOL(HANDLE)>& call) { return OnOpenFile(u"\\Nand\\f.txt", call); };
    char buf[8] = {};
    DWORD n = 0;
    // `op` is the kind of operation made to fail, and `call` reaches it through the public
    // function. Making, emptying, writing and copying a file report ERROR_WRITE_FAULT, reading
    // ERROR_READ_FAULT, and moving, deleting, changing attributes and making or removing a folder
    // ERROR_ACCESS_DENIED. The SetEndOfFile row first moves to position 1, where success would cut
    // "old" to "o" and show in the snapshot.
    struct Row {
        FileOp op;
        std::function<bool()> call;
        DWORD error;
    } rows[] = {
        {FileOp::Create, [&] { return opens(Open(u"\\Nand\\new.txt", GENERIC_WRITE, 0, CREATE_NEW)); },
         ERROR_WRITE_FAULT},
        {FileOp::Create, [&] { return opens(Open(u"\\Nand\\d\\new.txt", GENERIC_WRITE, 0, OPEN_ALWAYS)); },
         ERROR_WRITE_FAULT},
        {FileOp::Truncate, [&] { return opens(Open(u"\\Nand\\f.txt", GENERIC_WRITE, 0, CREATE_ALWAYS)); },
         ERROR_WRITE_FAULT},
        {FileOp::Truncate,
         [&] {
             return onFile([](HANDLE h) {
                 SetFilePointer(h, 1, nullptr, FILE_BEGIN);
                 return SetEndOfFile(h);
             });
         },
         ERROR_WRITE_FAULT},
        {FileOp::Write, [&] { return onFile([&](HANDLE h) { return WriteFile(h, "new", 3, &n, nullptr); }); },
         ERROR_WRITE_FAULT},
        {FileOp::Read, [&] { return onFile([&](HANDLE h) { return ReadFile(h, buf, 3, &n, nullptr); }); },
         ERROR_READ_FAULT},
        {FileOp::Copy, [] { return CopyFileW(u"\\Nand\\f.txt", u"\\Nand2\\copy.txt", FALSE) != FALSE; },
         ERROR_WRITE_FAULT},
        {FileOp::Move, [] { return MoveFileW(u"\\Nand\\f.txt", u"\\Nand\\moved.txt") != FALSE; },
         ERROR_ACCESS_DENIED},
        {FileOp::Delete, [] { return DeleteFileW(u"\\Nand\\f.txt") != FALSE; }, ERROR_ACCESS_DENIED},
        {FileOp::SetAttributes,
         [] { return SetFileAttributesW(u"\\Nand\\f.txt", FILE_ATTRIBUTE_READONLY) != FALSE; },
         ERROR_ACCESS_DENIED},
        {FileOp::CreateDirectory, [] { return CreateDirectoryW(u"\\Nand\\d2", nullptr) != FALSE; },
         ERROR_ACCESS_DENIED},
        {FileOp::RemoveDirectory, [] { return RemoveDirectoryW(u"\\Nand\\d") != FALSE; },
         ERROR_ACCESS_DENIED},
    };
    // The starting state is made once for all rows; each row relies on the one before having
    // changed nothing, which the snapshot has then just confirmed. copy.txt exists beforehand, so
    // a copy that had begun to overwrite it would show.
    Put("nand/f.txt", "old");
    Put("nand2/copy.txt", "was");
    fs::create_directories(Host("nand/d"));
    const std::map<std::string, std::string> before = Snapshot(Host(""));
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "call kind " << static_cast<int>(r.op));
        session->Fs().SetObserver(std::make_shared<qxtest::FailingFileCalls>(r.op));
        // Cleared first, so an error left by the row before cannot pass for the one this call
        // should set.
        SetLastError(0);
        EXPECT_FALSE(r.call());
        EXPECT_EQ(GetLastError(), r.error);
        session->Fs().SetObserver(nullptr);
        EXPECT_EQ(Snapshot(Host("")), before);
    }
    // A call that fails must not leave a handle behind, not even one that it opened on its way to
    // the failure.
    EXPECT_EQ(session->Handles().OpenCount(), 0u);
}

// A call on an open file that the card fails says so (as the file fault list makes it fail), and
// so does a copy whose read of its source or write of its copy fails: none is taken for a
// success that read or wrote nothing.
TEST_F(FilesTest, AFailedCallOnAnOpenFileIsReported) {
    char buf[8] = {};
    DWORD n = 7;
    auto onFile = [](const std::function<BOOL(HANDLE)>& call) { return OnOpenFile(u"\\Nand\\f.txt", call); };
    auto copy = [] { return CopyFileW(u"\\Nand\\f.txt", u"\\Nand2\\copy.txt", FALSE) != FALSE; };
    // A fault is tied to a kind of call and a host path. That is how the two copy rows hit
    // different halves of the same CopyFileW: a read fault on nand/f.txt fails its source, a write
    // fault on nand2/copy.txt its target.
    struct Row {
        FileCall call;
        const char* host;
        std::function<bool()> attempt;
        DWORD error;
        bool counts; // the call reports the bytes it moved: none
    } rows[] = {
        {FileCall::Read, "nand/f.txt",
         [&] { return onFile([&](HANDLE h) { return ReadFile(h, buf, 3, &n, nullptr); }); }, ERROR_READ_FAULT,
         true},
        {FileCall::Write, "nand/f.txt",
         [&] { return onFile([&](HANDLE h) { return WriteFile(h, "new", 3, &n, nullptr); }); },
         ERROR_WRITE_FAULT, true},
        {FileCall::Seek, "nand/f.txt",
         [&] {
             return onFile([](HANDLE h) {
                 return SetFilePointer(h, 1, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
             });
         },
         ERROR_READ_FAULT, false},
        {FileCall::Size, "nand/f.txt",
         [&] { return onFile([](HANDLE h) { return GetFileSize(h, nullptr) != INVALID_FILE_SIZE; }); },
         ERROR_READ_FAULT, false},
        {FileCall::Read, "nand/f.txt", copy, ERROR_READ_FAULT, false},
        {FileCall::Write, "nand2/copy.txt", copy, ERROR_WRITE_FAULT, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(r.call) << " on " << r.host);
        // Both files are written anew for each row, since a copy that fails midway may leave its
        // target changed. Only the source is compared afterwards.
        Put("nand/f.txt", "old");
        Put("nand2/copy.txt", "was");
        session->Fs().AddFault({r.call, Host(r.host)});
        SetLastError(0);
        // Starts at 7 so that a count of 0 after the call must have been stored by the call
        // itself.
        n = 7;
        EXPECT_FALSE(r.attempt());
        EXPECT_EQ(GetLastError(), r.error);
        if (r.counts) {
            EXPECT_EQ(n, 0u);
        }
        session->Fs().ClearFaults();
        EXPECT_EQ(Get("nand/f.txt"), "old");
    }
    EXPECT_EQ(session->Handles().OpenCount(), 0u);
}

// Lengths past 4 GiB come whole, in both halves, and a length whose low half is the failure value
// is told from a failure by the last error: the package reader refuses a d.dat past 4 GiB on them.
TEST_F(FilesTest, LengthsPastFourGiBComeWhole) {
    Put("nand/big.bin", "");
    // 0x100000005 is 4 GiB and 5 bytes, so its high half is 1 and its low half 5. A length cut to
    // 32 bits would look like a file of 5 bytes.
    fs::resize_file(Host("nand/big.bin"), 0x100000005ull); // sparse: no bytes are stored
    Put("nand/edge.bin", "");
    // The low half of this length is 0xFFFFFFFF, the same value as INVALID_FILE_SIZE, with a high
    // half of 0.
    fs::resize_file(Host("nand/edge.bin"), 0xFFFFFFFFull);
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(u"\\Nand\\big.bin", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(search));
    EXPECT_EQ(data.nFileSizeHigh, 1u);
    EXPECT_EQ(data.nFileSizeLow, 5u);

    HANDLE h = Open(u"\\Nand\\big.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(h, &high), 5u);
    EXPECT_EQ(high, 1u);
    // Goes in as the high half of the distance and comes back as the high half of the new
    // position: 0 from the end gives 1 here and 5 as the return value.
    LONG position = 0;
    EXPECT_EQ(SetFilePointer(h, 0, &position, FILE_END), 5u);
    EXPECT_EQ(position, 1);
    EXPECT_TRUE(CloseHandle(h));

    h = Open(u"\\Nand\\edge.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Set to an error beforehand: a successful GetFileSize has to reset it to 0, since the return
    // value alone cannot tell this length from a failure. `high` starts at 7 for the same reason,
    // so the 0 must have been stored.
    SetLastError(ERROR_READ_FAULT);
    high = 7;
    EXPECT_EQ(GetFileSize(h, &high), INVALID_FILE_SIZE);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(CloseHandle(h));
}

// What a device file holds as the platform reads it, or nullopt with the error in *error.
std::optional<std::string> ReadDevice(std::u16string_view name, DWORD* error) {
    HANDLE h = CreateFileW(std::u16string(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return std::nullopt;
    }
    // One read of at most 64 bytes, enough for the short contents used here; a longer file would
    // come back cut.
    std::string out(64, '\0');
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &n, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    out.resize(n);
    return out;
}

// Folders that a resolution opened stay open for the next calls: a folder of files looked up,
// made and read again opens each folder on its way once.
TEST_F(FilesTest, TheFoldersOnAPathAreOpenedOnce) {
    Put("nand/Dic/S001/a.txt", "a");
    const detail::KeptFolders& folders = session->Fs().Folders();
    EXPECT_EQ(GetFileAttributesW(u"\\Nand\\Dic\\S001\\a.txt"), FILE_ATTRIBUTE_ARCHIVE);
    // Read after the first lookup, which has opened the folders on the way. From here on the count
    // must stand still.
    const uint64_t opened = folders.FoldersOpened();
    for (int i = 0; i < 5; ++i) {
        std::u16string name = u"\\Nand\\Dic\\S001\\n" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        // Each round looks up a missing name, makes it, sets its attribute and looks it up again.
        // None of these, the create included, may open a folder anew or drop one that is kept.
        EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        HANDLE h = Open(name, GENERIC_WRITE, 0, CREATE_NEW);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
        EXPECT_EQ(GetFileAttributesW(name.c_str()), FILE_ATTRIBUTE_READONLY);
    }
    DWORD error = 0;
    EXPECT_EQ(ReadDevice(u"\\Nand\\Dic\\S001\\a.txt", &error), "a");
    EXPECT_EQ(folders.FoldersOpened(), opened);
    EXPECT_TRUE(fs::exists(Host("nand/Dic/S001/n4")));
}

// A folder kept open is not trusted past a change on the host that moves it or a folder on its
// way: the next call finds what the path leads to now, as a new boot would.
TEST_F(FilesTest, AHostChangeToAKeptFolderIsSeenAtTheNextCall) {
    fs::create_directories(Beside("outside"));
    std::ofstream(Beside("outside/a.txt")) << "secret";
    // `now` is what a read through the unchanged device path must give after the change. nullopt
    // stands for a path that leads nowhere any more, where the read fails with
    // ERROR_PATH_NOT_FOUND and the create is refused too.
    struct Change {
        const char* what;
        std::function<void()> onHost;
        std::optional<std::string> now; // what "\Nand\Dic\S001\a.txt" then holds
    };
    const Change changes[] = {
        {"the folder renamed away", [&] { fs::rename(Host("nand/Dic/S001"), Host("nand/Dic/S009")); },
         std::nullopt},
        {"the folder deleted and made again",
         [&] {
             fs::remove_all(Host("nand/Dic/S001"));
             Put("nand/Dic/S001/a.txt", "new");
         },
         "new"},
        {"a folder on the way renamed and another made in its place",
         [&] {
             fs::rename(Host("nand/Dic"), Host("nand/Old"));
             Put("nand/Dic/S001/a.txt", "new");
         },
         "new"},
        {"another folder renamed onto the folder, emptied",
         [&] {
             // rename puts a folder in place of another only when that one is empty, so a.txt has
             // to go first. The name S001 stays throughout while the folder behind it becomes a
             // different one.
             fs::remove(Host("nand/Dic/S001/a.txt"));
             Put("nand/Dic/T/a.txt", "moved");
             fs::rename(Host("nand/Dic/T"), Host("nand/Dic/S001"));
         },
         "moved"},
        {"the folder swapped for a link leading out",
         [&] {
             fs::rename(Host("nand/Dic/S001"), Host("nand/Dic/S009"));
             fs::create_directory_symlink("../../../../outside", Host("nand/Dic/S001"));
         },
         std::nullopt},
        {"many files deleted in the folder, then the folder renamed away and made again",
         [&] {
             // More news than one read of the notifier takes, the change that matters last.
             for (int i = 0; i < 1000; ++i) {
                 Put("nand/Dic/S001/f" + std::to_string(i) + ".txt", "");
             }
             for (int i = 0; i < 1000; ++i) {
                 fs::remove(Host("nand/Dic/S001/f" + std::to_string(i) + ".txt"));
             }
             fs::rename(Host("nand/Dic/S001"), Host("nand/Dic/S009"));
             Put("nand/Dic/S001/a.txt", "new");
         },
         "new"},
        {"the device folder moved and another put in its place",
         [&] {
             // Moves the folder that the session was booted on. The new one gets its subfolders
             // here, except nand, which Put makes along with the file.
             fs::rename(Host(""), Beside("moved"));
             for (const char* d : {"root", "card", "nand2", "windows"}) {
                 fs::create_directories(Host(d));
             }
             Put("nand/Dic/S001/a.txt", "new");
         },
         "new"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Beside("moved"));
        fs::remove_all(Host("nand"));
        Put("nand/Dic/S001/a.txt", "old");
        DWORD error = 0;
        // The read opens the folders on the path and the lookup of b.txt finds that name missing,
        // so both the kept folders and what is known of b.txt date from before the change.
        EXPECT_EQ(ReadDevice(u"\\Nand\\Dic\\S001\\a.txt", &error), "old");
        EXPECT_EQ(GetFileAttributesW(u"\\Nand\\Dic\\S001\\b.txt"), INVALID_FILE_ATTRIBUTES);

        c.onHost();
        EXPECT_EQ(ReadDevice(u"\\Nand\\Dic\\S001\\a.txt", &error), c.now);
        if (!c.now) {
            EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
        }
        // A create through a folder that was still held open would succeed but put the file where
        // that folder is now, for example in S009. That is why the host path is checked as well as
        // the handle.
        HANDLE h = Open(u"\\Nand\\Dic\\S001\\b.txt", GENERIC_WRITE, 0, CREATE_NEW);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.now.has_value());
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
            EXPECT_TRUE(fs::exists(Host("nand/Dic/S001/b.txt")));
        }
    }
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(Beside("outside")), fs::directory_iterator()),
              std::vector<fs::path>{Beside("outside/a.txt")});
}

// A folder opened when the kept folders are full is not kept on its own: kept without the folders
// on its way, a change to one of them would go unseen. After such a change the next calls find
// what the path leads to now.
TEST_F(FilesTest, AFolderOpenedWhenTheKeptFoldersAreFullIsNotKeptAlone) {
    // The device folder, nand/ and nand/D, and one folder below for each file, until all are kept.
    for (size_t i = 0; i + 3 < detail::KeptFolders::kMaxFolders; ++i) {
        // The loop makes kMaxFolders - 3 folders, and with the device folder, nand/ and nand/D on
        // their way that comes to the maximum exactly. With a maximum of 10, i runs from 0 to 6: 7
        // folders and 3 make 10. Adding 3 on the left avoids a subtraction that could wrap below
        // zero in size_t.
        const std::string name = "F" + std::to_string(i);
        Put("nand/D/" + name + "/x.txt", "x");
        const std::u16string device = u"\\Nand\\D\\" + std::u16string(name.begin(), name.end()) + u"\\x.txt";
        ASSERT_EQ(GetFileAttributesW(device.c_str()), FILE_ATTRIBUTE_ARCHIVE);
    }
    // E and G are opened when there is no room left. Keeping G but not E would miss the rename of
    // E below, because G itself does not change with it.
    Put("nand/E/G/x.txt", "x");
    ASSERT_EQ(GetFileAttributesW(u"\\Nand\\E\\G\\x.txt"), FILE_ATTRIBUTE_ARCHIVE);

    fs::rename(Host("nand/E"), Host("nand/Old"));
    // y.txt exists only in the new E/G, so finding it proves that the path was followed afresh; a
    // G held from before would lead into Old.
    Put("nand/E/G/y.txt", "y");
    EXPECT_EQ(GetFileAttributesW(u"\\Nand\\E\\G\\y.txt"), FILE_ATTRIBUTE_ARCHIVE);
    HANDLE h = Open(u"\\Nand\\E\\G\\n.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(fs::exists(Host("nand/E/G/n.txt")));
    EXPECT_FALSE(fs::exists(Host("nand/Old/G/n.txt")));
}

// A child of fork() does not read the notices its parent's kept folders wait for: the parent
// still sees a change that the host made before the fork, and makes its file in the new folder.
TEST_F(FilesTest, AForkedChildLeavesItsParentsNoticesAlone) {
    Put("nand/Dic/S001/a.txt", "old");
    // `.data()` is passed as a C string below. That works because the view covers a whole literal,
    // which has its NUL right behind it.
    const std::u16string_view onlyNew = u"\\Nand\\Dic\\S001\\n.txt";
    // Opens the folders on the path in the parent, so there are kept folders for the change below
    // to make out of date.
    EXPECT_EQ(GetFileAttributesW(onlyNew.data()), INVALID_FILE_ATTRIBUTES);
    // The host changes before the fork and the parent makes no platform call in between, so the
    // news of the change is still waiting when both processes have it.
    fs::rename(Host("nand/Dic/S001"), Host("nand/Dic/S009"));
    Put("nand/Dic/S001/n.txt", "new");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child must see the change too: n.txt exists only in the new folder. It leaves
        // through _exit, which runs no destructors, so the session and temporary folder that the
        // parent still uses are not torn down here. The result travels in the exit code.
        _exit(GetFileAttributesW(onlyNew.data()) == FILE_ATTRIBUTE_ARCHIVE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Had the child used up the news of the rename, the parent would still hold the old folder,
    // and b.txt would land in S009.
    HANDLE h = Open(u"\\Nand\\Dic\\S001\\b.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(fs::exists(Host("nand/Dic/S001/b.txt")));
    EXPECT_FALSE(fs::exists(Host("nand/Dic/S009/b.txt")));
}

// A kept name that is gone although the folder's status did not show the change (as on a file
// system whose times are coarse) does not hide what the folder holds now: the folder is listed anew.
TEST(FolderListingsTest, AKeptNameThatIsGoneListsTheFolderAnew) {
    // Works on FolderListings itself, without a session, because the test has to choose the folder
    // status that is handed in.
    qxtest::TempDir dir;
    fs::create_directories(dir.Path() / "d");
    std::ofstream(dir.Path() / "d" / "Dup.txt") << "x";
    const std::string folder = (dir.Path() / "d").native();
    // Every StoredName call below gets this same status, also after the folder has changed. That
    // imitates a host whose folder times do not show the change.
    struct stat before {};
    ASSERT_EQ(stat(folder.c_str(), &before), 0);
    detail::FolderListings listings;
    struct stat st {};
    EXPECT_EQ(listings.StoredName(folder, before, u"DUP.TXT", &st), "Dup.txt");
    EXPECT_EQ(listings.ListingsMade(), 1u);
    // Another case of the same name is answered from the listing already kept, so the count stays
    // at 1.
    EXPECT_EQ(listings.StoredName(folder, before, u"dup.TXT", &st), "Dup.txt");
    EXPECT_EQ(listings.ListingsMade(), 1u);

    fs::rename(dir.Path() / "d" / "Dup.txt", dir.Path() / "d" / "dUP.txt");
    // The kept listing still says Dup.txt, which is gone. The unchanged status gives no reason to
    // list again, so the missing file itself has to, and the count goes to 2.
    std::optional<std::string> found = listings.StoredName(folder, before, u"DUP.TXT", &st);
    EXPECT_EQ(found, "dUP.txt");
    EXPECT_EQ(listings.ListingsMade(), 2u);
    // `st` is filled with the status of the entry that was found, here a plain file.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    fs::remove(dir.Path() / "d" / "dUP.txt");
    EXPECT_EQ(listings.StoredName(folder, before, u"DUP.TXT", &st), std::nullopt);
}

// The error depends on where the path breaks off: the missing volume itself is
// ERROR_FILE_NOT_FOUND, anything below it ERROR_PATH_NOT_FOUND.
TEST_F(FilesTest, NoCardFolderMeansNoCard) {
    fs::remove_all(Host("card"));
    EXPECT_FALSE(session->Fs().Resolve(u"\\Storage Card").has_value());
    EXPECT_EQ(GetFileAttributesW(u"\\Storage Card"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // CREATE_ALWAYS may make a file but not the volume's folder above it.
    EXPECT_EQ(Open(u"\\Storage Card\\x.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Names(u"\\*"), (std::vector<std::u16string>{u"Nand", u"Nand2", u"Windows"}));
    // The folder is made without a new boot: whether a volume is there is looked up when a call is
    // made, so a card can come and go during a session.
    fs::create_directory(Host("card"));
    EXPECT_EQ(GetFileAttributesW(u"\\Storage Card"), FILE_ATTRIBUTE_DIRECTORY);
}

// Unmounting leaves the folder and its file on the host and only cuts the way to them, so after
// mounting again a.txt is there as before. The other volumes stay reachable meanwhile.
TEST_F(FilesTest, UnmountedNandIsUnreachable) {
    Put("nand/a.txt", "a");
    session->Fs().SetMounted(u"\\Nand", false);
    EXPECT_FALSE(session->Fs().IsMounted(u"\\NAND"));
    EXPECT_FALSE(session->Fs().Resolve(u"\\Nand\\a.txt").has_value());
    EXPECT_EQ(GetFileAttributesW(u"\\Nand\\a.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Open(u"\\Nand\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_NE(GetFileAttributesW(u"\\Nand2"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Names(u"\\*"), (std::vector<std::u16string>{u"Nand2", u"Storage Card", u"Windows"}));
    session->Fs().SetMounted(u"\\Nand", true);
    EXPECT_NE(GetFileAttributesW(u"\\Nand\\a.txt"), INVALID_FILE_ATTRIBUTES);
}

// "\" shows two sources in one list, the volumes and the entries of root/. They are sorted
// together without regard to case, so boot.ini comes before Nand and Temp lies between Storage
// Card and Windows.
TEST_F(FilesTest, RootListsVolumesAndRootEntries) {
    fs::create_directories(Host("root/Temp"));
    Put("root/boot.ini", "x");
    Put("root/nand", "shadowed by the volume"); // not reachable, so not listed
    EXPECT_EQ(Names(u"\\*"), (std::vector<std::u16string>{u"boot.ini", u"Nand", u"Nand2", u"Storage Card",
                                                          u"Temp", u"Windows"}));
    EXPECT_EQ(Names(u"\\N*"), (std::vector<std::u16string>{u"Nand", u"Nand2"}));
    EXPECT_EQ(GetFileAttributesW(u"\\"), FILE_ATTRIBUTE_DIRECTORY);
    // root/ as a link out of the device folder shows nothing of where it leads.
    fs::create_directories(Beside("outside"));
    std::ofstream(Beside("outside/secret.txt")) << "secret";
    fs::remove_all(Host("root"));
    fs::create_directory_symlink("../outside", Host("root"));
    // With root/ leading out, its entries vanish from the list while the volumes stay, as they
    // have host folders of their own.
    EXPECT_EQ(Names(u"\\*"), (std::vector<std::u16string>{u"Nand", u"Nand2", u"Storage Card", u"Windows"}));
    EXPECT_EQ(GetFileAttributesW(u"\\secret.txt"), INVALID_FILE_ATTRIBUTES);
    // A DeviceFs with an empty host folder has nothing to map to, so even "\" is refused.
    DeviceFs none{fs::path()};
    EXPECT_FALSE(none.Resolve(u"\\").has_value());
    EXPECT_FALSE(none.Resolve(u"\\Nand").has_value());
}

TEST(MatchWildcardTest, MatchesAsTheDevice) {
    // A '?' stands for exactly one character, so "ABC?m.dat" takes ABC1m.dat but neither ABCm.dat
    // nor ABC12m.dat. A name without a dot matches as if one stood at its end: "*.*", "README.*"
    // and "*." all take README, whereas "*." does not take a.b. The match must cover the whole
    // name: "*.txt" refuses a.txt.bak.
    struct Row {
        std::u16string_view pattern, name;
        bool match;
    } rows[] = {
        {u"*", u"README", true},
        {u"*.*", u"README", true},
        {u"*.*", u"a.b", true},
        {u"*.*", u".profile", true},
        {u"*.txt", u"A.TXT", true},
        {u"*.txt", u"a.txt.bak", false},
        {u"m.dat", u"M.DAT", true},
        {u"M.DAT", u"m.dat", true},
        {u"m.dat", u"m.data", false},
        {u"ABC?m.dat", u"ABC1m.dat", true},
        {u"ABC?m.dat", u"abcXM.DAT", true},
        {u"ABC?m.dat", u"ABCm.dat", false},
        {u"ABC?m.dat", u"ABC12m.dat", false},
        {u"?", u"a", true},
        {u"?", u"", false},
        {u"?", u"ab", false},
        {u"a*b*c", u"aXXbYYc", true},
        {u"a*b*c", u"aXXbYY", false},
        {u"*a", u"bba", true},
        {u"**", u"x", true},
        {u"README.*", u"README", true},
        {u"*.", u"README", true},
        {u"*.", u"a.b", false},
        {u"", u"", true},
        {u"", u"a", false},
        {u"\uFF41*", u"\uFF21bc", true},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(U8(r.pattern) + " on " + U8(r.name));
        EXPECT_EQ(MatchWildcard(r.pattern, r.name), r.match);
    }
}

// The files are made out of order, so the sorted result cannot come from the order of creation.
TEST_F(FilesTest, FindReturnsSortedEntriesThenNoMoreFiles) {
    Put("nand/c.txt", "ccc");
    Put("nand/A.txt", "a");
    Put("nand/b.dat", "bb");
    fs::create_directories(Host("nand/sub"));
    EXPECT_EQ(Names(u"\\Nand\\*"), (std::vector<std::u16string>{u"A.txt", u"b.dat", u"c.txt", u"sub"}));
    EXPECT_EQ(Names(u"\\Nand\\*.*"), (std::vector<std::u16string>{u"A.txt", u"b.dat", u"c.txt", u"sub"}));
    EXPECT_EQ(Names(u"\\NAND\\*.TXT"), (std::vector<std::u16string>{u"A.txt", u"c.txt"}));
    EXPECT_EQ(Names(u"\\Nand\\?.dat"), std::vector<std::u16string>{u"b.dat"});

    DWORD error = 0;
    EXPECT_TRUE(Names(u"\\Nand\\*.bin", &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // A folder that exists but holds no match gives ERROR_FILE_NOT_FOUND; a folder that is not
    // there gives ERROR_PATH_NOT_FOUND.
    EXPECT_TRUE(Names(u"\\Nand\\missing\\*", &error).empty());
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(Names(u"\\Nand\\nothing.txt", &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"\\Nand\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The search has four entries: FindFirstFileW gave A.txt, and three more calls bring b.dat,
    // c.txt and sub. The folder is last, so `data` must show its attribute after the loop.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(FindNextFileW(h, &data));
    }
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    // Asking again past the end fails again and does not start over. The search stays open until
    // FindClose, and a second FindClose finds no such handle.
    EXPECT_FALSE(FindNextFileW(h, &data));
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, FindDataIsComplete) {
    Put("nand/m.dat", "12345");
    struct timespec times[2] = {{1245069296, 0}, {1245069296, 789000000}}; // 2009-06-15 12:34:56.789 UTC
    // The first of the two times is the access time and the second the write time. They differ in
    // their fraction, so mixing them up would show in the milliseconds.
    ASSERT_EQ(utimensat(AT_FDCWD, Host("nand/m.dat").c_str(), times, 0), 0);
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"\\Nand\\M.DAT", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    // A FILETIME counts units of 100 ns from the start of 1601, which lies 11644473600 seconds
    // before the host's epoch of 1970. The seconds are summed and multiplied by 10000000; 789 ms
    // add 7890000 units.
    uint64_t ticks = (uint64_t{1245069296} + 11644473600u) * 10000000 + 7890000;
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, static_cast<DWORD>(ticks));
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, static_cast<DWORD>(ticks >> 32));
    EXPECT_EQ(std::u16string(data.cFileName), u"m.dat");
    SYSTEMTIME st;
    FILETIME local;
    // The hour is expected to be 12 still after the conversion to local time, so the test takes
    // the device's local time to be the same as UTC.
    ASSERT_TRUE(FileTimeToLocalFileTime(&data.ftLastWriteTime, &local));
    ASSERT_TRUE(FileTimeToSystemTime(&local, &st));
    EXPECT_EQ(st.wYear, 2009);
    EXPECT_EQ(st.wMonth, 6);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wDayOfWeek, 1); // a Monday
    EXPECT_EQ(st.wHour, 12);
    EXPECT_EQ(st.wMinute, 34);
    EXPECT_EQ(st.wSecond, 56);
    EXPECT_EQ(st.wMilliseconds, 789);
    // Zero units is the start of the count, 1 January 1601, which was a Monday.
    FILETIME epoch{0, 0};
    ASSERT_TRUE(FileTimeToSystemTime(&epoch, &st));
    EXPECT_EQ(st.wYear, 1601);
    EXPECT_EQ(st.wDayOfWeek, 1);
}

TEST_F(FilesTest, FindCloseClosesSearchesOnly) {
    Put("nand/a.txt", "a");
    HANDLE file = Open(u"\\Nand\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The refusal must also leave the file open, which the successful CloseHandle below shows.
    EXPECT_FALSE(FindClose(file));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(file));

    DeviceRegistration reg;
    reg.legacyName = u"DSK6:";
    reg.deviceKey = u"Drivers\\Nand";
    session->Drivers().AddDevice(std::move(reg), true);
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = sizeof info;
    // A search for devices hands out a handle of its own kind, and FindClose has to take that one
    // just as it takes a search for files.
    HANDLE search = FindFirstDevice(DeviceSearchByLegacyName, u"DSK6:", &info);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(search));
    EXPECT_EQ(session->Handles().OpenCount(), 0u);
}

TEST_F(FilesTest, CreateFileDispositions) {
    // `lastError` matters only where the open succeeds. CREATE_ALWAYS and OPEN_ALWAYS then report
    // ERROR_ALREADY_EXISTS if the file was there before, which is how a caller learns of it; the
    // other successful opens leave 0.
    struct Row {
        DWORD disposition;
        bool exists;
        DWORD error;         // 0: opens
        DWORD lastError;     // after a successful open
        const char* content; // afterwards; nullptr: no file
    } rows[] = {
        {CREATE_NEW, false, 0, 0, ""},
        {CREATE_NEW, true, ERROR_FILE_EXISTS, 0, "old"},
        {CREATE_ALWAYS, false, 0, 0, ""},
        {CREATE_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {OPEN_EXISTING, true, 0, 0, "old"},
        {OPEN_ALWAYS, false, 0, 0, ""},
        {OPEN_ALWAYS, true, 0, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, 0, nullptr},
        {TRUNCATE_EXISTING, true, 0, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "disposition " << r.disposition << (r.exists ? " on a file" : ""));
        fs::remove(Host("nand/f.txt"));
        if (r.exists) {
            Put("nand/f.txt", "old");
        }
        // An arbitrary value that no row expects: an open that succeeded without setting the last
        // error would leave it in place and fail the check.
        SetLastError(12345);
        HANDLE h = Open(u"\\Nand\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, r.disposition);
        if (r.error != 0) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), r.error);
        } else {
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), r.lastError);
            EXPECT_TRUE(CloseHandle(h));
        }
        if (r.content == nullptr) {
            EXPECT_FALSE(fs::exists(Host("nand/f.txt")));
        } else {
            EXPECT_EQ(Get("nand/f.txt"), r.content);
        }
    }
    // A new file takes the name as given.
    HANDLE h = Open(u"\\Nand\\NewName.TXT", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // Checked on the host, since a lookup through the platform ignores case and would find the
    // file under any form.
    EXPECT_TRUE(fs::exists(Host("nand/NewName.TXT")));
    EXPECT_EQ(Open(u"\\Nand\\missing\\x.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    fs::create_directories(Host("nand/dir"));
    // The folder exists, so the error is not one of the "not found" kind: a folder cannot be
    // opened as a file.
    EXPECT_EQ(Open(u"\\Nand\\dir", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, ShareModesConflict) {
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    // Two opens clash when either one has an access that the share mode of the other does not
    // grant. W sharing R, then R sharing R: the first allows the reading, but the second does not
    // allow the first's writing, so it is refused. Where the second shares R and W, both go
    // through. An open with no access at all still restricts others by its share mode.
    struct Row {
        DWORD access1, share1, access2, share2;
        bool conflict;
    } rows[] = {
        {R, SR, R, SR, false},
        {R, SR, W, SR | SW, true}, // the first denies writing
        {W, SR, R, SR, true},      // the second denies the first's writing
        {W, SR, R, SR | SW, false},
        {W, SR, W, SR | SW, true},
        {R | W, 0, R, SR | SW, true}, // exclusive
        {R, SR | SW, R | W, SR | SW, false},
        {R | W, SR | SW, R, SR, true}, // the second denies the first's writing
        {0, 0, R, SR, true},           // an open without access still denies sharing
        {R, SR, 0, 0, true},
        {0, SR | SW, 0, SR | SW, false},
    };
    Put("nand/s.bin", "data");
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << r.access1 << "/" << r.share1 << " then " << r.access2 << "/" << r.share2);
        HANDLE first = Open(u"\\Nand\\s.bin", r.access1, r.share1, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        // Spelled in another case on purpose: the conflict is about the host file, not about the
        // text of the path.
        HANDLE second = Open(u"\\NAND\\S.BIN", r.access2, r.share2, OPEN_EXISTING);
        if (r.conflict) {
            EXPECT_EQ(second, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        } else {
            EXPECT_NE(second, INVALID_HANDLE_VALUE);
        }
        if (second != INVALID_HANDLE_VALUE) {
            CloseHandle(second);
        }
        CloseHandle(first);
        // The same second open goes through once the first handle is closed, so neither the closed
        // handle nor the refused open left a claim on the file.
        HANDLE after = Open(u"\\Nand\\s.bin", r.access2, r.share2, OPEN_EXISTING);
        EXPECT_NE(after, INVALID_HANDLE_VALUE) << "conflicts end with the first handle";
        CloseHandle(after);
    }
    // CREATE_ALWAYS that conflicts must not empty the file.
    HANDLE reader = Open(u"\\Nand\\s.bin", R, SR, OPEN_EXISTING);
    // The conflict has to be found before the file is truncated. In the other order the call would
    // still fail, but "data" would be gone.
    EXPECT_EQ(Open(u"\\Nand\\s.bin", W, SR, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Get("nand/s.bin"), "data");
    // Deleting and moving count as conflicts with any open handle here, although `reader` only
    // reads.
    EXPECT_FALSE(DeleteFileW(u"\\Nand\\s.bin"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileW(u"\\Nand\\s.bin", u"\\Nand\\moved.bin"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Get("nand/s.bin"), "data");
    CloseHandle(reader);
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
    HANDLE h = Open(u"\\Nand\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(Get("nand/rw.bin"), "hello"); // on the host at once: no buffering
    // Reading and writing share one position: it stood at 5 after the write, and going back to 2
    // leaves "llo" to read.
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "llo");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u); // the end
    // One before the end of 5 bytes is position 4. Ten back from there would be negative, which
    // fails.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 4u);
    EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 5u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
    // Cuts the file at the handle's position, so the 5 bytes "hello" become the 3 bytes "hel".
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(Get("nand/rw.bin"), "hel");
    // Past the end the file grows with zeros; at its own end it stays as it is.
    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    ASSERT_TRUE(SetEndOfFile(h));
    // The length is given because the expected text ends in two zero bytes, which a plain C string
    // would lose.
    EXPECT_EQ(Get("nand/rw.bin"), std::string("hel\0\0", 5));
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(Get("nand/rw.bin"), std::string("hel\0\0", 5));
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(Get("nand/rw.bin"), "hel");
    EXPECT_TRUE(FlushFileBuffers(h));
    FILETIME created{}, accessed{}, written{};
    ASSERT_TRUE(GetFileTime(h, &created, &accessed, &written));
    EXPECT_NE(written.dwHighDateTime, 0u);
    // The open file's attributes, length and write time, as its path would report them.
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.dwFileAttributes, DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(info.nFileSizeLow, 3u);
    EXPECT_EQ(info.nFileSizeHigh, 0u);
    EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(info.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
    // Changed on the host while the handle is open: the attributes come from the file's mode at
    // the time of the call, not from when it was opened. A read-only file shows READONLY alone,
    // without ARCHIVE.
    fs::permissions(Host("nand/rw.bin"), fs::perms::owner_write, fs::perm_options::remove);
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.dwFileAttributes, DWORD{FILE_ATTRIBUTE_READONLY});
    fs::permissions(Host("nand/rw.bin"), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_FALSE(GetFileInformationByHandle(h, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(h);
    EXPECT_FALSE(GetFileInformationByHandle(h, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    h = Open(u"\\Nand\\rw.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // The handle was opened for reading only. Whether it may write is decided by the access asked
    // for at the open; the file itself is writable.
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetEndOfFile(h));
    CloseHandle(h);
    h = Open(u"\\Nand\\rw.bin", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A position whose low half looks like the failure value: the last error tells them apart.
    SetLastError(ERROR_INVALID_PARAMETER);
    // With a pointer for the high half given, -1 is the low half of a 64-bit distance: high 0 and
    // low 0xFFFFFFFF make 4294967295, not one step back. That position is valid, so the last error
    // must come back as 0 although the return value equals INVALID_SET_FILE_POINTER.
    LONG highPart = 0;
    EXPECT_EQ(SetFilePointer(h, -1, &highPart, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(highPart, 0);
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(h);
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A write that the host cuts short (here at a file size limit) fails, and the handle's position
// stands after the bytes that were written: the next write goes on from there.
TEST_F(FilesTest, AWriteCutShortLeavesThePositionAfterTheBytesWritten) {
    HANDLE h = Open(u"\\Nand\\cut.bin", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // A write past the limit raises SIGXFSZ, which would end the process by default. Ignored, it
    // lets the write fail with an error that the platform can report.
    auto handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = before;
    // With a limit of 6, the host takes 6 of the 10 bytes and refuses the rest. Only the soft
    // limit is lowered, so it can be raised again afterwards.
    limit.rlim_cur = 6;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    DWORD put = 0;
    const BOOL ok = WriteFile(h, "abcdefghij", 10, &put, nullptr);
    // The results are held in variables and checked once the limit is lifted. The limit holds for
    // the whole process, test output written to a file included, and the calls that restore it
    // come before the checks.
    const DWORD error = GetLastError();
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_WRITE_FAULT);
    EXPECT_EQ(put, 6u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 6u);
    // Goes on at position 6, so the file ends up as "abcdef" and "XY". A position moved by the
    // full 10 bytes would leave a gap of zeros, one not moved at all would overwrite the start.
    EXPECT_TRUE(WriteFile(h, "XY", 2, &put, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(Get("nand/cut.bin"), "abcdefXY");
}

// The smallest driver that can be registered and opened. IoControl reports success without
// touching the buffers or the byte count, and reading and writing are not overridden.
class NullDriver : public StreamDriver {
public:
    BOOL IoControl(DWORD, std::span<const BYTE>, std::span<BYTE>, DWORD*) override { return TRUE; }
};

TEST_F(FilesTest, DeviceNamesOpenDrivers) {
    session->Drivers().Register(u"NDF1:", std::make_shared<NullDriver>());
    HANDLE h = Open(u"ndf1:", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The open must yield a device handle and not a file handle: the name has no leading backslash
    // and ends in a colon, and it matches the registered one without regard to case.
    EXPECT_NE(session->Handles().Get<DeviceHandle>(h), nullptr);
    char b = 0;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(WriteFile(h, &b, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CloseHandle(h);
    EXPECT_EQ(Open(u"XYZ9:", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    // A device name with no driver behind it has an error of its own, different from that of a
    // missing file.
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_AVAILABLE);
}

// A file the card cannot read, whoever runs the simulation (root reads any file on the host): it
// does not open for reading, on either way an open takes (one name below its volume, or more), and
// still opens for writing.
TEST_F(FilesTest, AFileWithoutReadPermissionDoesNotOpenForReading) {
    for (const char* rel : {"nand/locked.dat", "card/private/pkg/locked.dat"}) {
        SCOPED_TRACE(rel);
        Put(rel, "bytes");
        // Replaces the whole mode with owner write alone. A test run by root could still read the
        // file on the host, so the platform has to refuse by the mode and not wait for the host's
        // open to fail.
        fs::permissions(Host(rel), fs::perms::owner_write);
        const std::u16string device = std::string(rel).starts_with("nand")
                                          ? u"\\Nand\\locked.dat"
                                          : u"\\Storage Card\\private\\pkg\\locked.dat";
        EXPECT_EQ(Open(device, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        // A copy has to read its source, so it fails too, and it must not leave an empty copy.dat
        // behind.
        EXPECT_FALSE(CopyFileW(device.c_str(), u"\\Nand\\copy.dat", FALSE));
        EXPECT_EQ(GetFileAttributesW(u"\\Nand\\copy.dat"), INVALID_FILE_ATTRIBUTES);
        HANDLE h = Open(device, GENERIC_WRITE, 0, OPEN_EXISTING);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
}

// A FIFO where the device expects a file (the device has no such files): every open is refused at
// once, as for a file that cannot be read, on either way an open takes, where waiting for a writer
// would hold the device for ever. It is still listed and can be deleted.
TEST_F(FilesTest, AFifoDoesNotOpenAndDoesNotHoldTheDevice) {
    fs::create_directories(Host("card/private/pkg"));
    ASSERT_EQ(::mkfifo(Host("nand/pipe.dat").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(Host("card/private/pkg/pipe.dat").c_str(), 0644), 0);
    // A regression hangs here: the alarm ends the test program rather than the test run.
    ::alarm(30);
    // The third path names the second FIFO in another case, so the lookup that ignores case is
    // covered along with the exact one.
    for (std::u16string device : {u"\\Nand\\pipe.dat", u"\\Storage Card\\private\\pkg\\pipe.dat",
                                  u"\\Storage Card\\private\\pkg\\PIPE.DAT"}) {
        SCOPED_TRACE(platform::WideToUtf8(device));
        for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
            for (DWORD access : {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE}) {
                // Win32 asks for write access with TRUNCATE_EXISTING, so a read-only open would be
                // refused for a reason that has nothing to do with the FIFO.
                if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) {
                    continue;
                }
                EXPECT_EQ(Open(device, access, FILE_SHARE_READ, disposition), INVALID_HANDLE_VALUE);
                EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            }
        }
        EXPECT_FALSE(CopyFileW(device.c_str(), u"\\Nand\\copy.dat", FALSE));
        EXPECT_NE(GetFileAttributesW(device.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    Put("nand/src.dat", "bytes");
    // The FIFO as the target of a copy: opening it for writing would wait for a reader, so this
    // has to be refused at once as well.
    EXPECT_FALSE(CopyFileW(u"\\Nand\\src.dat", u"\\Nand\\pipe.dat", FALSE));
    ::alarm(0);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(u"\\Storage Card\\private\\pkg\\pipe.dat", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::WideToUtf8(found.cFileName), "pipe.dat");
    FindClose(search);
    EXPECT_TRUE(DeleteFileW(u"\\Nand\\pipe.dat"));
    // symlink_status looks at the entry itself and opens nothing, so the check cannot be held up
    // by a FIFO that is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Host("nand/pipe.dat"))));
}

TEST_F(FilesTest, ReadOnlyFilesCannotBeChanged) {
    Put("nand/ro.txt", "keep");
    Put("nand/src.txt", "new");
    ASSERT_TRUE(SetFileAttributesW(u"\\Nand\\RO.TXT", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(u"\\Nand\\ro.txt"), FILE_ATTRIBUTE_READONLY);
    // The read-only attribute is kept as the missing owner write permission on the host, so it
    // outlasts the session and shows in the file's mode.
    EXPECT_EQ(fs::status(Host("nand/ro.txt")).permissions() & fs::perms::owner_write, fs::perms::none);

    EXPECT_EQ(Open(u"\\Nand\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Asks only for reading, yet is refused: CREATE_ALWAYS would empty the file, and that counts
    // as a change.
    EXPECT_EQ(Open(u"\\Nand\\ro.txt", GENERIC_READ, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(u"\\Nand\\ro.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CopyFileW(u"\\Nand\\src.txt", u"\\Nand\\ro.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Get("nand/ro.txt"), "keep");
    HANDLE h = Open(u"\\Nand\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    ASSERT_TRUE(SetFileAttributesW(u"\\Nand\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    // FILE_ATTRIBUTE_NORMAL clears the read-only state, but what is read back is ARCHIVE, the
    // attribute that a writable plain file reports.
    EXPECT_EQ(GetFileAttributesW(u"\\Nand\\ro.txt"), FILE_ATTRIBUTE_ARCHIVE);
    // Compares the whole mode and not owner write alone, so a change that dropped or added other
    // permissions on the way there and back would show.
    EXPECT_EQ(fs::status(Host("nand/ro.txt")).permissions(), static_cast<fs::perms>(0644));
    EXPECT_TRUE(DeleteFileW(u"\\Nand\\ro.txt"));
    EXPECT_EQ(GetFileAttributesW(u"\\Nand\\ro.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(u"\\Nand\\nodir\\ro.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // A read-only folder is not removed, and made writable again it can be entered as before.
    fs::create_directories(Host("nand/Dir"));
    ASSERT_TRUE(SetFileAttributesW(u"\\Nand\\Dir", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(u"\\Nand\\Dir"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(RemoveDirectoryW(u"\\Nand\\Dir"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributesW(u"\\Nand\\Dir", FILE_ATTRIBUTE_NORMAL));
    // For a folder the execute permissions matter too: without them its entries could no longer be
    // reached.
    EXPECT_EQ(fs::status(Host("nand/Dir")).permissions(), static_cast<fs::perms>(0755));
    EXPECT_TRUE(RemoveDirectoryW(u"\\Nand\\Dir"));
    // A volume's own attributes stay as they are.
    EXPECT_FALSE(SetFileAttributesW(u"\\Nand", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileAttributesW(u"\\Nand"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FilesTest, CopyFileFailIfExists) {
    Put("nand/a.txt", "AAA");
    Put("card/b.txt", "BBB");
    // The rows build on each other: the second one replaces BBB, so the later ones expect AAA as
    // the untouched content. The last copies a.txt onto itself under another case, which is
    // refused as a sharing violation and must not empty the file.
    struct Row {
        const char16_t* from;
        const char16_t* to;
        BOOL failIfExists;
        BOOL ok;
        DWORD error;
        const char* toContent;
    } rows[] = {
        {u"\\Nand\\a.txt", u"\\Storage Card\\b.txt", TRUE, FALSE, ERROR_FILE_EXISTS, "BBB"},
        {u"\\Nand\\a.txt", u"\\Storage Card\\B.TXT", FALSE, TRUE, 0, "AAA"},
        {u"\\Nand\\missing.txt", u"\\Storage Card\\b.txt", FALSE, FALSE, ERROR_FILE_NOT_FOUND, "AAA"},
        {u"\\Nand\\a.txt", u"\\Storage Card\\none\\b.txt", FALSE, FALSE, ERROR_PATH_NOT_FOUND, "AAA"},
        {u"\\Nand\\a.txt", u"\\Nand\\A.txt", FALSE, FALSE, ERROR_SHARING_VIOLATION, "AAA"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(U8(r.from) + " -> " + U8(r.to));
        EXPECT_EQ(CopyFileW(r.from, r.to, r.failIfExists), r.ok);
        if (!r.ok) {
            EXPECT_EQ(GetLastError(), r.error);
        }
        EXPECT_EQ(Get("card/b.txt"), r.toContent);
    }
    EXPECT_TRUE(CopyFileW(u"\\Nand\\a.txt", u"\\Nand\\new.txt", TRUE));
    EXPECT_EQ(Get("nand/new.txt"), "AAA");
    // Attributes and the write time go with the content.
    ASSERT_TRUE(SetFileAttributesW(u"\\Nand\\a.txt", FILE_ATTRIBUTE_READONLY));
    // The copy has to end up read-only although it was written a moment before, so the attribute
    // can take effect only for calls after the content is in place.
    ASSERT_TRUE(CopyFileW(u"\\Nand\\a.txt", u"\\Nand\\ro-copy.txt", TRUE));
    EXPECT_EQ(GetFileAttributesW(u"\\Nand\\ro-copy.txt"), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(fs::last_write_time(Host("nand/ro-copy.txt")), fs::last_write_time(Host("nand/a.txt")));
    EXPECT_EQ(session->Handles().OpenCount(), 0u);
}

TEST_F(FilesTest, DirectoriesAndMoves) {
    EXPECT_TRUE(CreateDirectoryW(u"\\Nand\\Dir", nullptr));
    EXPECT_EQ(GetFileAttributesW(u"\\nand\\dir"), FILE_ATTRIBUTE_DIRECTORY);
    // Another case of a stored name is the same folder, so this is "already exists" and not a
    // second folder beside it.
    EXPECT_FALSE(CreateDirectoryW(u"\\Nand\\DIR", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(u"\\Nand\\none\\sub", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(CreateDirectoryW(u"\\Nand", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    Put("nand/Dir/f.txt", "f");
    EXPECT_FALSE(RemoveDirectoryW(u"\\Nand\\Dir"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(DeleteFileW(u"\\Nand\\Dir"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(RemoveDirectoryW(u"\\Nand\\Dir\\f.txt"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(RemoveDirectoryW(u"\\Nand"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    EXPECT_TRUE(MoveFileW(u"\\Nand\\dir\\F.TXT", u"\\Storage Card\\g.txt"));
    EXPECT_EQ(Get("card/g.txt"), "f");
    Put("card/h.txt", "h");
    // A move does not replace its target, also when the target is named in another case than the
    // stored h.txt.
    EXPECT_FALSE(MoveFileW(u"\\Storage Card\\g.txt", u"\\Storage Card\\H.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(MoveFileW(u"\\Storage Card\\nothing", u"\\Storage Card\\x"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(MoveFileW(u"\\Storage Card\\g.txt", u"\\Storage Card\\none\\g.txt"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(MoveFileW(u"\\Storage Card\\g.txt", u"\\Storage Card\\none\\deeper\\g.txt"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // The target name finds the source itself here, which must not count as "already exists". The
    // search below shows that the new form is stored and the old one gone.
    EXPECT_TRUE(MoveFileW(u"\\Storage Card\\g.txt", u"\\Storage Card\\G.TXT")); // another case only
    EXPECT_EQ(Names(u"\\Storage Card\\g*"), std::vector<std::u16string>{u"G.TXT"});
    EXPECT_TRUE(MoveFileW(u"\\Nand\\Dir", u"\\Nand\\Moved"));
    // Works because f.txt was moved out of the folder earlier; a folder that holds something is
    // refused, as above.
    EXPECT_TRUE(RemoveDirectoryW(u"\\Nand\\moved"));
    EXPECT_EQ(GetFileAttributesW(u"\\Nand\\Moved"), INVALID_FILE_ATTRIBUTES);
    // A volume stays where it is mounted.
    EXPECT_FALSE(MoveFileW(u"\\Nand", u"\\Nand2\\Nand"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_directory(Host("nand")));
    EXPECT_FALSE(fs::exists(Host("nand2/Nand")));
}

TEST_F(FilesTest, ModuleFileName) {
    WCHAR buf[64];
    // The result counts characters without the closing NUL: "\Windows\" has 9 and "qxupdate.exe"
    // 12, together 21.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 64), 21u);
    EXPECT_EQ(std::u16string(buf), u"\\Windows\\qxupdate.exe");
    WCHAR small[8];
    // A buffer that is too small is filled and closed: 7 characters of the path, "\Window", and
    // the NUL. The return value is then the buffer's size, 8, and the last error tells that the
    // name was cut.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), u"\\Window");
}

} // namespace

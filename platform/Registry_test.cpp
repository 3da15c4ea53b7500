/*
 * Checks the registry on two levels: through the Reg* functions with key handles, and through the
 * Registry class directly. The fixture starts a Session on a temporary folder, and calling Boot
 * again builds a new Session on that same folder, so whatever is read afterwards must have come
 * from the registry file. The format tests need no session: they use registries with an empty
 * path, which live in memory only, and pass text between Serialize and Parse.
 */
#include "platform/Registry.h"

#include "platform/Session.h"
#include "platform/Text.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Works on UTF-16 code units, low byte first, so a lone surrogate passes through unchanged. The
// terminator counts in the size: u"1.2.3" gives 6 units, 12 bytes.
std::vector<BYTE> Bytes(std::u16string_view text) { // UTF-16LE with the terminator
    std::vector<BYTE> b;
    for (char16_t c : std::u16string(text) + u'\0') {
        b.push_back(static_cast<BYTE>(c & 0xFF));
        b.push_back(static_cast<BYTE>(c >> 8));
    }
    return b;
}

// Binary mode keeps line ends as stored, so the result can be compared byte for byte with
// Serialize. A file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Boot(); }
    // The old session is destroyed before the new one is built; a plain assignment would construct
    // the new one while the old was still current. Key handles do not outlive their session, so
    // tests open keys again after a boot.
    void Boot() {
        session.reset();
        session = std::make_unique<Session>(BootConfig{dir.Path()});
    }
    fs::path File() const { return dir.Path() / "registry"; }

    // Declared before the session so that it is destroyed after it: the folder has to outlast the
    // registry that saves into it.
    qxtest::TempDir dir;
    std::unique_ptr<Session> session;
};

TEST_F(RegistryTest, ValuesSurviveANewBoot) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Qx\\Update", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              0);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    std::vector<BYTE> text = Bytes(u"1.2.3");
    ASSERT_EQ(RegSetValueExW(key, u"Version", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), 0);
    DWORD count = 42;
    ASSERT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&count), 4), 0);
    EXPECT_EQ(RegCloseKey(key), 0);
    // A finished change leaves no temporary file beside the registry.
    EXPECT_FALSE(fs::exists(dir.Path() / "registry.tmp"));

    Boot();
    // Opened in another case than it was created with, which must find the same key after loading
    // too.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\qx\\update", 0, 0, &key), 0);
    DWORD type = 0, size = 0;
    // A null data pointer asks for the type and size only; the buffer below is then sized from the
    // answer.
    ASSERT_EQ(RegQueryValueExW(key, u"version", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, text.size());
    std::vector<BYTE> back(size);
    ASSERT_EQ(RegQueryValueExW(key, u"Version", nullptr, &type, back.data(), &size), 0);
    EXPECT_EQ(back, text);
    DWORD got = 0;
    // The size is both input and output: it still holds 12 from the text value, more than the 4
    // bytes that `got` has room for.
    size = 4;
    ASSERT_EQ(RegQueryValueExW(key, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size), 0);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(got, 42u);
    RegCloseKey(key);
    EXPECT_EQ(session->Reg().GetString(u"Software\\Qx\\Update", u"Version"), u"1.2.3");
    EXPECT_EQ(ReadText(File()), session->Reg().Serialize());
}

TEST_F(RegistryTest, QuerySizeProtocol) {
    // Six characters and the terminator make 14 bytes, the size that each row expects back.
    session->Reg().SetString(u"Key", u"Name", u"abcdef");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Key", 0, 0, &key), 0);
    BYTE buf[32] = {};
    struct Row {
        bool withData;
        DWORD size;
        LONG result;
        DWORD sizeAfter;
    } rows[] = {
        {false, 0, 0, 14},
        {true, 4, static_cast<LONG>(ERROR_MORE_DATA), 14},
        {true, 13, static_cast<LONG>(ERROR_MORE_DATA), 14},
        {true, 14, 0, 14},
        {true, 32, 0, 14},
    };
    // The size needed is reported on success and on failure alike. 13 bytes, one too few, is
    // refused with ERROR_MORE_DATA, and 14 is just enough.
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.size << (r.withData ? " with data" : ""));
        DWORD size = r.size;
        EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, r.withData ? buf : nullptr, &size),
                  r.result);
        EXPECT_EQ(size, r.sizeAfter);
    }
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), u"abcdef");
    DWORD size = 32;
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, buf, &size), 2);
    EXPECT_EQ(RegDeleteValueW(key, u"NAME"), 0);
    // The delete above matched the name in another case, so nothing is left here and the result is
    // 2, as for a name that never existed.
    EXPECT_EQ(RegDeleteValueW(key, u"Name"), 2);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteKeyTakesSubkeys) {
    Registry& reg = session->Reg();
    // Creating the deepest key creates its parents as well: A and A\B are used below without
    // having been created themselves.
    reg.CreateKey(u"A\\B\\C");
    // A\B2 and AB begin with the same letters as keys on the deleted path but are not below A\B. A
    // delete that compared prefixes without the separator would take A\B2 too.
    reg.CreateKey(u"A\\B2");
    reg.CreateKey(u"AB");
    reg.SetString(u"A\\B\\C", u"v", u"x");
    // Starts non-null, so that the check below proves a failed open sets the result to null.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A\\Nope", 0, 0, &missing), 2);
    EXPECT_EQ(missing, nullptr);

    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"a\\b"), 0);
    EXPECT_FALSE(reg.KeyExists(u"A\\B"));
    EXPECT_FALSE(reg.KeyExists(u"A\\B\\C"));
    EXPECT_TRUE(reg.KeyExists(u"A\\B2"));
    EXPECT_TRUE(reg.KeyExists(u"AB"));
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"A\\B"), 2);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A\\B\\C", 0, 0, &key), 2);

    // The deletion must have reached the file, or the new session would load the subkeys again.
    Boot();
    EXPECT_FALSE(session->Reg().KeyExists(u"A\\B\\C"));
    EXPECT_TRUE(session->Reg().KeyExists(u"a\\b2"));
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, 0, &key), 0);
    // The subkey path is relative to the open key, so this deletes A\B2.
    EXPECT_EQ(RegDeleteKeyW(key, u"B2"), 0);
    RegCloseKey(key);
    EXPECT_FALSE(session->Reg().KeyExists(u"A\\B2"));
    EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_INVALID_HANDLE));

    // A key deleted while open takes no value, neither its own nor one of the root key.
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        0);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Gone"), 0);
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), 2);
    EXPECT_FALSE(session->Reg().KeyExists(u"Gone"));
    // The empty path is the root key: a handle whose key is gone must not end up writing there.
    EXPECT_FALSE(session->Reg().GetValue(u"", u"v").has_value());
    // The handle itself stays open after its key is deleted, and still has to be closed.
    EXPECT_EQ(RegCloseKey(key), 0);
}

TEST_F(RegistryTest, KeysKeepTheirFirstSpelling) {
    Registry& reg = session->Reg();
    reg.CreateKey(u"Software\\Qx");
    // Only Sub is new here. Its parents are found regardless of case and keep the spelling
    // Software\Qx, which the serialized text must show.
    reg.CreateKey(u"SOFTWARE\\QX\\Sub");
    reg.SetString(u"software\\qx\\sub", u"Name", u"1");
    // Replaces the value set as "Name" instead of adding a second one; the stored name keeps its
    // first spelling.
    reg.SetString(u"software\\qx\\sub", u"NAME", u"2");
    EXPECT_EQ(reg.GetString(u"Software\\Qx\\Sub", u"name"), u"2");
    std::string text = reg.Serialize();
    EXPECT_NE(text.find("[Software\\Qx\\Sub]\n\"Name\"=sz:\"2\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SOFTWARE"), std::string::npos);
    // Separators at the ends and doubled ones name the same key.
    EXPECT_EQ(reg.GetString(u"\\Software\\\\Qx\\Sub\\", u"Name"), u"2");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\\\QX\\", 0, 0, &key), 0);
    EXPECT_EQ(RegCloseKey(key), 0);
}

TEST(RegistryFormatTest, RoundTripsExactly) {
    Registry reg{fs::path()};
    struct Row {
        std::u16string key, name;
        Registry::Value value;
    } rows[] = {
        {u"Software\\Qx", u"Text", {REG_SZ, Bytes(u"plain text")}},
        {u"Software\\Qx", u"", {REG_SZ, Bytes(u"default value")}},
        {u"Software\\Qx", u"Quote\"[]%=", {REG_SZ, Bytes(u"a \"quoted\" 100% [x]\r\n\ttab")}},
        {u"Software\\Qx", u"Japanese", {REG_SZ, Bytes(u"\u30a2\u30c3\u30d7\u30c7\u30fc\u30c8 \U0001F600")}},
        {u"Software\\Qx", u"LoneSurrogate", {REG_SZ, Bytes(u"x\xD800y")}},
        {u"Software\\Qx", u"NoTerminator", {REG_SZ, {'a', 0, 'b', 0}}},
        {u"Software\\Qx", u"OddSize", {REG_SZ, {'a', 0, 0}}},
        {u"Software\\Qx", u"TwoTexts", {REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}}},
        {u"Software\\Qx", u"Empty", {REG_SZ, {}}},
        {u"Software\\Qx", u"EmptyText", {REG_SZ, Bytes(u"")}},
        {u"Software\\Qx", u"Dword", {REG_DWORD, {0x78, 0x56, 0x34, 0x12}}},
        {u"Software\\Qx", u"ShortDword", {REG_DWORD, {1, 2}}},
        {u"Software\\Qx", u"Binary", {REG_BINARY, {0, 1, 0xFE, 0xFF}}},
        {u"Software\\Qx", u"None", {REG_NONE, {}}},
        {u"Software\\Qx", u"Multi", {REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}}},
        {u"Software\\Qx", u"OddType", {0xFFFFFFFF, {7}}},
        {u"Odd ]Key[ \"%", u"v", {REG_BINARY, {1}}},
        {u"", u"AtRoot", {REG_DWORD, {1, 0, 0, 0}}},
    };
    for (auto& r : rows) {
        reg.CreateKey(r.key);
        ASSERT_TRUE(reg.SetValue(r.key, r.name, r.value));
    }
    // A key with no values has to appear in the text as well, or it would be lost on loading.
    reg.CreateKey(u"Empty\\Key");
    std::string text = reg.Serialize();
    Registry back{fs::path()};
    ASSERT_TRUE(back.Parse(text)) << text;
    EXPECT_EQ(back.Serialize(), text);
    // Equal texts alone would not show a loss made while writing the first one, so each value is
    // also compared with its original type and bytes.
    for (const auto& r : rows) {
        SCOPED_TRACE(WideToUtf8(r.name));
        std::optional<Registry::Value> v = back.GetValue(r.key, r.name);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->type, r.value.type);
        EXPECT_EQ(v->data, r.value.data);
    }
    EXPECT_TRUE(back.KeyExists(u"Empty\\Key"));
    EXPECT_NE(text.find("\"Text\"=sz:\"plain text\""), std::string::npos) << text;
    // The bytes 78 56 34 12 are a little-endian number, written as 12345678.
    EXPECT_NE(text.find("\"Dword\"=dword:12345678"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Binary\"=hex(3):00,01,fe,ff"), std::string::npos) << text;
}

TEST(RegistryFormatTest, RefusesDamagedText) {
    const std::string header = "; qxupdate registry 1\n";
    const char* bad[] = {
        "\"v\"=dword:00000001\n",                    // a value before any key
        "[Key]\n\"v\"=dword:0001\n",                 // short dword
        "[Key]\n\"v\"=hex(3):0g\n",                  // not hex
        "[Key]\n\"v\"=hex(3):01,\n",                 // trailing comma
        "[Key]\n\"v\"=hex(3):0102\n",                // no comma
        "[Key]\n\"v\"=hex():01\n",                   // no type
        "[Key]\n\"v\"=sz:\"abc\n",                   // unterminated text
        "[Key]\n\"v\"=sz:\"a%00zz\"\n",              // bad escape
        "[Key]\n\"v\"=text:\"a\"\n",                 // unknown form
        "[Key]\n\"v\"=sz:\"\xC3\x28\"\n",            // bad UTF-8
        "[Key]\n\"v\"=hex(3):01\n\"V\"=hex(3):02\n", // a value twice
        "[Key]\n[KEY]\n",                            // a key twice
        "[Key\n",                                    // no bracket
        "[\\Key]\n",                                 // not canonical
        "[Key]\nv=hex(3):01\n",                      // unquoted name
    };
    // The only text without the header line; the others get it below, so that each is refused for
    // its own defect.
    std::vector<std::string> texts = {"[Key]\n"}; // no header
    for (const char* b : bad) {
        texts.push_back(header + b);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Registry reg{fs::path()};
        // Gives the registry some content, to show that a refused text clears it and leaves no
        // partly read keys behind.
        reg.CreateKey(u"Before");
        EXPECT_FALSE(reg.Parse(text));
        EXPECT_FALSE(reg.KeyExists(u"Before"));
        EXPECT_FALSE(reg.KeyExists(u"Key"));
    }
    Registry reg{fs::path()};
    // Comments, blank lines and CRLF line ends are all accepted.
    EXPECT_TRUE(reg.Parse(header + "; a comment\n\n[A\\B]\r\n\"v\"=hex(3):01\r\n"));
    EXPECT_TRUE(reg.KeyExists(u"A")); // a parent without its own section
    // Empty text is accepted although it has no header, unlike the "[Key]" text above.
    EXPECT_TRUE(reg.Parse(""));
}

TEST_F(RegistryTest, DamagedFileGivesAnEmptyRegistry) {
    // The session ends before its file is overwritten; the damaged text is then read by the next
    // Boot.
    session.reset();
    std::ofstream(File()) << "this is not a registry\n";
    // Capturing starts before Boot because the registry loads its file, and reports the damage,
    // while the session is being constructed.
    testing::internal::CaptureStderr();
    Boot();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("damaged"), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(session->Reg().KeyExists(u"Anything"));
    session->Reg().SetString(u"Fresh", u"v", u"1"); // the next change writes a good file
    Boot();
    EXPECT_EQ(session->Reg().GetString(u"Fresh", u"v"), u"1");
}

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistry) {
    // Booting alone writes no file; one appears with the first change.
    EXPECT_FALSE(fs::exists(File()));
    // The root key exists even in an empty registry.
    EXPECT_TRUE(session->Reg().KeyExists(u""));
    EXPECT_FALSE(session->Reg().KeyExists(u"Software"));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, 0, &key), 2);
    // An unknown handle is reported as such, and not with the 2 that a missing key gives.
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"Software", 0, 0, &key),
              static_cast<LONG>(ERROR_INVALID_HANDLE));
}

} // namespace

// qxpkg keygen, sign and verify as a maker runs them, and every signature that must not hold.
#include "signing/PackageSignature.h"
#include "testing/ProgramRun.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Drives the program from outside, through its arguments, files, output and exit codes. Every test
// gets its own fixture object and with it its own m_temp, so key and package names can repeat
// between tests.
class QxpkgSigning : public ::testing::Test {
protected:
    qxtest::ProgramOutcome Run(const std::vector<std::string>& args) {
        std::vector<std::string> words = {QXPKG_PROGRAM};
        words.insert(words.end(), args.begin(), args.end());
        return qxtest::RunProgram(words, m_temp.Path());
    }
    fs::path At(const std::string& name) const { return m_temp.Path() / name; }
    void Write(const std::string& name, const std::string& bytes) {
        // The stream is a temporary: it truncates the old file and closes at the end of the
        // statement, so the bytes are written out before the next Run reads them.
        std::ofstream(At(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const { return qxtest::ReadText(At(name)); }

    qxtest::TempDir m_temp{"qxsign"};
};

TEST_F(QxpkgSigning, AKeyPairIsMadeOnceAndItsSecretIsTheOwnersAlone) {
    const qxtest::ProgramOutcome made = Run({"keygen", At("maker").string()});
    ASSERT_EQ(made.exit, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(::stat(At("maker.key").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(At("maker.key")), 72u);
    EXPECT_EQ(fs::file_size(At("maker.pub")), 40u);
    const std::string secret = Read("maker.key");
    // The second run uses the same name and must fail as a command line error, with the first
    // secret unchanged byte for byte.
    const qxtest::ProgramOutcome again = Run({"keygen", At("maker").string()});
    EXPECT_EQ(again.exit, 2);
    EXPECT_NE(again.err.find("is there already"), std::string::npos) << again.err;
    EXPECT_EQ(Read("maker.key"), secret) << "a key is never replaced";
}

// Each row changes what lies beside a signed package, or the key given, and the signature must
// not hold: exit 1 with the reason, or exit 2 for a key that is no key.
TEST_F(QxpkgSigning, VerifyRefusesEverySignatureThatIsNotThisKeysOverTheseBytes) {
    ASSERT_EQ(Run({"keygen", At("maker").string()}).exit, 0);
    ASSERT_EQ(Run({"keygen", At("other").string()}).exit, 0);
    const std::string package(70000, 'p'), second(5000, 's');
    // One case: change is applied after signing, then verify runs with key and must end with exit,
    // and says must occur in its output. Rows that leave key out get the matching public key.
    struct Row {
        const char* what;
        std::function<void()> change;
        int exit;
        const char* says;
        std::string key = "maker.pub";
    };
    auto sigWith = [this](size_t at, char value) {
        // The closure copies at and value, since sigWith has returned by the time it runs. It
        // reads the signature only when called, because b.dat.sig does not exist yet while the
        // table is built.
        return [this, at, value] {
            std::string s = Read("b.dat.sig");
            s[at] = value;
            Write("b.dat.sig", s);
        };
    };
    const std::vector<Row> rows = {
        {"the signature as made", [] {}, 0, "holds"},
        {"no .sig", [this] { fs::remove(At("b.dat.sig")); }, 1, "no signature"},
        {"an empty .sig", [this] { Write("b.dat.sig", ""); }, 1, "it is not a signature file"},
        {"a truncated .sig", [this] { Write("b.dat.sig", Read("b.dat.sig").substr(0, 50)); }, 1,
         "a signature file of 50 bytes, not 80"},
        {"the .sig of another package",
         [this] { fs::copy_file(At("o.dat.sig"), At("b.dat.sig"), fs::copy_options::overwrite_existing); }, 1,
         "does not hold for these bytes"},
        {"a .sig by a key not given",
         [this] {
             // This replaces the maker's signature with a well-formed one by the other key. A
             // failed ASSERT inside a lambda leaves just the lambda, not the test.
             ASSERT_EQ(Run({"sign", "--key", At("other.key").string(), At("b.dat").string()}).exit, 0);
         },
         1, "not by the key given"},
        {"one byte of the package flipped",
         [this] {
             std::string p = Read("b.dat");
             // Flipping the lowest bit turns 'p' (0x70) into 'q' (0x71). The size stays 70000, so
             // the digest alone can show the change.
             p[12345] ^= 1;
             Write("b.dat", p);
         },
         1, "does not hold for these bytes"},
        {"a .sig of an unknown algorithm", sigWith(5, 9), 1, "unknown algorithm 9"},
        {"a .sig of an unknown format version", sigWith(4, 2), 1, "unknown format version 2"},
        {"a key file cut short", [this] { Write("short.pub", Read("maker.pub").substr(0, 39)); }, 2,
         "a public key file of 39 bytes, not 40", "short.pub"},
        {"a secret key given as the public one", [] {}, 2, "it is not a public key file", "maker.key"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Packages and signatures are made afresh for each row, which undoes what the row before
        // changed, so the order of rows does not matter.
        Write("b.dat", package);
        Write("o.dat", second);
        // Signing must work before a refusal can mean anything, hence ASSERT here. The checks
        // after verify are EXPECT, so one failing row does not hide the others.
        ASSERT_EQ(
            Run({"sign", "--key", At("maker.key").string(), At("b.dat").string(), At("o.dat").string()}).exit,
            0);
        r.change();
        const qxtest::ProgramOutcome v = Run({"verify", "--pub", At(r.key).string(), At("b.dat").string()});
        EXPECT_EQ(v.exit, r.exit) << v.err;
        // Success is printed to stdout and refusals to stderr, so the text is looked for in both.
        EXPECT_NE((v.out + v.err).find(r.says), std::string::npos) << v.out << v.err;
    }
}

TEST_F(QxpkgSigning, InspectSaysWhetherASignatureIsThereAndWhetherItHolds) {
    ASSERT_EQ(Run({"keygen", At("maker").string()}).exit, 0);
    ASSERT_EQ(Run({"keygen", At("other").string()}).exit, 0);
    const std::string made = Run({"diag", "--version", "1.05", "-o", At("b.dat").string()}).err;
    // The file's existence is checked in place of the exit code, with the program's error text
    // shown if it is missing.
    ASSERT_TRUE(fs::exists(At("b.dat"))) << made;
    qxtest::ProgramOutcome plain = Run({"inspect", At("b.dat").string()});
    // With no key given, a missing signature is stated but is no problem of the package, so the
    // exit code stays 0.
    EXPECT_EQ(plain.exit, 0) << plain.err;
    EXPECT_NE(plain.out.find("signature         none"), std::string::npos) << plain.out;
    ASSERT_EQ(Run({"sign", "--key", At("maker.key").string(), At("b.dat").string()}).exit, 0);
    qxtest::ProgramOutcome held = Run({"inspect", "--pub", At("maker.pub").string(), At("b.dat").string()});
    EXPECT_EQ(held.exit, 0) << held.err;
    // The comma matters: "does not hold" cannot match ", holds".
    EXPECT_NE(held.out.find(", holds"), std::string::npos) << held.out;
    // The signature is intact but was made by maker, so checking it against the other key must
    // fail.
    qxtest::ProgramOutcome foreign =
        Run({"inspect", "--pub", At("other.pub").string(), At("b.dat").string()});
    EXPECT_EQ(foreign.exit, 1) << "a package its key did not sign is a problem of the package";
    EXPECT_NE(foreign.out.find("does not hold"), std::string::npos) << foreign.out;
}

} // namespace

/*
 * Checks the forecast of an update against an update that really takes place, over a table of card
 * conditions. For a row, a fresh device is made and its card filled, then signed if the row asks,
 * and only then altered, so that the alteration is the last thing the device sees. The plan is
 * made first and compared with the row's expectations; the same folder is then run and its files
 * hashed before and after. The device context is a global shared by these steps, so it is reset
 * between them. A last boot reads back the versions the run left.
 */
#include "Commands.h"
#include "PlanPrediction.h"
#include "RunDevice.h"

#include "device/DeviceContext.h"
#include "platform/Text.h"
#include "signing/PackageSignature.h"
#include "sim/DeviceMaker.h"
#include "testing/TempDir.h"
#include "tools/qxpkg/PatchPackage.h"
#include "tools/qxpkg/SigningCommands.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qxsim {
namespace {

namespace fs = std::filesystem;

// The card's package of kind `k` ('m', 'b', 'o', 'd') on a device that `qxsim card` filled.
fs::path Package(const fs::path& dev, char k) {
    // For 'd' this gives dev/card/private/zuriviv/QXTM5/TM5_d.dat. The explicit std::string is
    // needed because adding a char to a literal would move the pointer instead of appending.
    return dev / "card" / "private" / "zuriviv" / "QXTM5" / (std::string("TM5_") + k + ".dat");
}

std::vector<uint8_t> Bytes(const fs::path& file) {
    // The buffer takes its size from the file system before the read, so an empty file gives an
    // empty vector; file_size throws when the file is missing.
    std::vector<uint8_t> bytes(fs::file_size(file));
    std::ifstream(file, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Replaces the whole content, so a shorter package leaves no tail of the old one. The stream is a
// temporary and closes at the end of the statement, which puts the bytes in the file before the
// caller goes on.
void Put(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every regular file below `dir`: its size and BLAKE2b-256, hex, as the test reads it.
std::map<std::string, std::pair<uint64_t, std::string>> Snapshot(const fs::path& dir) {
    std::map<std::string, std::pair<uint64_t, std::string>> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        // The link test comes first because asking a link loop for its type would throw. A FIFO is
        // left out since reading it would block, and a file without owner read permission because
        // its bytes cannot be had for comparison.
        if (it->is_symlink() || !it->is_regular_file() ||
            (it->status().permissions() & fs::perms::owner_read) == fs::perms::none) {
            continue;
        }
        const std::vector<uint8_t> bytes = Bytes(it->path());
        unsigned char hash[crypto_generichash_BYTES];
        crypto_generichash(hash, sizeof hash, bytes.data(), bytes.size(), nullptr, 0);
        // Two digits for each of the 32 hash bytes and the closing zero: 65 characters.
        char hex[2 * sizeof hash + 1];
        sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
        // Keys are relative with forward slashes, such as "nand/DIC/EIWA.DIC", the form
        // WrittenFile::path uses, so the two can be compared as plain strings.
        out[it->path().lexically_relative(dir).generic_string()] = {bytes.size(), hex};
    }
    return out;
}

// One condition of the card and what both the plan and the run must make of it.
struct Row {
    // Also the source of the test's name, so two rows must still differ once spaces and
    // punctuation are dropped.
    const char* card;
    // Runs after the card is filled and signed, and before the plan is made; it gets the device
    // folder, not the card.
    std::function<void(const fs::path& dev)> change;
    int finalScreen;
    std::vector<std::string> updaters; // the components whose updaters run, in order
    bool dictionaryWritten;            // the run writes files under nand/
    const char* problem;               // a part of the one problem named; nullptr: none
    // The device trusts kMakerSeed's key and every package on its card is signed by it, before
    // `change`.
    bool signedCard = false;
    TrustPlan::State trust = TrustPlan::State::Off; // as the plan reads the device's list
};

// A fixed seed gives the same key pair at every call, so the key put in the device's list and the
// key that signs the card match without being passed around.
constexpr std::array<uint8_t, 32> kMakerSeed = {7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1,
                                                7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1};

signing::KeyPair Maker() {
    return *signing::KeyPairFromSeed(kMakerSeed);
}

// GoogleTest finds this by argument lookup and prints the row's text in its messages, where it
// would otherwise dump the object's raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.card;
}

// The order counts, as the lists are compared element by element: the MCU updater comes last.
const std::vector<std::string> kAll = {"diag", "os", "dic", "mcu"};

// In these rows 156 ends a run in which updaters ran, even when one package was left aside, 154
// ends the up-to-date one, and 158 ends those stopped before any updater by a missing or refused
// package. Most alterations touch a single package, so that exactly one problem is expected.
std::vector<Row> Rows() {
    return {
        {"the good card", [](const fs::path&) {}, 156, kAll, true, nullptr},
        {"an up-to-date device",
         [](const fs::path& dev) {
             // Fills the card again with packages at the versions the device already has, so there
             // is nothing to update and no updater may open.
             ASSERT_EQ(
                 PutPackages(dev, {"--mcu", "1.00", "--diag", "1.00", "--os", "1.00", "--dic", "1.00000"}),
                 0);
         },
         154,
         {},
         false,
         nullptr},
        {"a 0-byte m.dat",
         [](const fs::path& dev) { fs::resize_file(Package(dev, 'm'), 0); },
         156,
         {"diag", "os", "dic"},
         true,
         "TM5_m.dat is only 0 bytes long"},
        {"an empty d.dat",
         [](const fs::path& dev) { fs::resize_file(Package(dev, 'd'), 0); },
         156,
         {"diag", "os", "mcu"},
         false,
         "TM5_d.dat is empty"},
        {"a b.dat that is a folder",
         [](const fs::path& dev) {
             // The package must go first: create_directory fails where a plain file holds the
             // name.
             fs::remove(Package(dev, 'b'));
             fs::create_directory(Package(dev, 'b'));
         },
         156,
         {"os", "dic", "mcu"},
         true,
         "TM5_b.dat is a folder: the device cannot read its version"},
        {"an o.dat the device cannot read",
         [](const fs::path& dev) { fs::permissions(Package(dev, 'o'), fs::perms::none); },
         156,
         {"diag", "dic", "mcu"},
         true,
         "TM5_o.dat is a file that cannot be read"},
        {"a truncated d.dat",
         [](const fs::path& dev) { fs::resize_file(Package(dev, 'd'), 20000); },
         156,
         {"diag", "os", "mcu"},
         false,
         "TM5_d.dat does not load (a record or its data is cut short"},
        {"a d.dat with a bad header",
         [](const fs::path& dev) {
             std::vector<uint8_t> d = Bytes(Package(dev, 'd'));
             d[4] ^= 0x40; // the first record's type, under its sum
             Put(Package(dev, 'd'), d);
         },
         156,
         {"diag", "os", "mcu"},
         false,
         "TM5_d.dat does not load (a record has a wrong size field or sum"},
        {"a d.dat that is a folder",
         [](const fs::path& dev) {
             fs::remove(Package(dev, 'd'));
             fs::create_directory(Package(dev, 'd'));
         },
         156,
         {"diag", "os", "mcu"},
         false,
         "TM5_d.dat does not load (it does not open: it is a folder)"},
        {"an o.dat that is a FIFO",
         [](const fs::path& dev) {
             // mkfifo refuses a name that exists. The mode grants reading, so it is the kind of
             // file, not its permissions, that this row tries.
             fs::remove(Package(dev, 'o'));
             ASSERT_EQ(::mkfifo(Package(dev, 'o').c_str(), 0644), 0);
         },
         156,
         {"diag", "dic", "mcu"},
         true,
         "TM5_o.dat is a FIFO: the device cannot read its version"},
        {"a link loop in the device folder",
         [](const fs::path& dev) {
             // a points to b and b back to a, so neither resolves. Anything that walks or copies
             // the folder must get past the pair without following it.
             fs::create_symlink("b", dev / "nand" / "a");
             fs::create_symlink("a", dev / "nand" / "b");
         },
         156, kAll, true, nullptr},
        {"a d.dat that is a link to a package elsewhere on the card",
         [](const fs::path& dev) {
             // A relative link is resolved from the folder that holds it: three steps up from
             // card/private/zuriviv/QXTM5 is card, so the target is card/kept/d.dat. The device
             // should treat it like the plain file, with no problem named.
             fs::create_directories(dev / "card" / "kept");
             fs::rename(Package(dev, 'd'), dev / "card" / "kept" / "d.dat");
             fs::create_symlink("../../../kept/d.dat", Package(dev, 'd'));
         },
         156, kAll, true, nullptr},
        {"a d.dat that is a link loop",
         [](const fs::path& dev) {
             fs::remove(Package(dev, 'd'));
             // The link names itself, so the path exists as an entry but never leads to a file;
             // the plan must call it missing, and say why.
             fs::create_symlink("TM5_d.dat", Package(dev, 'd'));
         },
         158,
         {},
         false,
         "TM5_d.dat is missing: it is a link loop"},
        {"a dictionary chain none of whose patches applies",
         [](const fs::path& dev) {
             // The only patch starts from 1.05000 while the device holds 1.00000. The package
             // loads, so its updater still runs and the screen is 156, but nothing below nand/ is
             // written.
             qxpkg::Patch p;
             p.version = "1.06000";
             p.baseVersion = "1.05000";
             p.files = {qxpkg::VersionFileEntry("1.06000", "TM5_", "QXTM5", 1767225600)};
             std::string error;
             auto package = qxpkg::BuildDicPackage(std::span(&p, 1), &error);
             ASSERT_TRUE(package) << error;
             Put(Package(dev, 'd'), *package);
         },
         156, kAll, false,
         "no patch of TM5_d.dat applies to the installed dictionary data 1.00000 (its patches start from "
         "1.05000)"},
        {"a trusting device with a signed card", [](const fs::path&) {}, 156, kAll, true, nullptr, true,
         TrustPlan::State::Keys},
        {"an o.dat without signature on a trusting device",
         [](const fs::path& dev) { fs::remove(Package(dev, 'o').string() + ".sig"); },
         158,
         {},
         false,
         "TM5_o.dat is refused for its signature: no signature",
         true,
         TrustPlan::State::Keys},
        {"a b.dat with the m.dat's signature",
         [](const fs::path& dev) {
             // The signature is genuine and its key trusted, but it was made over the bytes of
             // m.dat. The overwrite option is needed because b.dat already has a signature from
             // the signing step.
             fs::copy_file(Package(dev, 'm').string() + ".sig", Package(dev, 'b').string() + ".sig",
                           fs::copy_options::overwrite_existing);
         },
         158,
         {},
         false,
         "TM5_b.dat is refused for its signature: the signature does not hold for these bytes",
         true,
         TrustPlan::State::Keys},
        {"a d.dat signed by a key the device does not trust",
         [](const fs::path& dev) {
             // The key is new at every run, so its id cannot be foretold; the expected text
             // therefore stops at "signed by key".
             const std::optional<signing::KeyPair> other = signing::MakeKeyPair();
             ASSERT_TRUE(other);
             std::string error;
             ASSERT_TRUE(qxpkg::SignPackage(Package(dev, 'd'), other->secretKey, &error)) << error;
         },
         158,
         {},
         false,
         "TM5_d.dat is refused for its signature: signed by key",
         true,
         TrustPlan::State::Keys},
        {"a damaged list of trusted keys",
         [](const fs::path& dev) { std::ofstream(dev / "nand2" / "TRUSTED.KEYS", std::ios::app) << 'x'; },
         158,
         {},
         false,
         "are a list the device cannot use (it is 41 bytes, not 1 to 64 public keys of 40): every package is "
         "refused",
         true,
         TrustPlan::State::Damaged},
    };
}

class PlanPredictionTest : public ::testing::TestWithParam<Row> {
protected:
    // sodium_init returns 0 the first time and 1 when the library is already set up, so only a
    // negative value is a failure.
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    qxtest::TempDir m_temp{"qxplan"};
};

// Each card planned and then run: the plan names what the device leaves aside, and what it foresees
// is what the run on the folder itself shows and writes.
TEST_P(PlanPredictionTest, ThePlanIsWhatTheRunDoes) {
    const Row& row = GetParam();
    {
        const fs::path dev = m_temp.Path() / "dev";
        std::string error;
        sim::DeviceOptions options;
        if (row.signedCard) {
            // A list of one key is 40 bytes long, which is why the row that appends one byte
            // expects the plan to speak of 41.
            options.trustedKeys = signing::PublicKeyFile(Maker().publicKey);
        }
        ASSERT_TRUE(sim::MakeDevice(dev, options, &error)) << error;
        ASSERT_EQ(PutPackages(dev), 0);
        // Signing must precede the row's change: a package altered afterwards keeps a signature
        // for its former bytes, and a signature that the row removes is not put back.
        if (row.signedCard) {
            for (char k : {'m', 'b', 'o', 'd'}) {
                ASSERT_TRUE(qxpkg::SignPackage(Package(dev, k), Maker().secretKey, &error)) << error;
            }
        }
        row.change(dev);

        Plan plan;
        ASSERT_TRUE(MakePlan(dev, plan, &error)) << error;
        if (row.problem == nullptr) {
            EXPECT_TRUE(plan.problems.empty()) << plan.problems.front();
        } else {
            // The message guards against an empty list because the check also fails with no
            // problem at all, when back() would have no element to give.
            ASSERT_EQ(plan.problems.size(), 1u) << (plan.problems.empty() ? "" : plan.problems.back());
            // Only a part is matched, since the full line may hold paths or key ids that differ
            // from run to run.
            EXPECT_NE(plan.problems[0].find(row.problem), std::string::npos) << plan.problems[0];
        }
        EXPECT_EQ(plan.run.finalScreen, row.finalScreen);
        EXPECT_EQ(plan.trust.state, row.trust);
        if (row.trust == TrustPlan::State::Keys) {
            EXPECT_EQ(plan.trust.keyIds,
                      std::vector<std::string>{signing::KeyIdText(signing::KeyIdOf(Maker().publicKey))});
        }
        if (row.signedCard && row.problem == nullptr) {
            for (const PackagePlan& p : plan.packages) {
                EXPECT_EQ(p.signature.state, SignatureState::Holds) << p.path;
            }
        }
        std::vector<std::string> planned;
        for (const UpdaterRun& u : plan.run.updaters) {
            planned.push_back(u.component);
        }
        EXPECT_EQ(planned, row.updaters);

        // Taken after the plan and right before the run, so every difference found later comes
        // from the run.
        const auto before = Snapshot(dev);
        RunSetup setup;
        setup.deviceDir = dev;
        // The same answer the plan assumes at the question; another key would make the two
        // incomparable.
        setup.actions.push_back(*sim::ParseKey("y"));
        RunOutcome outcome;
        // Planning boots devices in this same process. The run must start from a blank context,
        // not from what those boots left.
        g_devCtx = DeviceContext{};
        ASSERT_TRUE(RunDevice(setup, outcome, &error)) << error;
        g_devCtx = DeviceContext{};
        const auto after = Snapshot(dev);

        EXPECT_EQ(plan.run.screens, outcome.report.screens);
        EXPECT_EQ(plan.run.finalScreen, outcome.report.finalScreen);
        // Fatal on a mismatch, because the loop below indexes both lists with one counter.
        ASSERT_EQ(plan.run.updaters.size(), outcome.report.modals.size());
        for (size_t i = 0; i < plan.run.updaters.size(); ++i) {
            EXPECT_EQ(plan.run.updaters[i].caption, platform::WideToUtf8(outcome.report.modals[i].caption));
            EXPECT_EQ(plan.run.updaters[i].result, outcome.report.modals[i].result);
        }
        std::set<std::string> changed;
        // Finds files that are new or whose size or digest differs. Removed files are absent from
        // this map, so they need the second loop, over the earlier snapshot.
        for (const auto& [path, file] : after) {
            if (!before.contains(path) || before.at(path) != file) {
                changed.insert(path);
            }
        }
        for (const auto& [path, file] : before) {
            if (!after.contains(path)) {
                changed.insert(path);
            }
        }
        std::set<std::string> foreseen;
        for (const WrittenFile& w : plan.run.written) {
            foreseen.insert(w.path);
            if (w.removed) {
                EXPECT_FALSE(after.contains(w.path)) << w.path;
            } else if (after.contains(w.path)) {
                // Knowing that a file changes is not enough: the plan must also have its final
                // size and digest right.
                EXPECT_EQ(after.at(w.path), std::make_pair(w.size, w.digest)) << w.path;
            }
        }
        // Equality works both ways: a change the plan missed fails, and so does one it foresaw
        // that did not happen.
        EXPECT_EQ(foreseen, changed);
        // The slash in the prefix matters: without it nand.img and files below nand2/ would count
        // as dictionary files.
        EXPECT_EQ(std::any_of(changed.begin(), changed.end(),
                              [](const std::string& p) { return p.starts_with("nand/"); }),
                  row.dictionaryWritten);

        // Boots the folder as the run left it. ReadInstalledVersions takes no folder and reads the
        // device now booted, so it must come after this and before the context is cleared.
        auto next = DryBoot::Start(dev, false, &error);
        ASSERT_TRUE(next) << error;
        const InstalledVersions now = ReadInstalledVersions();
        g_devCtx = DeviceContext{};
        EXPECT_EQ(now.mcu, plan.run.after.mcu);
        EXPECT_EQ(now.diag, plan.run.after.diag);
        EXPECT_EQ(now.os, plan.run.after.os);
        EXPECT_EQ(now.dic, plan.run.after.dic);
    }
}

// Test names may hold only letters, digits and underscores, so the row's text is reduced: "a
// 0-byte m.dat" becomes "a0bytemdat".
INSTANTIATE_TEST_SUITE_P(Cards, PlanPredictionTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (char c : std::string(info.param.card)) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 if (std::isalnum(static_cast<unsigned char>(c))) {
                                     name += c;
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace qxsim

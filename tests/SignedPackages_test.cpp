// Signed packages end to end. A device that trusts keys ("\Nand2\TRUSTED.KEYS") takes the card only
// when every package it would take has beside it the signature of a trusted key over exactly its
// bytes: any other card ends on the damaged-data screen with nothing written, and the debug channel
// names the package and why. Every case also runs on a device that trusts no key, which updates as
// it always has: it never looks at a signature, so a package changed under sound sums is installed.
//
// Then the card changed between the check and the write: each updater, reading again a package that
// is not the one checked, fails before the component is marked as in place.
#include "signing/PackageDigest.h"
#include "signing/PackageSignature.h"
#include "sim/DeviceMaker.h"
#include "testing/CardSet.h"
#include "testing/DeviceParts.h"
#include "testing/DeviceRun.h"
#include "testing/TempDir.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PatchPackage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qxtest::parts;

enum Package : size_t { kMcu = 0, kDiag = 1, kOs = 2, kDic = 3 };
constexpr const char* kNames[] = {"TM5_m.dat", "TM5_b.dat", "TM5_o.dat", "TM5_d.dat"};

const signing::KeyPair& KeyA() {
    static const signing::KeyPair key = *signing::MakeKeyPair();
    return key;
}
const signing::KeyPair& KeyB() {
    static const signing::KeyPair key = *signing::MakeKeyPair();
    return key;
}

Bytes SignatureOf(const Bytes& package, const signing::KeyPair& key) {
    signing::PackageDigest digest;
    digest.Add(package);
    return signing::SignatureFile(signing::SignDigest(digest.Finish(), key.secretKey));
}

Bytes ListOf(std::initializer_list<const signing::KeyPair*> keys) {
    Bytes list;
    for (const signing::KeyPair* k : keys) {
        Bytes file = signing::PublicKeyFile(k->publicKey);
        list.insert(list.end(), file.begin(), file.end());
    }
    return list;
}

// What goes on the card and into the device's list of keys.
struct Card {
    qxtest::CardPackages packages;
    std::array<std::optional<Bytes>, 4> signatures;
    // The device's "\Nand2\TRUSTED.KEYS"; none for a device that trusts no key.
    std::optional<Bytes> trust;

    void Sign(Package p, const signing::KeyPair& key) { signatures[p] = SignatureOf(packages[p], key); }
};

// The sound card, every package signed by key A, on a device that trusts key A.
Card SoundSignedCard() {
    static const qxtest::CardPackages packages = [] {
        std::string error;
        std::optional<qxtest::CardPackages> p = qxtest::BuildCardPackages(qxtest::CardSet{}, &error);
        EXPECT_TRUE(p) << error;
        return p.value_or(qxtest::CardPackages{});
    }();
    Card card{packages, {}, ListOf({&KeyA()})};
    for (Package p : {kMcu, kDiag, kOs, kDic}) {
        card.Sign(p, KeyA());
    }
    return card;
}

// One byte one higher and the next one lower, from `at` on where neither wraps: the byte sums of
// every check and of every read-back stay as they were, only a digest can tell.
void NudgeUnderSoundSums(Bytes& p, size_t at) {
    while (at + 1 < p.size() && (p[at] == 0xFF || p[at + 1] == 0)) {
        ++at;
    }
    ASSERT_LT(at + 1, p.size());
    ++p[at];
    --p[at + 1];
}

size_t DicDataOf(const Bytes& d, size_t record) {
    return qxpkg::WalkRecords(d).records.at(record).offset + qxpkg::kRecordSize;
}
// The records of the card's d.dat: header, NEW.DIC (3000 bytes), EIWA.DIC, the delete, version.txt.
constexpr size_t kNewDicRecord = 1;
constexpr size_t kVersionRecord = 4;

void WriteBytes(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fs::path CardFolder(const fs::path& dir) {
    return dir / "card" / "private" / "zuriviv" / "QXTM5";
}

// A device made afresh with `trust` as its list of keys and the card put in.
fs::path MakeDeviceWithCard(const qxtest::TempDir& temp, const char* name, const Card& card,
                            const std::optional<Bytes>& trust) {
    const fs::path dir = temp.Path() / name;
    std::string error;
    EXPECT_TRUE(sim::MakeDevice(dir, {}, &error)) << error;
    if (trust) {
        WriteBytes(dir / "nand2" / "TRUSTED.KEYS", *trust);
    }
    EXPECT_TRUE(qxtest::PutPackages(dir, qxtest::CardSet{}, card.packages, &error)) << error;
    for (size_t p = 0; p < 4; ++p) {
        if (card.signatures[p]) {
            WriteBytes(CardFolder(dir) / (std::string(kNames[p]) + ".sig"), *card.signatures[p]);
        }
    }
    return dir;
}

std::string DebugText(const qxtest::BootRun& run) {
    std::string text;
    for (const std::u16string& line : run.debug) {
        for (char16_t c : line) {
            text += static_cast<char>(c);
        }
        text += '\n';
    }
    return text;
}

// ---- the table

struct SignedCase {
    const char* name;
    std::function<void(Card&)> change;
    // On the device that trusts keys: the package refused and a piece of the reason the debug
    // channel gives; none where the card is taken.
    const char* refused;
    const char* why;
};

void PrintTo(const SignedCase& c, std::ostream* os) {
    *os << c.name;
}

class SignedPackages : public ::testing::TestWithParam<SignedCase> {};

TEST_P(SignedPackages, ATrustingDeviceTakesOnlyWhatItsKeysSignedAndAPlainOneIgnoresSignatures) {
    const SignedCase& c = GetParam();
    Card card = SoundSignedCard();
    if (c.change) {
        c.change(card);
    }
    qxtest::TempDir temp("qxsigned");

    const fs::path trusting = MakeDeviceWithCard(temp, "trusting", card, card.trust);
    auto before = qxtest::Snapshot(trusting);
    qxtest::BootRun run = qxtest::BootDevice(trusting, qxtest::Keys({"y"}));
    const std::string debug = DebugText(run);
    if (c.refused != nullptr) {
        EXPECT_EQ(run.report.screens, (std::vector<int>{160, 159, 155, 158}));
        EXPECT_EQ(Updaters(run.report.modals), "");
        EXPECT_EQ(ChangedParts(before, qxtest::Snapshot(trusting)), kNothing)
            << "nothing written, the card kept";
        EXPECT_NE(debug.find(std::string("Package signature: ") + c.refused + " refused: "),
                  std::string::npos)
            << debug;
        EXPECT_NE(debug.find(c.why), std::string::npos) << debug;
    } else {
        EXPECT_EQ(run.report.finalScreen, 156);
        EXPECT_EQ(Updaters(run.report.modals), kAllFour);
        EXPECT_EQ(ChangedParts(before, qxtest::Snapshot(trusting)), kAllParts);
        EXPECT_EQ(debug.find("Package signature"), std::string::npos) << debug;
    }

    // The same card on a device that trusts no key: the update of all four, as without signatures.
    const fs::path plain = MakeDeviceWithCard(temp, "plain", card, std::nullopt);
    before = qxtest::Snapshot(plain);
    run = qxtest::BootDevice(plain, qxtest::Keys({"y"}));
    EXPECT_EQ(run.report.finalScreen, 156);
    EXPECT_EQ(Updaters(run.report.modals), kAllFour);
    EXPECT_EQ(ChangedParts(before, qxtest::Snapshot(plain)), kAllParts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedPackages,
    ::testing::Values(
        SignedCase{"signed_by_a_trusted_key", nullptr, nullptr, nullptr},
        // A maker changing keys: the device trusts the old and the new one while packages of both
        // are about.
        SignedCase{"signed_by_either_of_two_trusted_keys",
                   [](Card& c) {
                       c.trust = ListOf({&KeyA(), &KeyB()});
                       c.Sign(kOs, KeyB());
                   },
                   nullptr, nullptr},
        SignedCase{"mcu_without_signature", [](Card& c) { c.signatures[kMcu].reset(); }, "TM5_m.dat",
                   "no signature (TM5_m.dat.sig)"},
        SignedCase{"diag_without_signature", [](Card& c) { c.signatures[kDiag].reset(); }, "TM5_b.dat",
                   "no signature (TM5_b.dat.sig)"},
        SignedCase{"os_without_signature", [](Card& c) { c.signatures[kOs].reset(); }, "TM5_o.dat",
                   "no signature (TM5_o.dat.sig)"},
        SignedCase{"dic_without_signature", [](Card& c) { c.signatures[kDic].reset(); }, "TM5_d.dat",
                   "no signature (TM5_d.dat.sig)"},
        SignedCase{"empty_signature", [](Card& c) { c.signatures[kOs] = Bytes{}; }, "TM5_o.dat",
                   "it is not a signature file"},
        SignedCase{"truncated_signature", [](Card& c) { c.signatures[kMcu]->pop_back(); }, "TM5_m.dat",
                   "a signature file of 79 bytes, not 80"},
        SignedCase{"signature_of_another_package_moved_beside_it",
                   [](Card& c) { c.signatures[kOs] = c.signatures[kDiag]; }, "TM5_o.dat",
                   "does not hold for these bytes"},
        SignedCase{"signed_by_an_untrusted_key", [](Card& c) { c.Sign(kDic, KeyB()); }, "TM5_d.dat",
                   "which the device does not trust"},
        SignedCase{"signed_by_a_key_the_list_dropped", [](Card& c) { c.trust = ListOf({&KeyB()}); },
                   "TM5_m.dat", "which the device does not trust"},
        SignedCase{"signature_of_an_unknown_algorithm", [](Card& c) { (*c.signatures[kDiag])[5] = 7; },
                   "TM5_b.dat", "an unknown algorithm 7"},
        SignedCase{"signature_of_an_unknown_format_version", [](Card& c) { (*c.signatures[kDic])[4] = 2; },
                   "TM5_d.dat", "an unknown format version 2"},
        // A package changed after it was signed, its sums still sound: only the signature tells.
        SignedCase{"mcu_changed_under_sound_sums",
                   [](Card& c) { NudgeUnderSoundSums(c.packages[kMcu], 0x100); }, "TM5_m.dat",
                   "does not hold for these bytes"},
        SignedCase{"diag_changed_under_sound_sums",
                   [](Card& c) { NudgeUnderSoundSums(c.packages[kDiag], 0x80000); }, "TM5_b.dat",
                   "does not hold for these bytes"},
        SignedCase{"os_changed_under_sound_sums",
                   [](Card& c) { NudgeUnderSoundSums(c.packages[kOs], 0x100000); }, "TM5_o.dat",
                   "does not hold for these bytes"},
        SignedCase{"dic_file_data_changed_under_sound_sums",
                   [](Card& c) {
                       NudgeUnderSoundSums(c.packages[kDic], DicDataOf(c.packages[kDic], kNewDicRecord));
                   },
                   "TM5_d.dat", "does not hold for these bytes"},
        // Bytes no sum covers, which the device never uses, are signed all the same: the padding of
        // a data block in d.dat, and an m.dat longer than the 16384 bytes the MCU takes.
        SignedCase{
            "dic_block_padding_changed",
            [](Card& c) { c.packages[kDic][DicDataOf(c.packages[kDic], kNewDicRecord) + 3000] ^= 0x01; },
            "TM5_d.dat", "does not hold for these bytes"},
        SignedCase{"mcu_bytes_past_what_the_mcu_takes_changed",
                   [](Card& c) {
                       c.packages[kMcu].resize(20000, 0x77);
                       c.Sign(kMcu, KeyA());
                       c.packages[kMcu][19000] ^= 0x01;
                   },
                   "TM5_m.dat", "does not hold for these bytes"},
        // A list that cannot be read whole trusts nothing: every package is refused, never taken
        // unchecked.
        SignedCase{"key_list_cut_short", [](Card& c) { c.trust->pop_back(); }, "TM5_m.dat",
                   "the trusted keys are damaged"},
        SignedCase{"key_list_of_a_wrong_size", [](Card& c) { c.trust->push_back(0); }, "TM5_m.dat",
                   "the trusted keys are damaged"},
        SignedCase{"key_list_of_more_than_64_keys",
                   [](Card& c) {
                       Bytes one = *c.trust;
                       for (int k = 0; k < 64; ++k) {
                           c.trust->insert(c.trust->end(), one.begin(), one.end());
                       }
                   },
                   "TM5_m.dat", "the trusted keys are damaged"},
        SignedCase{"key_list_holding_a_signature", [](Card& c) { c.trust = Bytes(*c.signatures[kMcu]); },
                   "TM5_m.dat", "the trusted keys are damaged"},
        SignedCase{"empty_key_list", [](Card& c) { c.trust = Bytes{}; }, "TM5_m.dat",
                   "the trusted keys are damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that trusts no key is not moved by signatures beside the packages: the same screens at
// the same times, the same debug lines, the same bytes written.
TEST(SignedPackagesOnAPlainDevice, ChangeNothingOfTheUpdate) {
    qxtest::TempDir temp("qxplain");
    Card signedCard = SoundSignedCard();
    Card unsignedCard = signedCard;
    unsignedCard.signatures = {};
    struct Outcome {
        qxtest::BootRun run;
        std::map<std::string, Bytes> after;
    };
    auto runOn = [&](const char* name, const Card& card) {
        const fs::path dir = MakeDeviceWithCard(temp, name, card, std::nullopt);
        Outcome o{qxtest::BootDevice(dir, qxtest::Keys({"y"})), {}};
        o.after = qxtest::Snapshot(dir);
        std::erase_if(o.after, [](const auto& file) { return file.first.ends_with(".sig"); });
        return o;
    };
    const Outcome withSignatures = runOn("signed", signedCard);
    const Outcome without = runOn("unsigned", unsignedCard);
    EXPECT_EQ(withSignatures.run.report.finalScreen, 156);
    EXPECT_EQ(withSignatures.run.report.screens, without.run.report.screens);
    EXPECT_EQ(withSignatures.run.report.endTime, without.run.report.endTime);
    EXPECT_EQ(withSignatures.run.report.frames, without.run.report.frames);
    EXPECT_EQ(withSignatures.run.bar, without.run.bar);
    EXPECT_EQ(withSignatures.run.debug, without.run.debug);
    EXPECT_TRUE(withSignatures.after == without.after);
}

// ---- the card changed between the check and the write

Bytes SectorOf(const Bytes& image, uint32_t sector) {
    const auto at = image.begin() + static_cast<std::ptrdiff_t>(size_t{sector} * img::kSectorSize);
    return Bytes(at, at + img::kSectorSize);
}

Bytes DicPackageOfAnotherVersion() {
    qxtest::CardSet set;
    set.dic = "1.06000";
    std::string error;
    std::optional<qxtest::CardPackages> p = qxtest::BuildCardPackages(set, &error);
    EXPECT_TRUE(p) << error;
    return p ? (*p)[kDic] : Bytes{};
}

// What tells that an image is in place: the DIAG image's header sector, and the trailer of the OS
// copy not in use (copy 2, which holds none on the made device). A new one is never written there.
constexpr uint32_t kDiagHeaderSector = NandLayout::DiagArea() + 0x1000 / img::kSectorSize;
constexpr uint32_t kNewOsTrailerSector = NandLayout::OsCopy(2) + img::kOsTrailerSector;

struct SwapCase {
    const char* name;
    Package package;
    // The package the card holds once its updater has opened.
    std::function<void(Bytes&)> change;
    // A failed read keeps an image updater on its X mark after its last attempt (the main screen
    // stays on 155); an updater that refuses its package ends with 3 (157).
    int finalScreen;
    std::string updaters;
    Parts changes;
    std::optional<uint32_t> markerSector;
};

void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

class CardChangedAfterItsCheck : public ::testing::TestWithParam<SwapCase> {};

TEST_P(CardChangedAfterItsCheck, FailsItsUpdaterBeforeTheComponentIsMarkedAsInPlace) {
    const SwapCase& c = GetParam();
    Card card = SoundSignedCard();
    qxtest::TempDir temp("qxswapped");
    const fs::path dir = MakeDeviceWithCard(temp, "device", card, card.trust);
    const std::u16string titles[] = {u"Update MCU", u"Update DIAG", u"Update OS", u"Update Dic Data Patch"};
    const fs::path package = CardFolder(dir) / kNames[c.package];
    Bytes swapped = card.packages[c.package];
    c.change(swapped);
    qxtest::RunHooks hooks;
    hooks.onModal = [&](sim::Device&, const sim::ModalWindow& m) {
        if (!m.ended && m.caption == titles[c.package]) {
            WriteBytes(package, swapped);
        }
    };
    auto before = qxtest::Snapshot(dir);
    qxtest::BootRun run = qxtest::BootDevice(dir, qxtest::Keys({"y"}), nullptr, hooks);
    EXPECT_EQ(run.report.finalScreen, c.finalScreen);
    EXPECT_EQ(Updaters(run.report.modals), c.updaters);
    auto after = qxtest::Snapshot(dir);
    const std::string onCard = fs::relative(package, dir).string();
    EXPECT_EQ(after.at(onCard), swapped);
    after.erase(onCard);
    before.erase(onCard);
    EXPECT_EQ(ChangedParts(before, after), c.changes);
    // The marker as it was, or cleared (the DIAG image is given up as its first block goes in), never
    // a new one.
    if (c.markerSector) {
        const Bytes marker = SectorOf(after.at("nand.img"), *c.markerSector);
        EXPECT_TRUE(marker == SectorOf(before.at("nand.img"), *c.markerSector) ||
                    marker == Bytes(img::kSectorSize))
            << c.name;
    }
    const std::string debug = DebugText(run);
    EXPECT_NE(debug.find("not the signed package checked"), std::string::npos) << debug;
}

// The dictionary's version record ("nand/version.txt") is never among the changes: the next start
// still reads the old version and repeats the update.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardChangedAfterItsCheck,
    ::testing::Values(
        SwapCase{"diag_image", kDiag, [](Bytes& p) { NudgeUnderSoundSums(p, 0x80000); }, 155, "DIAG open",
                 kDiagImage, kDiagHeaderSector},
        // Found in the boot block before either copy of it is written: refused as a boot block that
        // cannot be read is.
        SwapCase{"os_boot_block", kOs, [](Bytes& p) { NudgeUnderSoundSums(p, 0x100); }, 157, "DIAG 6, OS 3",
                 kDiagImage, kNewOsTrailerSector},
        SwapCase{"os_image", kOs, [](Bytes& p) { NudgeUnderSoundSums(p, 0x100000); }, 155, "DIAG 6, OS open",
                 Union({kDiagImage, kBootBlock, {"nand.img os2"}}), kNewOsTrailerSector},
        // Refused before the MCU hears anything.
        SwapCase{"mcu_firmware", kMcu, [](Bytes& p) { NudgeUnderSoundSums(p, 0x100); }, 157,
                 "DIAG 6, OS 6, DIC 0, MCU 3", Union({kDiagImage, kOsImage, kDictionary}), std::nullopt},
        // The file whose data differ is left as a failed read leaves it; the files after it are not
        // written.
        SwapCase{"dic_file_data", kDic, [](Bytes& p) { NudgeUnderSoundSums(p, DicDataOf(p, kNewDicRecord)); },
                 155, "DIAG 6, OS 6, DIC open",
                 Union({kDiagImage, kOsImage, {"nand/DIC/NEW.DIC", "nand/version_.txt"}}), std::nullopt},
        SwapCase{"dic_version_record", kDic,
                 [](Bytes& p) { NudgeUnderSoundSums(p, DicDataOf(p, kVersionRecord) + 20); }, 155,
                 "DIAG 6, OS 6, DIC open",
                 Union({kDiagImage,
                        kOsImage,
                        {"nand/DIC/EIWA.DIC", "nand/DIC/KOKUGO.DIC (gone)", "nand/DIC/NEW.DIC",
                         "nand/version_.txt"}}),
                 std::nullopt},
        // Another package altogether: refused before the store is touched.
        SwapCase{"dic_another_package", kDic, [](Bytes& p) { p = DicPackageOfAnotherVersion(); }, 157,
                 "DIAG 6, OS 6, DIC 3", Union({kDiagImage, kOsImage}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

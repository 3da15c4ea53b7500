#include "packages/PackageChecks.h"

#include "device/DeviceContext.h"
#include "packages/UpdatePackages.h"
#include "platform/Files.h"
#include "testing/PatchPackages.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PatchTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace pkgtest;

namespace {

// Both constants name one file: the checks open it by this device path, while Put and Host take
// the path below, relative to the test's own folder.
constexpr char16_t kPkgPath[] = u"\\Storage Card\\pkg.dat";
constexpr char kPkg[] = "card/pkg.dat";

// Builds an intact package around 14336 bytes of firmware. When the builder fails, the error text
// is reported and an empty package returned, so that a caller's size assertion stops the test
// instead of an access to an empty optional.
Bytes McuPackage() {
    std::string error;
    auto m = qxpkg::BuildMcuPackage(Filled(14336, 3), "1.23", &error);
    EXPECT_TRUE(m) << error;
    return m.value_or(Bytes{});
}

Bytes DiagPackage() {
    std::string error;
    qxpkg::DiagInput input;
    input.version = "1.05";
    auto b = qxpkg::BuildDiagPackage(input, &error);
    EXPECT_TRUE(b) << error;
    return b.value_or(Bytes{});
}

Bytes OsPackage() {
    std::string error;
    qxpkg::OsInput input;
    input.version = "1.05";
    auto o = qxpkg::BuildOsPackage(input, &error);
    EXPECT_TRUE(o) << error;
    return o.value_or(Bytes{});
}

// Offsets spread over a package: its edges, the given fields and a stride through the rest.
std::vector<size_t> Offsets(size_t size, std::initializer_list<size_t> fields, size_t stride = 37) {
    // Needs a size of at least 2, since size - 2 is unsigned and would wrap. An offset may come
    // out twice, which merely repeats a test.
    std::vector<size_t> out = {0, 1, size / 2, size - 2, size - 1};
    for (size_t f : fields) {
        out.push_back(f);
        out.push_back(f + 1);
    }
    // The parameter is the number of steps, not their length: 16384 bytes with 37 give steps of
    // 16384 / 37 + 1 = 443 bytes, so the offsets are 7, 450, 893 and so on.
    for (size_t o = 7; o < size; o += size / stride + 1) {
        out.push_back(o);
    }
    return out;
}

// The checks as a device that trusts no key makes them.
int32_t UnsignedMcuCheck(CString path) {
    return CUpdatePackages::CheckMcuPackage(path);
}
int32_t UnsignedDiagCheck(CString path) {
    return CUpdatePackages::CheckDiagPackage(path);
}
int32_t UnsignedOsCheck(CString path) {
    return CUpdatePackages::CheckOsPackage(path);
}

class PackageCheckTest : public DeviceFolderTest {
protected:
    // Takes the check as a function so that the M, B and O tests can share it. Each call
    // overwrites the package of the call before.
    int32_t Check(const std::function<int32_t(CString)>& check, const Bytes& package) {
        Put(kPkg, package);
        int32_t r = check(kPkgPath);
        // Tested after failures too. CheckDiagPackage returns on a wrong length with the file
        // still open, and CheckOsPackage has no Close call at all, so this rests on CFile closing
        // itself when it goes out of scope.
        EXPECT_EQ(session->Handles().OpenCount(), 0u) << "the package is closed again";
        return r;
    }
};

// ---- m.dat

TEST_F(PackageCheckTest, McuPackage) {
    const Bytes m = McuPackage();
    ASSERT_EQ(m.size(), 16384u);
    EXPECT_EQ(Check(UnsignedMcuCheck, m), PACKAGE_OK);

    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        int32_t result;
    } cases[] = {
        {"LongerCountsFirst16384", [](Bytes& b) { b.resize(20000, 0x77); }, PACKAGE_OK},
        {"OneByteShort", [](Bytes& b) { b.resize(16383); }, PACKAGE_FAIL},
        {"Empty", [](Bytes& b) { b.clear(); }, PACKAGE_FAIL},
        {"StoredSumHighByte", [](Bytes& b) { b[0x37FB] += 1; }, PACKAGE_FAIL},
        // The stored sum's low byte is itself summed: a change moves the sum and the stored value
        // alike, so no check of this layout can see it.
        {"StoredSumLowByteUnseen", [](Bytes& b) { b[0x37FA] += 0x5A; }, PACKAGE_OK},
        {"BytesOutsideTheFirmwareCount", [](Bytes& b) { b[0x3900] ^= 0x10; }, PACKAGE_FAIL},
    };
    for (const Case& c : cases) {
        Bytes b = m;
        c.change(b);
        EXPECT_EQ(Check(UnsignedMcuCheck, b), c.result) << c.name;
    }
    for (size_t o : Offsets(m.size(), {0x37F0, 0x37FB, 14335})) {
        if (o == 0x37FA) {
            continue;
        }
        Bytes b = m;
        b[o] ^= 0x01;
        EXPECT_EQ(Check(UnsignedMcuCheck, b), PACKAGE_FAIL) << o;
    }
}

TEST_F(PackageCheckTest, EveryBuiltImagePackagePasses) {
    std::string error;
    struct Mcu {
        size_t firmware;
        const char* version;
    } mcus[] = {{1, "0.0"}, {100, "1.2"}, {14336, "9.999"}};
    for (const Mcu& c : mcus) {
        auto m = qxpkg::BuildMcuPackage(Filled(c.firmware, 9), c.version, &error);
        ASSERT_TRUE(m) << error;
        EXPECT_EQ(Check(UnsignedMcuCheck, *m), PACKAGE_OK) << c.firmware;
    }
    for (size_t length : {size_t{262144}, size_t{0xC00000}}) {
        qxpkg::DiagInput input;
        input.version = "2.34567";
        input.image = Filled(length, 11);
        auto b = qxpkg::BuildDiagPackage(input, &error);
        ASSERT_TRUE(b) << error;
        EXPECT_EQ(Check(UnsignedDiagCheck, *b), PACKAGE_OK) << length;
    }
    qxpkg::OsInput os;
    os.version = "3.1";
    os.boot = Filled(512000, 12);
    os.image = Filled(0x200000, 13);
    auto o = qxpkg::BuildOsPackage(os, &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(Check(UnsignedOsCheck, *o), PACKAGE_OK);
}

TEST_F(PackageCheckTest, McuPackageThatDoesNotOpenFails) {
    EXPECT_EQ(CUpdatePackages::CheckMcuPackage(u"\\Storage Card\\missing.dat"), PACKAGE_FAIL);
    // First only the file is absent, now its whole folder. Both must end as PACKAGE_FAIL, because
    // CheckMcuPackage treats a failed Open like a damaged package.
    std::filesystem::remove_all(Host("card"));
    EXPECT_EQ(CUpdatePackages::CheckMcuPackage(kPkgPath), PACKAGE_FAIL) << "no card";
}

// ---- b.dat

TEST_F(PackageCheckTest, DiagPackage) {
    const Bytes b = DiagPackage();
    ASSERT_EQ(b.size(), 0xC00000u);
    EXPECT_EQ(Check(UnsignedDiagCheck, b), PACKAGE_OK);
    Bytes shorter(b.begin(), b.end() - 1);
    EXPECT_EQ(Check(UnsignedDiagCheck, shorter), PACKAGE_FAIL);
    Bytes longer = b;
    longer.push_back(0);
    EXPECT_EQ(Check(UnsignedDiagCheck, longer), PACKAGE_FAIL) << "a zero byte more";
    Bytes low = b;
    low[0x1034] ^= 0x33;
    EXPECT_EQ(Check(UnsignedDiagCheck, low), PACKAGE_OK) << "the sum's low byte moves both sides";
    for (size_t o : Offsets(b.size(), {0x1011, 0x1035, 0x1036}, 8)) {
        if (o == 0x1034) {
            continue;
        }
        Bytes d = b;
        d[o] ^= 0x80;
        EXPECT_EQ(Check(UnsignedDiagCheck, d), PACKAGE_FAIL) << o;
    }
    // Only the low half of dwImageSum is compared: its high half changes, a data byte makes up for it.
    Bytes high = b;
    size_t donor = 0x2000;
    while (high[donor] == 0) {
        ++donor;
    }
    size_t field = high[0x1036] < 0xFF ? 0x1036 : 0x1037;
    ASSERT_LT(high[field], 0xFF);
    high[field] += 1;
    high[donor] -= 1;
    EXPECT_EQ(Check(UnsignedDiagCheck, high), PACKAGE_OK);
}

// A header that is not this device's, or a stated length that the read-back check after writing
// refuses, fails the package although its sum holds.
TEST_F(PackageCheckTest, ImageHeadersMustFitTheDevice) {
    struct Case {
        const char* name;
        size_t header;
        std::function<void(Bytes&, size_t)> change;
        int32_t result;
    };
    auto model = [](const char* text) {
        return
            [text](Bytes& p, size_t h) { std::copy_n(text, 8, p.begin() + static_cast<ptrdiff_t>(h + 8)); };
    };
    auto length = [](uint32_t value) {
        return [value](Bytes& p, size_t h) { platform::WriteLe32(p, h + 0x30, value); };
    };
    const Case diag[] = {
        {"DiagForeignModel", 0x1000, model("QX-TM6  "), PACKAGE_FAIL},
        {"DiagFifthModelCharacterNotCompared", 0x1000, model("QX-TX5  "), PACKAGE_OK},
        {"DiagNoSignature", 0x1000, [](Bytes& p, size_t h) { p[h + 4] = 'X'; }, PACKAGE_FAIL},
        {"DiagLengthBelow256K", 0x1000, length(262143), PACKAGE_FAIL},
        {"DiagLength256K", 0x1000, length(262144), PACKAGE_OK},
        {"DiagLength12M", 0x1000, length(0xC00000), PACKAGE_OK},
        {"DiagLengthPast12M", 0x1000, length(0xC00001), PACKAGE_FAIL},
    };
    const Bytes b = DiagPackage();
    for (const Case& c : diag) {
        Bytes p = b;
        c.change(p, c.header);
        qxpkg::SealDiagPackage(p);
        EXPECT_EQ(Check(UnsignedDiagCheck, p), c.result) << c.name;
    }
    const Case os[] = {
        {"OsForeignModel", kOsPackageHeader, model("QX-TM6  "), PACKAGE_FAIL},
        {"OsNoSignature", kOsPackageHeader, [](Bytes& p, size_t h) { p[h] = 't'; }, PACKAGE_FAIL},
        {"OsLengthOneSectorShort", kOsPackageHeader, length(0x1E00000 - 512), PACKAGE_FAIL},
        {"OsLengthPastTheImage", kOsPackageHeader, length(0x1F00200), PACKAGE_FAIL},
    };
    const Bytes o = OsPackage();
    for (const Case& c : os) {
        Bytes p = o;
        c.change(p, c.header);
        qxpkg::SealOsPackage(p);
        EXPECT_EQ(Check(UnsignedOsCheck, p), c.result) << c.name;
    }
}

TEST_F(PackageCheckTest, DiagPackageFailures) {
    EXPECT_EQ(CUpdatePackages::CheckDiagPackage(u"\\Storage Card\\missing.dat"), PACKAGE_FAIL);
    Put(kPkg, DiagPackage());
    // Refuses an allocation of exactly the image's size, which leaves the check's LocalBuffer
    // invalid, while allocations of other sizes still succeed.
    session->allocationFilter = [](size_t n) { return n != kDiagPackageBytes; };
    EXPECT_EQ(CUpdatePackages::CheckDiagPackage(kPkgPath), PACKAGE_FAIL) << "no memory for the image";
    session->allocationFilter = nullptr;
    // The same file passes once memory is available again, which shows that the failure above came
    // from the allocation and not from the package.
    EXPECT_EQ(CUpdatePackages::CheckDiagPackage(kPkgPath), PACKAGE_OK);
}

// ---- o.dat

TEST_F(PackageCheckTest, OsPackage) {
    const Bytes o = OsPackage();
    ASSERT_EQ(o.size(), 512000u + 0x1F00000u);
    EXPECT_EQ(Check(UnsignedOsCheck, o), PACKAGE_OK);

    const size_t a = kOsPackageBootSum, b = kOsPackageImageSum, c = o.size() - 4;
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        int32_t result;
    } cases[] = {
        // Each stored value is wrong on its own, the three together still add up to the file's sum.
        {"OnlyTheTotalCounts",
         [=](Bytes& p) {
             platform::WriteLe16(p, a, static_cast<uint16_t>(platform::ReadLe16(p, a) + 0x0101));
             platform::WriteLe16(p, b, static_cast<uint16_t>(platform::ReadLe16(p, b) - 0x0100));
             platform::WriteLe16(p, c, static_cast<uint16_t>(platform::ReadLe16(p, c) - 0x0001));
             // The value moves by 0x0101 - 0x0100 - 1 = 0; the bytes by 2 - 1 - 1 = 0.
         },
         PACKAGE_OK},
        // The low bytes of the three stored values are summed too: changing them moves both sides.
        {"StoredLowBytesUnseen",
         [=](Bytes& p) {
             p[a] ^= 0x11;
             p[b] += 3;
             p[c] -= 7;
         },
         PACKAGE_OK},
        {"BootBlockSumHighByte", [=](Bytes& p) { p[a + 1] ^= 0x01; }, PACKAGE_FAIL},
        {"ImageSumHighByte", [=](Bytes& p) { p[b + 1] ^= 0x40; }, PACKAGE_FAIL},
        {"LastWordHighByte", [=](Bytes& p) { p[c + 1] ^= 0x02; }, PACKAGE_FAIL},
        {"ByteOfTheImage", [](Bytes& p) { p[0x100000] ^= 0x01; }, PACKAGE_FAIL},
        {"ByteAfterTheStatedImage", [](Bytes& p) { p[512000 + 0x1E00010] ^= 0x01; }, PACKAGE_FAIL},
        {"OneByteMore", [](Bytes& p) { p.push_back(1); }, PACKAGE_FAIL},
        {"CutToTheImageHeader", [](Bytes& p) { p.resize(0x7E036); }, PACKAGE_FAIL},
        {"CutInsideTheImageSum", [](Bytes& p) { p.resize(0x7E035); }, PACKAGE_FAIL},
        {"OnlyTheBootBlock", [](Bytes& p) { p.resize(512000); }, PACKAGE_FAIL},
        {"Empty", [](Bytes& p) { p.clear(); }, PACKAGE_FAIL},
    };
    for (const Case& k : cases) {
        Bytes p = o;
        k.change(p);
        EXPECT_EQ(Check(UnsignedOsCheck, p), k.result) << k.name;
    }
    EXPECT_EQ(CUpdatePackages::CheckOsPackage(u"\\Storage Card\\missing.dat"), PACKAGE_FAIL);
}

// Zeros in whole read pieces of 512000 bytes with only the OS image header of this device: the
// header's bytes are closed through its dwImageSum, so that the file sums to A + B + C.
Bytes ZeroPiecesWithHeader(size_t pieces) {
    // Needs at least 2 pieces: the header starts at 0x7E000, behind the first piece of 0x7D000
    // bytes. With zeros at 0x7CFFC and at the end of the file, A and C are 0 and B alone must
    // equal the sum.
    Bytes p(pieces * kBootBlockBytes, 0);
    std::span<uint8_t> header = std::span(p).subspan(kOsPackageHeader, 512);
    std::copy_n("TALVO", 5, header.begin());
    std::copy_n("QX-TM5 ", 7, header.begin() + 8);
    platform::WriteLe32(header, 0x30, kOsStatedLength);
    // B = n * 256 adds n to the bytes; the high half adds the rest of the n * 255 that the header's
    // other bytes leave open.
    uint32_t rest = sim::image::Sum16(header);
    // Rounds up, so that n * 255 - rest lies between 0 and 254 and fits one byte. Here the
    // signature, the model and the length add up to 390 + 460 + 225 = 1075, which gives n = 5.
    uint32_t n = (rest + 254) / 255;
    header[0x35] = static_cast<uint8_t>(n);
    // Gives 5 * 255 - 1075 = 200. The file then sums to 1075 + 5 + 200 = 1280, and B reads 0x0500,
    // which is also 1280. This byte is in the high half of dwImageSum, so it does not change B.
    header[0x36] = static_cast<uint8_t>(n * 255 - rest);
    return p;
}

TEST_F(PackageCheckTest, OsPackageOfWholeReadPieces) {
    // Two pieces of exactly 512000 bytes: the third read returns nothing and ends the sum.
    Bytes p = ZeroPiecesWithHeader(2);
    EXPECT_EQ(Check(UnsignedOsCheck, p), PACKAGE_OK);
    p[12345] = 1;
    EXPECT_EQ(Check(UnsignedOsCheck, p), PACKAGE_FAIL);
    // C = 0x0100 from the file's last word; the bytes add up to 255 + 1.
    p[12345] = 255;
    p[p.size() - 3] = 1;
    EXPECT_EQ(Check(UnsignedOsCheck, p), PACKAGE_OK);
}

// Two whole read pieces of zeros with the OS image header, and in the first piece bytes that add
// up to A + B + C: the file sums to twice that and fails, while its first piece alone would pass.
Bytes OsFirstPieceSumsRight() {
    Bytes p = ZeroPiecesWithHeader(2);
    uint32_t v = (platform::ReadLe16(p, kOsPackageBootSum) + platform::ReadLe16(p, kOsPackageImageSum) +
                  platform::ReadLe16(p, p.size() - 4)) &
                 0xFFFF;
    for (size_t i = 1000; v > 0; ++i) {
        p[i] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
        v -= p[i];
    }
    return p;
}

// Cuts a host file to `length` bytes as the first read of it begins, as a card whose file changed
// under the reader: that read brings fewer bytes than it asked for, the first ones of the file.
class CutAtFirstRead : public platform::FileOpObserver {
public:
    CutAtFirstRead(std::filesystem::path file, uint64_t length) : m_file(std::move(file)), m_length(length) {}
    platform::FileOpVerdict Begin(platform::FileOp op, const std::filesystem::path& host,
                                  const std::filesystem::path*, uint64_t) override {
        std::error_code ec;
        if (op == platform::FileOp::Read && !m_cut && std::filesystem::equivalent(host, m_file, ec)) {
            std::filesystem::resize_file(m_file, m_length);
            m_cut = true;
        }
        return {};
    }
    void End(std::span<uint8_t>) override {}
    [[noreturn]] void Torn() override { std::abort(); }

private:
    std::filesystem::path m_file;
    uint64_t m_length;
    bool m_cut = false;
};

TEST_F(PackageCheckTest, FailingFileCallsFailTheChecks) {
    using platform::FileCall;
    auto failing = [this](FileCall call, unsigned after = 0, unsigned times = ~0u) {
        return [=, this] { session->Fs().AddFault({call, Host(kPkg), after, times}); };
    };
    auto cut = [this](uint64_t length) {
        return [=, this] { session->Fs().SetObserver(std::make_shared<CutAtFirstRead>(Host(kPkg), length)); };
    };
    struct Case {
        const char* name;
        std::function<int32_t(CString)> check;
        Bytes package;
        int32_t whole; // the check's result when every call succeeds
        std::function<void()> fault;
    } cases[] = {
        {"McuReadFails", UnsignedMcuCheck, McuPackage(), PACKAGE_OK, failing(FileCall::Read)},
        // The bytes not read are the firmware's 0xFF filler.
        {"McuCutWhileRead", UnsignedMcuCheck, McuPackage(), PACKAGE_OK, cut(16000)},
        {"DiagLengthUnknown", UnsignedDiagCheck, DiagPackage(), PACKAGE_OK, failing(FileCall::Size)},
        {"DiagReadFails", UnsignedDiagCheck, DiagPackage(), PACKAGE_OK, failing(FileCall::Read)},
        // The bytes not read are the zeros after the 1 MB image.
        {"DiagCutWhileRead", UnsignedDiagCheck, DiagPackage(), PACKAGE_OK, cut(0x100200)},
        {"OsLengthUnknown", UnsignedOsCheck, OsPackage(), PACKAGE_OK, failing(FileCall::Size)},
        {"OsSecondPieceUnread", UnsignedOsCheck, OsFirstPieceSumsRight(), PACKAGE_FAIL,
         failing(FileCall::Read, 1, 1)},
    };
    for (const Case& c : cases) {
        // Checked whole first: a buffer that is not cleared then holds the package's own bytes where
        // the faulted read does not reach, so a check that summed them would pass.
        EXPECT_EQ(Check(c.check, c.package), c.whole) << c.name;
        c.fault();
        EXPECT_EQ(Check(c.check, c.package), PACKAGE_FAIL) << c.name;
        session->Fs().ClearFaults();
        session->Fs().SetObserver(nullptr);
    }
}

// ---- d.dat

class FakeProgress : public IUpdateProgress {
public:
    void ShowProgress(BOOL bVisible, int32_t nValue, BOOL bAbsolute) override {
        EXPECT_TRUE(bVisible);
        EXPECT_FALSE(bAbsolute);
        // The check reports its progress relative to where the bar stood, so the start is added
        // here and the tests compare absolute positions.
        positions.push_back(progress + nValue);
    }
    int32_t GetProgressSpan() const override { return span; }

    // The bar starts at 20 and may move by 20, so a check that gets through all its data ends at
    // 40.
    int32_t progress = 20;
    int32_t span = 20;
    std::vector<int32_t> positions; // where the bar was set
};

class DicCheck : public PackageCheckTest {
protected:
    // CheckDicPackage leaves the package open. It is closed here because the member packages is
    // destroyed only after TearDown, when the base fixture has already cleaned up.
    void TearDown() override {
        packages.m_patchList.Close();
        PackageCheckTest::TearDown();
    }
    // The package as the update decision leaves it: loaded, with the installed version set.
    void Decide(const Bytes& package, std::u16string installed = u"1.00000") {
        Put("card/d.dat", package);
        // Must be set before the decision. CheckDicPackage uses it again to select the patches, so
        // it also settles which entries are checked.
        g_devCtx.strDicVersion = installed;
        packages.m_astrPkgPath = {u"\\x", u"\\y", u"\\z", u"\\Storage Card\\d.dat"};
        packages.m_pProgress = &progress;
        // A negative result means that the package was not usable. Note that a failed assertion in
        // this helper ends only the helper; the calling test goes on.
        ASSERT_GE(packages.DecideDicUpdate(), 0) << packages.m_patchList.nLoadError;
    }
    // The path is passed for the signature's sake: CheckDicPackage ignores its argument and works
    // on the list that Decide loaded.
    int32_t CheckDic() { return packages.CheckDicPackage(packages.m_astrPkgPath[PKG_DIC]); }

    CUpdatePackages packages;
    FakeProgress progress;
};

TEST_F(DicCheck, BarMovesWithTheInstalledSizes) {
    Decide(BuildPatchList(
        {MakePatch("1.100", "1.000",
                   {Write(u"\\Nand\\a.dic", Filled(30, 1)), Write(u"\\Nand\\b.dic", Filled(10, 2))})}));
    EXPECT_EQ(CheckDic(), PACKAGE_OK);
    // 30 of 40 bytes move the bar by 20 * 30 / 40 = 15 to 35, and the second file fills the span.
    EXPECT_EQ(progress.positions, (std::vector<int32_t>{35, 40}));
    EXPECT_TRUE(packages.m_patchList.IsOpen()) << "the package stays open for the closing step";
}

TEST_F(DicCheck, ProgressChangesOnlyWhenItsValueDoes) {
    // 1 + 1 + 98 bytes with a span of 20: 0 (not shown), 0, then 20.
    Decide(
        BuildPatchList({MakePatch("1.100", "1.000",
                                  {Write(u"\\Nand\\a", Filled(1, 1)), Delete(u"\\Nand\\x"),
                                   Write(u"\\Nand\\b", Filled(1, 2)), Write(u"\\Nand\\c", Filled(98, 3))})}));
    EXPECT_EQ(CheckDic(), PACKAGE_OK);
    EXPECT_EQ(progress.positions, (std::vector<int32_t>{40}));
}

struct DicCase {
    const char* name;
    std::vector<Patch> patches;
    std::function<void(Bytes&)> damage; // of the package before it is loaded
    int32_t result;
    std::vector<int32_t> positions;
    // Reads of the package after the decision that pass before every later one fails.
    std::optional<unsigned> readsBeforeAFailure = std::nullopt;
};

// GoogleTest finds this by argument type and prints a failing case by its name instead of as raw
// bytes.
void PrintTo(const DicCase& c, std::ostream* os) {
    *os << c.name;
}

class DicCheckCases : public DicCheck, public ::testing::WithParamInterface<DicCase> {};

TEST_P(DicCheckCases, SumsTheDataOfEachWrittenFile) {
    Bytes package = BuildPatchList(GetParam().patches);
    if (GetParam().damage) {
        GetParam().damage(package);
    }
    Decide(package);
    if (GetParam().readsBeforeAFailure) {
        session->Fs().AddFault(
            {platform::FileCall::Read, Host("card/d.dat"), *GetParam().readsBeforeAFailure});
    }
    EXPECT_EQ(CheckDic(), GetParam().result);
    EXPECT_EQ(progress.positions, GetParam().positions);
}

const std::vector<Patch> kTwoFiles = {MakePatch(
    "1.100", "1.000", {Write(u"\\Nand\\a.dic", Filled(30, 1)), Write(u"\\Nand\\b.dic", Filled(10, 2))})};
// Offsets of the two files' data in kTwoFiles.
constexpr size_t kFirstData = 2048;
// The 30 data bytes of the first file are filled up to 512, and the second file's record of 1024
// bytes follows: 2048 + 512 + 1024 = 3584. A file's record therefore starts 1024 bytes before its
// data.
constexpr size_t kSecondData = 2048 + 512 + 1024;

// 300000 bytes from offset 2048, zeros from byte 250000 on: the package buffer's first 256 KB
// hold the first 260096 bytes, which sum to the whole file's sum.
Bytes ZerosAfter250000() {
    Bytes b = Filled(300000, 4);
    std::fill(b.begin() + 250000, b.end(), uint8_t{0});
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DicCheckCases,
    ::testing::Values(
        DicCase{"EmptyInstallList",
                {MakePatch("1.000", "0.000", {Write(u"\\Nand\\a", Filled(5, 1))})},
                {},
                PACKAGE_OK,
                {}},
        DicCase{"NoPatchApplies",
                {MakePatch("1.200", "1.100", {Write(u"\\Nand\\a", Filled(5, 1))})},
                {},
                PACKAGE_OK,
                {}},
        DicCase{"OnlyDeletes",
                {MakePatch("1.100", "1.000", {Delete(u"\\Nand\\a"), Delete(u"\\Nand\\b")})},
                {},
                PACKAGE_OK,
                {}},
        DicCase{"EmptyFileWritten",
                {MakePatch("1.100", "1.000", {Write(u"\\Nand\\empty", {})})},
                {},
                PACKAGE_OK,
                {}},
        DicCase{"FirstFileDamaged", kTwoFiles, [](Bytes& p) { p[kFirstData + 29] ^= 1; }, PACKAGE_FAIL, {}},
        DicCase{"SecondFileDamaged", kTwoFiles, [](Bytes& p) { p[kSecondData] ^= 1; }, PACKAGE_FAIL, {35}},
        DicCase{
            "FillerNotSummed", kTwoFiles, [](Bytes& p) { p[kFirstData + 30] ^= 1; }, PACKAGE_OK, {35, 40}},
        DicCase{"LargeFilesThroughTheBuffer",
                {MakePatch("1.100", "1.000",
                           {Write(u"\\Nand\\big", Filled(300000, 4)),
                            Write(u"\\Nand\\big2", Filled(200000, 5)), Write(u"\\Nand\\c", Filled(10, 6))})},
                {},
                PACKAGE_OK,
                {31, 39, 40}},
        DicCase{"OutsideNand",
                {MakePatch("1.100", "1.000",
                           {Write(u"\\Nand\\a", Filled(5, 1)), Write(u"\\Windows\\evil.exe", Filled(5, 2))})},
                {},
                PACKAGE_FAIL,
                {}},
        DicCase{"DotDotOutOfNand",
                {MakePatch("1.100", "1.000", {Write(u"\\Nand\\..\\Nand2\\SYSTEM.BOX", Filled(5, 2))})},
                {},
                PACKAGE_FAIL,
                {}},
        DicCase{"DotComponent",
                {MakePatch("1.100", "1.000", {Write(u"\\Nand\\.\\a", Filled(5, 2))})},
                {},
                PACKAGE_FAIL,
                {}},
        DicCase{"DeleteOutsideNand",
                {MakePatch("1.100", "1.000", {Delete(u"\\Nand2\\SYSTEM.BOX")})},
                {},
                PACKAGE_FAIL,
                {}},
        // The card's second read fails: what the first brought sums right, but the file's data do
        // not all come.
        DicCase{"ReadFailsPartWay",
                {MakePatch("1.100", "1.000", {Write(u"\\Nand\\big", ZerosAfter250000())})},
                {},
                PACKAGE_FAIL,
                {},
                1},
        DicCase{"BadPathInAPatchThatDoesNotApply",
                {MakePatch("1.000", "0.000", {Write(u"\\Windows\\x", Filled(5, 2))}),
                 MakePatch("1.100", "1.000", {Write(u"\\Nand\\a", Filled(5, 1))})},
                {},
                PACKAGE_OK,
                {40}}),
    [](const auto& info) { return std::string(info.param.name); });

// Installed sizes that add up past 4 GiB wrap the 32-bit install total, not the count of bytes
// checked: the bar still stays inside its span (20 to 40).
INSTANTIATE_TEST_SUITE_P(
    Sizes, DicCheckCases,
    ::testing::Values(DicCase{"InstallTotalWraps",
                              kTwoFiles,
                              [](Bytes& p) {
                                  // Total 0xFFFFFFF0 + 0x20 = 0x10 in 32 bits.
                                  SetRecordField(p, kFirstData - 1024, CPatchRecord::kFileSize, 0xFFFFFFF0);
                                  // The first file alone brings done to 0xFFFFFFF0 against a total
                                  // of 16, and the step is capped at 20. The second gives 20 again
                                  // and is not shown. The data still match, because reading goes
                                  // by dwDataSize and not by this field.
                                  SetRecordField(p, kSecondData - 1024, CPatchRecord::kFileSize, 0x20);
                              },
                              PACKAGE_OK,
                              {40}},
                      DicCase{"InstallTotalWrapsToZero",
                              kTwoFiles,
                              [](Bytes& p) {
                                  // Total 0 counts as 1: one byte done already fills the span.
                                  SetRecordField(p, kFirstData - 1024, CPatchRecord::kFileSize, 1);
                                  // With this file done reaches 0x100000000; the step stays capped
                                  // at 20, the value already shown, so the bar is not set a second
                                  // time.
                                  SetRecordField(p, kSecondData - 1024, CPatchRecord::kFileSize, 0xFFFFFFFF);
                              },
                              PACKAGE_OK,
                              {40}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only entries that write a file have data to check; any other action passes without progress.
INSTANTIATE_TEST_SUITE_P(Actions, DicCheckCases,
                         ::testing::Values(DicCase{"UnknownActionIsNotRead",
                                                   kTwoFiles,
                                                   [](Bytes& p) {
                                                       // The damaged byte goes unnoticed because the entry
                                                       // is skipped. Its 30 bytes still count in the
                                                       // install total but never in done, so the second
                                                       // file moves the bar by 20 * 10 / 40 = 5 only.
                                                       p[kFirstData] ^= 1;
                                                       SetRecordField(p, kFirstData - 1024,
                                                                      CPatchRecord::kAction, 3);
                                                   },
                                                   PACKAGE_OK,
                                                   {25}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The version record a package writes is what every later start reads the dictionary version and
// the package folder from: it must read as a record of this device's model, tested as the version
// reader tests it (bytes 10..17, the fifth character never compared, "RW8" at 3..5 taken), and be
// long enough to hold every field (46 bytes). The patch writes 30 bytes, then the record.
Bytes VersionRecordOf(std::string_view model) {
    return sim::image::BuildVersionRecord("1.10000", model, "TM5_", "QXTM5");
}

// The plain file comes first so that the bar shows whether the check got as far as the record: a
// refused record leaves just the first file's position.
std::vector<Patch> WithVersionRecord(Bytes record, std::u16string path = u"\\Nand\\version.txt") {
    return {MakePatch("1.100", "1.000", {Write(u"\\Nand\\a.dic", Filled(30, 1)), Write(path, record)})};
}

// Works on its own copy. A length above the present size would append zeros instead of cutting.
Bytes CutTo(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// The record's sum is right in these cases, so a failure comes from its content or from its
// deletion. A refused record is not counted as done. With an empty record the first file is the
// whole total and the bar is at 40 before the check fails. The deletion cases leave no position,
// as the last entry for the record is looked up before any data are read.
INSTANTIATE_TEST_SUITE_P(
    VersionRecords, DicCheckCases,
    ::testing::Values(
        // 30 of 94 bytes done after the first file: 20 + 6.
        DicCase{"OfThisModel", WithVersionRecord(VersionRecordOf("QX-TM5 ")), {}, PACKAGE_OK, {26, 40}},
        DicCase{"FifthModelCharacterNotCompared",
                WithVersionRecord(VersionRecordOf("QX-TX5 ")),
                {},
                PACKAGE_OK,
                {26, 40}},
        DicCase{"OfTheRw8Model", WithVersionRecord(VersionRecordOf("QX-RW8 ")), {}, PACKAGE_OK, {26, 40}},
        DicCase{"OfAnotherModel", WithVersionRecord(VersionRecordOf("QX-TM6 ")), {}, PACKAGE_FAIL, {26}},
        DicCase{"OfAnotherSeries", WithVersionRecord(VersionRecordOf("QX-TM50")), {}, PACKAGE_FAIL, {26}},
        DicCase{
            "ModelNotEndedByABlank", WithVersionRecord(VersionRecordOf("QX-TM5 X")), {}, PACKAGE_FAIL, {26}},
        DicCase{"OfAnotherModelUnderAPathInCapitals",
                WithVersionRecord(VersionRecordOf("QX-TM6 "), u"\\NAND\\VERSION.TXT"),
                {},
                PACKAGE_FAIL,
                {26}},
        // 30 of 75 bytes: 20 + 8; 30 of 76: 20 + 7.
        DicCase{"CutBeforeItsLastField",
                WithVersionRecord(CutTo(VersionRecordOf("QX-TM5 "), 45)),
                {},
                PACKAGE_FAIL,
                {28}},
        DicCase{"OfItsFieldsOnly",
                WithVersionRecord(CutTo(VersionRecordOf("QX-TM5 "), 46)),
                {},
                PACKAGE_OK,
                {27, 40}},
        DicCase{"EmptyRecord", WithVersionRecord({}), {}, PACKAGE_FAIL, {40}},
        // A file of that name elsewhere is no version record.
        DicCase{"SameNameInAnotherFolder",
                WithVersionRecord(VersionRecordOf("QX-TM6 "), u"\\Nand\\DIC\\version.txt"),
                {},
                PACKAGE_OK,
                {26, 40}},
        // Only the records of the patches that apply are installed, and only they are tested.
        DicCase{"OfAnotherModelInAPatchThatDoesNotApply",
                {MakePatch("1.000", "0.000", {Write(u"\\Nand\\version.txt", VersionRecordOf("QX-TM6 "))}),
                 WithVersionRecord(VersionRecordOf("QX-TM5 ")).front()},
                {},
                PACKAGE_OK,
                {26, 40}},
        // Deleted by the last patch that names it: the device would be left without one.
        DicCase{"Deleted",
                {MakePatch("1.100", "1.000",
                           {Write(u"\\Nand\\a.dic", Filled(30, 1)), Delete(u"\\Nand\\version.txt")})},
                {},
                PACKAGE_FAIL,
                {}},
        DicCase{"WrittenThenDeletedByALaterPatch",
                {WithVersionRecord(VersionRecordOf("QX-TM5 ")).front(),
                 MakePatch("1.200", "1.100", {Delete(u"\\Nand\\VERSION.TXT")})},
                {},
                PACKAGE_FAIL,
                {}},
        DicCase{"DeletedThenWrittenByALaterPatch",
                {MakePatch("1.050", "1.000", {Delete(u"\\Nand\\version.txt")}),
                 WithVersionRecord(VersionRecordOf("QX-TM5 ")).front()},
                {},
                PACKAGE_OK,
                {26, 40}},
        // A package without a version record keeps the installed one: it passes as before.
        DicCase{"NoVersionRecord",
                {MakePatch("1.100", "1.000", {Write(u"\\Nand\\a.dic", Filled(30, 1))})},
                {},
                PACKAGE_OK,
                {40}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DicCheck, FailedSeekToTheDataFailsTheCheck) {
    Decide(BuildPatchList(kTwoFiles));
    // Set after Decide, so that loading the package is not disturbed. One failed seek is enough,
    // as ReadEntryData does not try again.
    session->Fs().AddFault({platform::FileCall::Seek, Host("card/d.dat"), 0, 1});
    EXPECT_EQ(CheckDic(), PACKAGE_FAIL);
    session->Fs().ClearFaults();
    EXPECT_TRUE(progress.positions.empty());
}

TEST_F(DicCheck, PackageGoneAfterTheDecision) {
    Decide(BuildPatchList(kTwoFiles));
    // The records stay loaded after Close, so the entries can still be selected and their paths
    // tested; the missing file shows only when CheckDicPackage reopens it.
    packages.m_patchList.Close();
    std::filesystem::remove(Host("card/d.dat"));
    EXPECT_EQ(CheckDic(), PACKAGE_FAIL);
    EXPECT_TRUE(progress.positions.empty());
}

TEST_F(DicCheck, PackageGoneWithNothingToRead) {
    Decide(BuildPatchList({MakePatch("1.100", "1.000", {Delete(u"\\Nand\\a")})}));
    packages.m_patchList.Close();
    std::filesystem::remove(Host("card/d.dat"));
    // The failed reopening counts only at an entry that writes a file. A deletion has no data to
    // compare, so the check passes without the package.
    EXPECT_EQ(CheckDic(), PACKAGE_OK);
}

TEST_F(DicCheck, PackageCutAfterTheDecision) {
    Decide(BuildPatchList(kTwoFiles));
    packages.m_patchList.Close();
    // Leaves 5 of the second file's 10 bytes. ReadEntryData takes these 5, gets nothing on its
    // next pass and gives up, after the first file has already moved the bar to 35.
    std::filesystem::resize_file(Host("card/d.dat"), kSecondData + 5);
    EXPECT_EQ(CheckDic(), PACKAGE_FAIL) << "no wait for data that never comes";
    EXPECT_EQ(progress.positions, (std::vector<int32_t>{35}));
}

// ---- Round trip: what the package tool builds passes, a flipped byte fails.

TEST_F(DicCheck, PackageFromTwoTreesPassesAndEveryDataByteCounts) {
    std::filesystem::path trees = dir.Path() / "trees";
    // Creates the folders on the way and writes in binary mode, so that no byte is translated. The
    // stream is a temporary and closes at the end of the statement, before the trees are compared.
    auto put = [&](const std::string& rel, const Bytes& b) {
        std::filesystem::create_directories((trees / rel).parent_path());
        std::ofstream(trees / rel, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    // The two trees hold a file that changes, one that exists only in the old tree and one that
    // exists only in the new.
    put("old/DIC/EIWA.DIC", Filled(1000, 1));
    put("old/DIC/GONE.DIC", Filled(10, 2));
    put("new/DIC/EIWA.DIC", Filled(1500, 3));
    put("new/DIC/NEW.DIC", Filled(600, 4));
    qxpkg::TreePatchOptions options;
    options.version = "1.10000";
    options.baseVersion = "1.00000";
    std::string error;
    auto patch = qxpkg::PatchFromTrees(trees / "old", trees / "new", options, &error);
    ASSERT_TRUE(patch) << error;
    auto package = qxpkg::BuildDicPackage(std::vector<Patch>{*patch}, &error);
    ASSERT_TRUE(package) << error;

    Decide(*package);
    // Decide is content with any result that is not negative; here the decision must be exactly 1.
    ASSERT_EQ(packages.DecideDicUpdate(), 1);
    EXPECT_EQ(CheckDic(), PACKAGE_OK);
    // Closed before the loops below write other packages to the same path.
    packages.m_patchList.Close();

    // Every data byte of every written file.
    qxpkg::RecordWalk walk = qxpkg::WalkRecords(*package);
    ASSERT_TRUE(walk.problem.empty()) << walk.problem;
    size_t flipped = 0;
    for (const qxpkg::RecordView& r : walk.records) {
        // Takes every 97th byte: the written files of 1500 and 600 bytes give 16 + 7 = 23 offsets.
        for (size_t i = 0; i < r.data.size(); i += 97) {
            Bytes damaged = *package;
            // The record's data point into the package itself, so the difference of the pointers
            // is their offset, which holds for the copy as well. The flip moves the sum by 32.
            damaged[static_cast<size_t>(r.data.data() - package->data()) + i] ^= 0x20;
            // A new object for each offset, so that nothing loaded from the package before is
            // carried over.
            CUpdatePackages other;
            FakeProgress bar;
            Put("card/d.dat", damaged);
            other.m_astrPkgPath = packages.m_astrPkgPath;
            other.m_pProgress = &bar;
            // The damaged package must still load and be chosen: its data are not compared at that
            // stage, and CheckDicPackage has to find the damage.
            ASSERT_EQ(other.DecideDicUpdate(), 1);
            EXPECT_EQ(other.CheckDicPackage(other.m_astrPkgPath[PKG_DIC]), PACKAGE_FAIL)
                << r.offset << "+" << i;
            other.m_patchList.Close();
            ++flipped;
        }
    }
    // Guards against a walk that yields no data, in which case the loop above would pass without
    // testing anything.
    EXPECT_GT(flipped, 20u);
    // Every record byte: the package no longer loads.
    for (const qxpkg::RecordView& r : walk.records) {
        for (size_t i = 0; i < PATCH_RECORD_SIZE; i += 61) {
            Bytes damaged = *package;
            damaged[r.offset + i] ^= 0x04;
            Put("card/d.dat", damaged);
            CPatchList list;
            // Damage to a record is caught earlier than damage to data: Load itself refuses the
            // package, so no check of its files is reached.
            EXPECT_FALSE(list.Load(u"\\Storage Card\\d.dat")) << r.offset << "+" << i;
        }
    }
}

} // namespace

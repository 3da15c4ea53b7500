// d.dat, the dictionary data package, as the device reads it from the card: the update decision's
// load, the dictionary data check (selection, buffered reading, data sums, the bar), the same check
// on a device that trusts a key with the package signed by it (one read from the first byte to the
// last, which must find what the reads of each file's data found), and the dictionary updater's own
// reading (selection, merging, ordering, each written file's data). Byte
// 1019 of the first record is read by no one; when it is odd the input runs as it is (the sum
// checks), otherwise sealed, with its record and data sums made right (what lies behind them).
#include "fuzz/FuzzHarness.h"
#include "fuzz/SealedInputs.h"

#include "device/DeviceContext.h"
#include "packages/PatchList.h"
#include "packages/UpdatePackages.h"
#include "platform/Text.h"
#include "signing/PackageDigest.h"
#include "signing/PackageSignature.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

namespace {

using qxfuzz::Require;

constexpr char16_t kPackagePath[] = u"\\Storage Card\\TM5_d.dat";
constexpr int32_t kSpan = 20;
constexpr size_t kUnreadByte = 1019;

class BoundedProgress : public IUpdateProgress {
public:
    void ShowProgress(BOOL bVisible, int32_t nValue, BOOL bAbsolute) override {
        Require(bVisible && !bAbsolute, "the dictionary check moves the bar above its stored position");
        Require(nValue >= 0 && nValue <= kSpan, "the dictionary check's bar stays inside its span");
    }
    int32_t GetProgressSpan() const override { return kSpan; }
};

// The dictionary updater's reading, on a loaded list: the install list merged and ordered, and each
// written file's data through the buffered reader (opened again, as the updater does), which must
// serve the package's own bytes.
void Install(CPatchList& list, qxfuzz::Input package, CStringView installed) {
    list.MatchModel(u"QX-TM5");
    int32_t newer = list.FindNewerVersion(installed);
    Require(newer >= -1 && newer <= 1, "FindNewerVersion gives -1, 0 or 1");
    list.SelectPatches(installed);
    list.RemoveDuplicates();
    list.MoveVersionFileLast();
    const std::list<CPatchEntry>& entries = list.InstallList();
    for (auto a = entries.begin(); a != entries.end(); ++a) {
        for (auto b = std::next(a); b != entries.end(); ++b) {
            Require(!platform::EqualNoCase(a->Record().wszPath, b->Record().wszPath),
                    "after RemoveDuplicates every path has one entry");
        }
        if (platform::EqualNoCase(a->Record().wszPath, u"\\Nand\\version.txt")) {
            Require(std::next(a) == entries.end(), "the version file's entry is the last");
        }
    }
    if (!list.Reopen(CFile::modeRead | PATCH_BUFFERED)) {
        return;
    }
    std::vector<BYTE> buffer(0x8000);
    for (const CPatchEntry& entry : entries) {
        const CPatchRecord& r = entry.Record();
        if (r.dwAction != PATCH_ACTION_WRITE || !list.SeekData(r.dwDataPos)) {
            continue;
        }
        uint64_t at = r.dwDataPos;
        uint64_t remaining = r.dwDataSize;
        while (remaining > 0) {
            UINT got = list.ReadData(std::span(buffer).first(std::min<uint64_t>(buffer.size(), remaining)));
            if (got == 0) {
                Require(at >= package.size(), "the reader stops only at the end of the package");
                break;
            }
            Require(at + got <= package.size() &&
                        std::equal(buffer.begin(), buffer.begin() + got, package.begin() + at),
                    "the reader serves the package's bytes from the data position on");
            at += got;
            remaining -= got;
        }
    }
}

// The main update dialog's packages, for the whole process: under AddressSanitizer every 256 KB
// read buffer of a new patch list costs a fresh mapping of its own, which would make each input
// many times slower. Load starts every input afresh (records, install list, file, buffer state);
// the reader property below also holds for whatever an earlier input left in the buffer.
CUpdatePackages& Packages() {
    static CUpdatePackages packages;
    return packages;
}

// The key the bare device in `dir` trusts, put in its list the first time.
const signing::KeyPair& TrustedKey(const std::filesystem::path& dir) {
    static const signing::KeyPair key = [&dir] {
        std::optional<signing::KeyPair> k = signing::MakeKeyPair();
        Require(k.has_value(), "libsodium starts");
        qxfuzz::PutFile(dir / "nand2" / "TRUSTED.KEYS", signing::PublicKeyFile(k->publicKey));
        return *k;
    }();
    return key;
}

// The check on a device that trusts a key, of the package signed by it: the same result as
// without signatures, and for a package that passes, each written file's digest kept for the
// updater is that of the package's own bytes at its data position.
void CheckSigned(const std::filesystem::path& dir, CUpdatePackages& packages, qxfuzz::Input package,
                 int32_t unsignedResult) {
    signing::PackageDigest whole;
    whole.Add(package);
    qxfuzz::PutFile(dir / "card" / "TM5_d.dat.sig",
                    signing::SignatureFile(signing::SignDigest(whole.Finish(), TrustedKey(dir).secretKey)));
    packages.LoadTrust();
    CSignedPackage* signedPackage = packages.Signed(PKG_DIC);
    Require(signedPackage != nullptr, "the bare device trusts its key");
    int32_t result = packages.CheckDicPackage(kPackagePath, signedPackage);
    Require(result == unsignedResult, "a signed package passes its check exactly when it passes without");
    if (result != PACKAGE_OK) {
        return;
    }
    for (const CPatchEntry& entry : packages.m_patchList.InstallList()) {
        const CPatchRecord& r = entry.Record();
        if (r.dwAction != PATCH_ACTION_WRITE) {
            continue;
        }
        signing::PackageDigest data;
        data.Add(package.subspan(r.dwDataPos, r.dwDataSize));
        Require(signedPackage->HoldsEntry(r.dwDataPos, data.Finish()),
                "the digest kept of a file is that of its data in the package");
    }
}

// The update decision from `installed`, as the main update sequence runs it, then (with `check`,
// or when the package loads) the dictionary data check, which leaves the list open for buffered
// reading; with `install` the updater's reading follows on the same records, from the base version
// of the first patch (the records are the same whichever object loads them, and the selection
// starts afresh).
void Run(qxfuzz::Input package, CStringView installed, bool install) {
    const std::filesystem::path dir = qxfuzz::BareDevice::Get().Dir();
    qxfuzz::PutFile(dir / "card" / "TM5_d.dat", package);
    CUpdatePackages& packages = Packages();
    BoundedProgress progress;
    packages.m_pProgress = &progress;
    packages.m_astrPkgPath = {u"\\Storage Card\\TM5_m.dat", u"\\Storage Card\\TM5_b.dat",
                              u"\\Storage Card\\TM5_o.dat", kPackagePath};
    g_devCtx.strDicVersion = CString(installed);
    int32_t decision = packages.DecideDicUpdate();
    Require(decision >= -1 && decision <= 1, "the decision is -1, 0 or 1");
    CPatchList& list = packages.m_patchList;
    if (decision < 0) {
        Require(list.nLoadError == PATCH_LOAD_SHORT || list.nLoadError == PATCH_LOAD_BAD_RECORD,
                "a package that is there loads or fails with 2 or 3");
        list.Close();
        return;
    }
    int32_t result = packages.CheckDicPackage(kPackagePath);
    Require(result == PACKAGE_OK || result == PACKAGE_FAIL, "the check gives 0 or 3");
    CheckSigned(dir, packages, package, result);
    if (result == PACKAGE_OK) {
        for (const CPatchEntry& entry : list.InstallList()) {
            Require(IsDictionaryPath(entry.Record().wszPath),
                    "a package that passes its check writes only in the dictionary store");
        }
    }
    if (install && list.IsOpen()) {
        CString base = list.Records().empty() ? CString() : list.Records().front()->szBaseVersion;
        Install(list, package, base);
    }
    list.Close();
    packages.m_pProgress = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qxfuzz::Input package(data, size);
    if (size > kUnreadByte && (data[kUnreadByte] & 1) != 0) {
        Run(package, u"1.00000", false);
    } else {
        Run(qxfuzz::SealedPatchList(package), u"1.00000", true);
    }
    return 0;
}

#include "packages/PackageChecks.h"

#include "device/ByteSum.h"
#include "device/DeviceContext.h"
#include "packages/UpdatePackages.h"
#include "packages/VersionRecords.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"
#include "platform/Memory.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace {

// The 16-bit value at `offset`; nullopt when the file ends before its two bytes.
std::optional<uint16_t> ReadWordAt(CFile& file, uint64_t offset) {
    std::array<BYTE, 2> word{};
    if (file.Seek(static_cast<int64_t>(offset), CFile::begin) == CFile::kSeekError ||
        file.Read(word.data(), 2) < 2) {
        return std::nullopt;
    }
    return platform::ReadLe16(word, 0);
}

// An image header of this device whose stated length lies in [minLength, maxLength]. Any other
// image would be written in full and then fail its read-back check on every attempt: for the DIAG
// image, whose only copy is overwritten, that loses the image.
bool ImageHeaderFits(std::span<const BYTE> header, uint32_t minLength, uint32_t maxLength) {
    if (header.size() < ImageHeader::kImageLength + 4 || !CheckImageHeader(header)) {
        return false;
    }
    uint32_t length = platform::ReadLe32(header, ImageHeader::kImageLength);
    return length >= minLength && length <= maxLength;
}

// The sum of an entry's data and its first bytes (as many as a version record has); on a device
// that trusts keys also their digest, for the updater.
struct EntryData {
    uint32_t sum = 0;
    std::array<BYTE, VersionRecord::kSize> head{};
    size_t headBytes = 0;
    uint32_t got = 0;
    std::optional<signing::PackageDigest> digest;

    std::span<const BYTE> Head() const { return std::span<const BYTE>(head).first(headBytes); }
    void Add(std::span<const BYTE> piece) {
        size_t k = std::min(piece.size(), head.size() - headBytes);
        std::copy_n(piece.begin(), k, head.begin() + static_cast<ptrdiff_t>(headBytes));
        headBytes += k;
        sum = ByteSum32(piece, sum);
        got += static_cast<uint32_t>(piece.size());
        if (digest) {
            digest->Add(piece);
        }
    }
};

// TRUE when an entry's data sum as its record says and, for the version record, read as one this
// device takes: one it would not take (cut short, or of another model) leaves the version unread
// and this device's packages never found again.
bool EntryPasses(const CPatchRecord& r, const EntryData& data) {
    return data.got == r.dwDataSize && data.sum == r.dwDataSum &&
           (!platform::EqualNoCase(r.wszPath, kVersionFilePath) || ReadsAsVersionRecord(data.Head()));
}

// An entry's data read through the package's buffer; nullopt when the seek fails or the package
// ends before the data do (bytes never read are not summed). Only the entry's data are asked for:
// reading past them would empty the package buffer, and the next entry's data in that block be
// read from the card again. The bytes are summed where the buffer holds them, without a copy, in
// pieces taken as one ReadData call takes them, so that the card is read in the same requests.
std::optional<EntryData> ReadEntryData(CPatchList& list, const CPatchRecord& r) {
    if (!list.SeekData(r.dwDataPos)) {
        return std::nullopt;
    }
    EntryData data;
    uint32_t remaining = r.dwDataSize;
    while (remaining > 0) {
        const size_t asked = std::min<size_t>(kDicCheckChunk, remaining);
        size_t got = 0;
        while (got < asked) {
            std::span<const BYTE> piece = list.ReadDataInBuffer(asked - got);
            if (piece.empty()) {
                break;
            }
            data.Add(piece);
            got += piece.size();
        }
        if (got == 0) {
            return std::nullopt;
        }
        remaining -= static_cast<uint32_t>(got);
    }
    return data;
}

} // namespace

int32_t CUpdatePackages::CheckMcuPackage(CString strPath, CSignedPackage* pSigned) {
    CFile file;
    // A package that does not open cannot be written to the MCU: it fails like a damaged one.
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyWrite)) {
        return PACKAGE_FAIL;
    }
    // Read into before any byte is used: no zeros first.
    std::unique_ptr<BYTE[]> bytes = std::make_unique_for_overwrite<BYTE[]>(kMcuPackageBytes);
    std::span<const BYTE> buffer(bytes.get(), kMcuPackageBytes);
    UINT got = file.Read(bytes.get(), kMcuPackageBytes);
    if (pSigned == nullptr) {
        file.Close();
    }
    if (got < kMcuPackageBytes || ByteSum16(buffer) != platform::ReadLe16(buffer, kMcuPackageSum)) {
        return PACKAGE_FAIL;
    }
    if (pSigned == nullptr) {
        return PACKAGE_OK;
    }
    // The MCU takes the first 16384 bytes only, but the signature is of the whole file: the rest is
    // read on through the same buffer.
    pSigned->Add(buffer);
    pSigned->KeepPrefix();
    for (UINT more = 0; (more = file.Read(bytes.get(), kMcuPackageBytes)) > 0;) {
        pSigned->Add(buffer.first(more));
    }
    const uint64_t length = file.GetLength();
    file.Close();
    return pSigned->Holds(strPath, length) ? PACKAGE_OK : PACKAGE_FAIL;
}

int32_t CUpdatePackages::CheckDiagPackage(CString strPath, CSignedPackage* pSigned) {
    // The whole image is read into it before any byte is used: it needs no zeros first.
    platform::LocalBuffer buffer(kDiagPackageBytes, platform::LocalBuffer::kUnfilled);
    if (!buffer.IsValid()) {
        return PACKAGE_FAIL;
    }
    CFile file;
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyWrite) ||
        file.GetLength() != kDiagPackageBytes) {
        return PACKAGE_FAIL;
    }
    UINT got = file.Read(buffer.Data(), kDiagPackageBytes);
    file.Close();
    if (got < kDiagPackageBytes) {
        return PACKAGE_FAIL;
    }
    if (!ImageHeaderFits(buffer.Span().subspan(kDiagPackageHeader, ImageHeader::kSize), kDiagMinStatedLength,
                         kDiagMaxStatedLength)) {
        return PACKAGE_FAIL;
    }
    uint16_t stored = static_cast<uint16_t>(platform::ReadLe32(buffer.Span(), kDiagPackageSum));
    if (ByteSum16(buffer.Span()) != stored) {
        return PACKAGE_FAIL;
    }
    if (pSigned != nullptr) {
        pSigned->Add(buffer.Span());
        if (!pSigned->Holds(strPath, kDiagPackageBytes)) {
            return PACKAGE_FAIL;
        }
    }
    return PACKAGE_OK;
}

int32_t CUpdatePackages::CheckOsPackage(CString strPath, CSignedPackage* pSigned) {
    // Only the bytes each read brings are summed: no zeros first.
    platform::LocalBuffer buffer(kBootBlockBytes, platform::LocalBuffer::kUnfilled);
    CFile file;
    if (!buffer.IsValid() || !file.Open(strPath, CFile::modeRead | CFile::shareDenyWrite)) {
        return PACKAGE_FAIL;
    }
    uint32_t sum = 0;
    uint64_t summed = 0;
    UINT got = 0;
    do {
        got = file.Read(buffer.Data(), kBootBlockBytes);
        sum = ByteSum32(buffer.Span().first(got), sum);
        summed += got;
        if (pSigned != nullptr) {
            pSigned->Add(buffer.Span().first(got));
            // The OS updater reads the boot block on its own, before the image.
            if (summed == kBootBlockBytes) {
                pSigned->KeepPrefix();
            }
        }
    } while (got == kBootBlockBytes);
    // A file too short to hold all three stored values fails: none of them is made up. A read that
    // failed before the end summed only part of the file.
    uint64_t length = file.GetLength();
    if (length == CFile::kSeekError || length < kOsPackageImageSum + 2 || summed != length) {
        return PACKAGE_FAIL;
    }
    std::optional<uint16_t> a = ReadWordAt(file, kOsPackageBootSum);
    std::optional<uint16_t> b = ReadWordAt(file, kOsPackageImageSum);
    std::optional<uint16_t> c = ReadWordAt(file, length - 4);
    if (!a || !b || !c) {
        return PACKAGE_FAIL;
    }
    std::array<BYTE, ImageHeader::kSize> header{};
    UINT headerBytes = file.Seek(kOsPackageHeader, CFile::begin) == CFile::kSeekError
                           ? 0
                           : file.Read(header.data(), ImageHeader::kSize);
    if (!ImageHeaderFits(std::span<const BYTE>(header).first(headerBytes), kOsStatedLength,
                         kOsStatedLength)) {
        return PACKAGE_FAIL;
    }
    if (static_cast<uint16_t>(sum) != static_cast<uint16_t>(*a + *b + *c)) {
        return PACKAGE_FAIL;
    }
    return pSigned == nullptr || pSigned->Holds(strPath, length) ? PACKAGE_OK : PACKAGE_FAIL;
}

int32_t CUpdatePackages::CheckDicPackage(CString strPath, CSignedPackage* pSigned) {
    m_patchList.SelectPatches(g_devCtx.strDicVersion);
    // Nothing may be written outside the dictionary data: a package that names any other path is
    // refused as a whole, before anything of it is read.
    const std::list<CPatchEntry>& entries = m_patchList.InstallList();
    if (!std::all_of(entries.begin(), entries.end(),
                     [](const CPatchEntry& e) { return IsDictionaryPath(e.Record().wszPath); })) {
        return PACKAGE_FAIL;
    }
    // The last install entry for the version record is what the update leaves of it: a package that
    // ends by deleting it leaves the device without a dictionary version and its packages never
    // found again.
    auto lastVersionEntry = std::find_if(entries.rbegin(), entries.rend(), [](const CPatchEntry& e) {
        return platform::EqualNoCase(e.Record().wszPath, kVersionFilePath);
    });
    if (lastVersionEntry != entries.rend() && lastVersionEntry->Record().dwAction == PATCH_ACTION_DELETE) {
        return PACKAGE_FAIL;
    }
    uint64_t total = m_patchList.dwInstallBytes != 0 ? m_patchList.dwInstallBytes : 1;
    uint64_t done = 0;
    uint64_t lastShown = 0;
    uint64_t span =
        m_pProgress != nullptr ? static_cast<uint64_t>(std::max(m_pProgress->GetProgressSpan(), 0)) : 0;
    auto advance = [&](const CPatchRecord& r) {
        done += r.dwFileSize;
        // The install total is 32-bit and wraps with sizes that add up past 4 GiB, while done does
        // not: the bar never leaves its span.
        uint64_t p = std::min(span * done / total, span);
        if (p != lastShown) {
            lastShown = p;
            if (m_pProgress != nullptr) {
                m_pProgress->ShowProgress(TRUE, static_cast<int32_t>(p), FALSE);
            }
        }
    };

    BOOL reopened = m_patchList.Reopen(CFile::modeRead | PATCH_BUFFERED);
    if (pSigned != nullptr) {
        // The signature is of the whole file, which is read even where nothing is to be installed.
        return reopened && CheckSignedDicData(*pSigned, strPath, advance) ? PACKAGE_OK : PACKAGE_FAIL;
    }
    for (const CPatchEntry& entry : entries) {
        const CPatchRecord& r = entry.Record();
        if (r.dwAction != PATCH_ACTION_WRITE) {
            continue;
        }
        // The card went away after the decision: there is nothing to check the data against.
        if (!reopened) {
            return PACKAGE_FAIL;
        }
        std::optional<EntryData> data = ReadEntryData(m_patchList, r);
        if (!data || !EntryPasses(r, *data)) {
            return PACKAGE_FAIL;
        }
        advance(r);
    }
    return PACKAGE_OK;
}

// The signed package is read once from its first byte to its end through the package buffer: every
// byte goes into the signature's digest and, on the way, each written file's data (wherever they
// lie) into that file's sum and digest. A file is checked as soon as its data have passed, so the
// bar moves as the card is read, as it does without signatures.
bool CUpdatePackages::CheckSignedDicData(CSignedPackage& signedPackage, CStringView strPath,
                                         const std::function<void(const CPatchRecord&)>& advance) {
    std::vector<const CPatchRecord*> writes;
    for (const CPatchEntry& entry : m_patchList.InstallList()) {
        if (entry.Record().dwAction == PATCH_ACTION_WRITE) {
            writes.push_back(&entry.Record());
        }
    }
    std::stable_sort(writes.begin(), writes.end(), [](const CPatchRecord* x, const CPatchRecord* y) {
        return x->dwDataPos < y->dwDataPos;
    });
    std::vector<EntryData> data(writes.size());
    for (EntryData& d : data) {
        d.digest.emplace();
    }
    auto end = [&](size_t i) { return uint64_t{writes[i]->dwDataPos} + writes[i]->dwDataSize; };
    auto passes = [&](size_t i) {
        if (!EntryPasses(*writes[i], data[i])) {
            return false;
        }
        signedPackage.KeepEntry(writes[i]->dwDataPos, data[i].digest->Finish());
        advance(*writes[i]);
        return true;
    };
    size_t next = 0;
    // The files whose data have begun and not yet ended, in position order.
    std::vector<size_t> reading;
    uint64_t at = 0;
    if (!m_patchList.SeekData(0)) {
        return false;
    }
    for (std::span<const BYTE> piece; !(piece = m_patchList.ReadDataInBuffer(kDicCheckChunk)).empty();) {
        signedPackage.Add(piece);
        const uint64_t pieceEnd = at + piece.size();
        while (next < writes.size() && writes[next]->dwDataPos < pieceEnd) {
            reading.push_back(next++);
        }
        for (size_t i : reading) {
            const uint64_t from = std::max<uint64_t>(at, writes[i]->dwDataPos);
            const uint64_t to = std::min(pieceEnd, end(i));
            if (from < to) {
                data[i].Add(piece.subspan(static_cast<size_t>(from - at), static_cast<size_t>(to - from)));
            }
        }
        for (auto i = reading.begin(); i != reading.end();) {
            if (end(*i) > pieceEnd) {
                ++i;
            } else if (!passes(*i)) {
                return false;
            } else {
                i = reading.erase(i);
            }
        }
        at = pieceEnd;
    }
    // What the package ends before: only a file of no data at its very end is whole.
    while (next < writes.size()) {
        reading.push_back(next++);
    }
    if (!std::all_of(reading.begin(), reading.end(), passes)) {
        return false;
    }
    signedPackage.KeepInstallList(InstallListDigest(m_patchList.InstallList()));
    return signedPackage.Holds(strPath, m_patchList.FileLength());
}

void CUpdatePackages::LoadTrust() {
    m_trust.Load();
    for (std::optional<CSignedPackage>& p : m_aSigned) {
        p.reset();
        if (m_trust.IsOn()) {
            p.emplace(m_trust);
        }
    }
}

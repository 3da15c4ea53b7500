/*
 * Decides whether a package's signature is by a key the device trusts, and holds what was checked
 * so that a later second read can be compared with it. Load sets the state and the key list, and
 * CPackageTrust::Holds then reads the signature file, picks the key it names and verifies the
 * digest. CSignedPackage collects that digest while the package is read; its Holds asks the trust
 * object and its other Holds methods compare against the kept digests. Refusals go to the debug
 * channel with a reason.
 */
#include "packages/PackageTrust.h"

#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/LittleEndian.h"

#include <algorithm>
#include <string>

namespace {

constexpr size_t kPublicKeyFileBytes = 40;
constexpr size_t kSignatureFileBytes = 80;

// Up to `limit` bytes of the file at `path` and whether they are all of it; nullopt when it does
// not open or a read fails.
std::optional<std::vector<BYTE>> ReadSmallFile(CStringView path, size_t limit) {
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite)) {
        return std::nullopt;
    }
    // One byte more than the limit tells a file that is too long from one that is just long enough.
    std::vector<BYTE> bytes(limit + 1);
    size_t got = 0;
    // A read may deliver fewer bytes than asked, so only a read of 0 bytes ends the loop before
    // the buffer is full.
    while (got < bytes.size()) {
        UINT n = file.Read(bytes.data() + got, static_cast<UINT>(bytes.size() - got));
        if (n == 0) {
            break;
        }
        got += n;
    }
    // The file's length tells a read that stopped early from the end of the file.
    const uint64_t length = file.GetLength();
    // A file over the limit is not a failure here: with a limit of 80, a file of 100 bytes comes
    // back as 81 bytes, and the caller sees from the size that it is too long.
    if (length == CFile::kSeekError || (got <= limit && got != length)) {
        return std::nullopt;
    }
    bytes.resize(got);
    return bytes;
}

// Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken. Each
// UTF-16 unit outside ASCII becomes one '?'.
std::string NarrowName(CStringView path) {
    std::string name;
    for (char16_t c : path.substr(path.rfind(u'\\') + 1)) {
        name += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return name;
}

void Refuse(CStringView strPath, const std::string& why) {
    NKDbgPrintfW(u"Package signature: %s refused: %s\r\n", NarrowName(strPath), why);
}

} // namespace

void CPackageTrust::Load() {
    m_keys.clear();
    m_state = State::kOff;
    if (GetFileAttributesW(kTrustFilePath) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // Only these two errors mean that there is no list. After any other error the file may
        // exist, so the state becomes kDamaged and checking stays on.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return;
        }
    }
    // From here on the device trusts keys: whatever goes wrong, it trusts none rather than checking
    // nothing.
    m_state = State::kDamaged;
    std::optional<std::vector<BYTE>> bytes =
        ReadSmallFile(kTrustFilePath, kMaxTrustedKeys * kPublicKeyFileBytes);
    std::string why;
    if (!bytes) {
        why = "it cannot be read";
    } else if (bytes->size() > kMaxTrustedKeys * kPublicKeyFileBytes) {
        why = "it is longer than " + std::to_string(kMaxTrustedKeys) + " public keys of 40 bytes";
    } else if (bytes->empty() || bytes->size() % kPublicKeyFileBytes != 0) {
        why = "it is " + std::to_string(bytes->size()) + " bytes, not 1 to " +
              std::to_string(kMaxTrustedKeys) + " public keys of 40";
    } else {
        for (size_t at = 0; at < bytes->size() && why.empty(); at += kPublicKeyFileBytes) {
            std::optional<signing::PublicKey> key = signing::ParsePublicKeyFile(
                std::span<const BYTE>(*bytes).subspan(at, kPublicKeyFileBytes), &why);
            if (key) {
                m_keys.push_back(*key);
            } else {
                // The prefix makes `why` non-empty, which ends the loop at the first bad key. Keys
                // count from 1: a bad one at byte 80 is key 3.
                why = "key " + std::to_string(at / kPublicKeyFileBytes + 1) + ": " + why;
            }
        }
    }
    if (!why.empty()) {
        // Keys parsed before the bad one must go too, so that Keys() is empty whenever the list is
        // damaged.
        m_keys.clear();
        NKDbgPrintfW(
            u"Package signature: the trusted keys (\\Nand2\\TRUSTED.KEYS) are damaged, every package "
            u"is refused: %s\r\n",
            why);
        return;
    }
    m_state = State::kKeys;
}

// Meant for a device where IsOn() is TRUE: in state kOff there are no keys, so this would refuse
// every package.
BOOL CPackageTrust::Holds(CStringView strPath, const signing::Digest& digest) const {
    if (m_state == State::kDamaged) {
        Refuse(strPath, "the trusted keys are damaged");
        return FALSE;
    }
    CString sigPath = CString(strPath) + kSignatureSuffix;
    std::optional<std::vector<BYTE>> bytes = ReadSmallFile(sigPath, kSignatureFileBytes);
    if (!bytes) {
        Refuse(strPath, GetFileAttributesW(sigPath.c_str()) == INVALID_FILE_ATTRIBUTES
                            ? "no signature (" + NarrowName(sigPath) + ")"
                            : "its signature cannot be read");
        return FALSE;
    }
    std::string why;
    std::optional<signing::Signature> signature = signing::ParseSignatureFile(*bytes, &why);
    if (!signature) {
        Refuse(strPath, why);
        return FALSE;
    }
    // The key id only selects which key to try; VerifyDigest below is what proves the signature.
    auto key = std::find_if(m_keys.begin(), m_keys.end(), [&](const signing::PublicKey& k) {
        return signing::KeyIdOf(k) == signature->keyId;
    });
    if (key == m_keys.end()) {
        Refuse(strPath,
               "signed by key " + signing::KeyIdText(signature->keyId) + ", which the device does not trust");
        return FALSE;
    }
    if (!signing::VerifyDigest(*signature, digest, *key)) {
        Refuse(strPath, "the signature of key " + signing::KeyIdText(signature->keyId) +
                            " does not hold for these bytes");
        return FALSE;
    }
    return TRUE;
}

void CSignedPackage::KeepPrefix() {
    m_prefixes.emplace_back(m_digest.Length(), m_digest.Finish());
}

BOOL CSignedPackage::Holds(CStringView strPath, uint64_t fileLength) {
    if (m_digest.Length() != fileLength) {
        Refuse(strPath, "it could not be read whole");
        return FALSE;
    }
    // The prefix is kept before the signature is checked and stays after a refusal, so a match in
    // HoldsPrefix counts only once this has returned TRUE.
    KeepPrefix();
    return m_trust->Holds(strPath, m_prefixes.back().second);
}

// The length must match exactly: with prefixes kept at 512 and 2048 bytes, a read of 1000 bytes
// matches none and gives FALSE.
BOOL CSignedPackage::HoldsPrefix(const signing::PackageDigest& read) const {
    auto prefix = std::find_if(m_prefixes.begin(), m_prefixes.end(),
                               [&](const auto& p) { return p.first == read.Length(); });
    return prefix != m_prefixes.end() && prefix->second == read.Finish();
}

BOOL CSignedPackage::HoldsEntry(DWORD dwDataPos, const signing::Digest& digest) const {
    auto entry = m_entries.find(dwDataPos);
    return entry != m_entries.end() && entry->second == digest;
}

BOOL CSignedPackage::HoldsInstallList(const signing::Digest& digest) const {
    // An empty optional equals no digest, so this is FALSE until KeepInstallList was called.
    return m_installList == digest;
}

signing::Digest InstallListDigest(const std::list<CPatchEntry>& entries) {
    signing::PackageDigest digest;
    std::vector<BYTE> fields;
    for (const CPatchEntry& entry : entries) {
        const CPatchRecord& r = entry.Record();
        fields.clear();
        // The path's length in UTF-16 units goes first, so that characters cannot pass for the
        // fields after them. A path of 7 units makes 4 + 14 + 28 + 8 = 54 bytes.
        platform::AppendLe32(fields, static_cast<uint32_t>(r.wszPath.size()));
        for (char16_t c : r.wszPath) {
            platform::AppendLe16(fields, c);
        }
        for (DWORD value :
             {r.dwAction, r.dwFileSize, r.dwFileSum, r.dwDataSize, r.dwDataSum, r.dwFlags, r.dwDataPos}) {
            platform::AppendLe32(fields, value);
        }
        // The 64-bit time goes in as two halves, low one first: 0x100000002 is added as 2, then 1.
        const auto modified = static_cast<uint64_t>(r.tmModified);
        platform::AppendLe32(fields, static_cast<uint32_t>(modified));
        platform::AppendLe32(fields, static_cast<uint32_t>(modified >> 32));
        digest.Add(fields);
    }
    return digest.Finish();
}

// Signed packages on a device that trusts keys. The device keeps the public keys it trusts in
// "\Nand2\TRUSTED.KEYS": one or more public key files of the package tool back to back (40 bytes
// each: "QXPK", format 1, algorithm 1, two zero bytes, the 32-byte Ed25519 key), at most 64 of
// them, so that a maker can add the next key before it signs with it and drop the old one later.
// Without that file the device checks no signature and behaves as it always has. With it, every
// package the device takes needs FILE.sig beside it (the package tool's signature file) made by one
// of those keys over exactly the file's bytes; a list that cannot be read whole or holds anything
// but such keys trusts nothing, and every package is refused.
//
// The digest is taken in the package check, on the same read as the package's sum. The updater
// that writes the package reads it again and takes the digest of what it reads, and compares it with
// what the check found (CSignedPackage) before the image is marked as in place, or the dictionary's
// version record is written: a card rewritten or swapped in between fails the updater as a failed
// read does.
#pragma once

#include "packages/PatchList.h"
#include "platform/Types.h"
#include "signing/PackageDigest.h"
#include "signing/PackageSignature.h"

#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

constexpr char16_t kTrustFilePath[] = u"\\Nand2\\TRUSTED.KEYS";
constexpr size_t kMaxTrustedKeys = 64;
// Where a package's signature lies: beside it, under its name with this added.
constexpr char16_t kSignatureSuffix[] = u".sig";

class CPackageTrust {
public:
    // Reads the list of trusted keys from the device.
    void Load();
    // TRUE when the device has a list, readable or not: every package's signature is checked.
    BOOL IsOn() const { return m_state != State::kOff; }
    const std::vector<signing::PublicKey>& Keys() const { return m_keys; }

    // TRUE when the signature beside `strPath` was made by a trusted key over the bytes whose digest
    // is `digest`; otherwise FALSE after a line on the debug channel naming the package and why.
    BOOL Holds(CStringView strPath, const signing::Digest& digest) const;

private:
    enum class State { kOff, kKeys, kDamaged };
    State m_state = State::kOff;
    std::vector<signing::PublicKey> m_keys;
};

// One package of a device that trusts keys, from its check to the updater that writes it.
class CSignedPackage {
public:
    explicit CSignedPackage(const CPackageTrust& trust) : m_trust(&trust) {}

    // The check: the package's bytes as they are read, in order from its first byte.
    void Add(std::span<const BYTE> bytes) { m_digest.Add(bytes); }
    // Keeps the digest of the bytes added so far, for an updater that reads the package up to here.
    void KeepPrefix();
    // Ends the check: TRUE when the signature beside `strPath` holds for every byte added, which
    // must be the whole file (`fileLength` bytes); the digest of the whole file is kept as a prefix.
    BOOL Holds(CStringView strPath, uint64_t fileLength);
    // The dictionary data check: the digest of a written file's data, by its data position, and of
    // the install list (InstallListDigest).
    void KeepEntry(DWORD dwDataPos, const signing::Digest& digest) { m_entries[dwDataPos] = digest; }
    void KeepInstallList(const signing::Digest& digest) { m_installList = digest; }

    // The updater: TRUE when `read` (the digest of what the updater read from the package's first
    // byte) is of as many bytes as a prefix the check kept, and its digest is that prefix's.
    BOOL HoldsPrefix(const signing::PackageDigest& read) const;
    BOOL HoldsEntry(DWORD dwDataPos, const signing::Digest& digest) const;
    BOOL HoldsInstallList(const signing::Digest& digest) const;

private:
    const CPackageTrust* m_trust;
    signing::PackageDigest m_digest;
    std::vector<std::pair<uint64_t, signing::Digest>> m_prefixes;
    std::unordered_map<DWORD, signing::Digest> m_entries;
    std::optional<signing::Digest> m_installList;
};

// The digest of what an install list tells the updater to do: each entry's path, action, sizes,
// sums, flags, time and data position, in list order.
signing::Digest InstallListDigest(const std::list<CPatchEntry>& entries);

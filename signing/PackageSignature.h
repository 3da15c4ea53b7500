// Detached signatures of the update packages: Ed25519 (libsodium) over the SHA-256 of the package
// (PackageDigest), so a package is signed and checked as it streams past, never held whole, and the
// digest rides on a read its reader makes anyway. The three small files that carry the keys and the
// signatures each start with four letters, a format version and an algorithm, so a file of another
// kind or a later format is told apart rather than misread:
//   public key  (40 bytes): "QXPK", 1, 1, 0, 0, the 32-byte Ed25519 public key
//   secret key  (72 bytes): "QXSK", 1, 1, 0, 0, the 64-byte secret key (seed and public key)
//   signature   (80 bytes): "QXSG", 1, 2, 0, 0, the signer's 8-byte key id, the 64-byte signature
// What is signed is the signature file's first 16 bytes (its header and the key id) followed by the
// package's SHA-256: the algorithm and the signer are bound into the signature with the package.
// A key id is the first 8 bytes of the BLAKE2b-256 of the public key: it names which key signed,
// for a person and for a list of trusted keys; the signature itself is what is checked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "signing/PackageDigest.h"

#include <sodium.h>

namespace signing {

constexpr uint8_t kFormatVersion = 1;
// The algorithm byte of the key files and of the signature file.
constexpr uint8_t kEd25519Key = 1;
constexpr uint8_t kEd25519OverSha256 = 2;

using PublicKey = std::array<uint8_t, 32>;
using SecretKey = std::array<uint8_t, 64>;
using KeyId = std::array<uint8_t, 8>;

struct Signature {
    KeyId keyId{};
    std::array<uint8_t, 64> bytes{};
};

struct KeyPair {
    PublicKey publicKey{};
    SecretKey secretKey{};
};

// A new key pair from the host's random source; nullopt when libsodium cannot start.
std::optional<KeyPair> MakeKeyPair();
// The key pair of a 32-byte Ed25519 seed: the same pair from the same seed on every host, for
// devices and cards that must come out alike each time they are made; nullopt when libsodium
// cannot start.
std::optional<KeyPair> KeyPairFromSeed(std::span<const uint8_t, 32> seed);
KeyId KeyIdOf(const PublicKey& key);
// The key id as 16 hex digits.
std::string KeyIdText(const KeyId& id);

std::vector<uint8_t> PublicKeyFile(const PublicKey& key);
std::vector<uint8_t> SecretKeyFile(const SecretKey& key);
std::vector<uint8_t> SignatureFile(const Signature& signature);
// The contents of each file; nullopt with `why` set ("it is 12 bytes, not 40", "an unknown
// algorithm 7", ...) when the bytes are not such a file.
std::optional<PublicKey> ParsePublicKeyFile(std::span<const uint8_t> bytes, std::string* why);
std::optional<SecretKey> ParseSecretKeyFile(std::span<const uint8_t> bytes, std::string* why);
std::optional<Signature> ParseSignatureFile(std::span<const uint8_t> bytes, std::string* why);

// The signature of the package whose SHA-256 is `digest`.
Signature SignDigest(const Digest& digest, const SecretKey& key);
// True when `signature` was made by `key` over the package whose SHA-256 is `digest`; a signature
// that names another key id than `key`'s does not hold.
bool VerifyDigest(const Signature& signature, const Digest& digest, const PublicKey& key);

} // namespace signing

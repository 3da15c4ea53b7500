// Detached signatures of the update packages: Ed25519ph (Ed25519 over the SHA-512 of the message,
// so a package is signed and checked as it streams past, never held whole) through libsodium, and
// the three small files that carry the keys and the signatures. Every file starts with four letters,
// a format version and an algorithm, so a file of another kind or a later format is told apart
// rather than misread:
//   public key  (40 bytes): "QXPK", 1, 1, 0, 0, the 32-byte public key
//   secret key  (72 bytes): "QXSK", 1, 1, 0, 0, the 64-byte secret key (seed and public key)
//   signature   (80 bytes): "QXSG", 1, 1, 0, 0, the signer's 8-byte key id, the 64-byte signature
// A key id is the first 8 bytes of the BLAKE2b-256 of the public key: it names which key signed,
// for a person and for a list of trusted keys; the signature itself is what is checked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sodium.h>

namespace signing {

constexpr uint8_t kFormatVersion = 1;
constexpr uint8_t kEd25519ph = 1;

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

// The message as it streams past, then signed or checked once.
class SignatureStream {
public:
    SignatureStream();
    void Add(std::span<const uint8_t> bytes);
    Signature Sign(const SecretKey& key);
    // True when `signature` was made by `key` over exactly the bytes added; a signature that names
    // another key id than `key`'s does not hold.
    bool Verify(const Signature& signature, const PublicKey& key);

private:
    crypto_sign_ed25519ph_state m_state{};
};

} // namespace signing

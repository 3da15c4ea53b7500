/*
 * Builds and parses the three small key and signature files, and signs and verifies package
 * digests with libsodium. Writers put a common 8-byte header before the raw bytes; parsers pass
 * through one header check and then cut fixed-size arrays out of the body. Signing and verifying
 * both rebuild the same 48-byte message from the key id and digest, so the two sides agree as long
 * as they share that one function.
 */
#include "signing/PackageSignature.h"

#include <algorithm>

namespace signing {

namespace {

constexpr size_t kHeader = 8;
constexpr std::array<char, 4> kPublicMagic = {'Q', 'X', 'P', 'K'};
constexpr std::array<char, 4> kSecretMagic = {'Q', 'X', 'S', 'K'};
constexpr std::array<char, 4> kSignatureMagic = {'Q', 'X', 'S', 'G'};

std::vector<uint8_t> Header(const std::array<char, 4>& magic, uint8_t algorithm) {
    return {static_cast<uint8_t>(magic[0]),
            static_cast<uint8_t>(magic[1]),
            static_cast<uint8_t>(magic[2]),
            static_cast<uint8_t>(magic[3]),
            kFormatVersion,
            algorithm,
            0,
            0};
}

// The body after a header of `magic`, `size` bytes in all; nullopt with `why` when it is not one.
std::optional<std::span<const uint8_t>> Body(std::span<const uint8_t> bytes, const std::array<char, 4>& magic,
                                             uint8_t algorithm, size_t size, const char* what,
                                             std::string* why) {
    // The length test comes first because the checks below read bytes 4 and 5 directly. Magic,
    // version and algorithm are judged before the total size, so a file of another format is
    // reported as that and not as one of the wrong length.
    if (bytes.size() < kHeader || !std::equal(magic.begin(), magic.end(), bytes.begin())) {
        *why = std::string("it is not a ") + what;
        return std::nullopt;
    }
    if (bytes[4] != kFormatVersion) {
        *why = std::string("a ") + what + " of an unknown format version " + std::to_string(bytes[4]);
        return std::nullopt;
    }
    if (bytes[5] != algorithm) {
        *why = std::string("a ") + what + " of an unknown algorithm " + std::to_string(bytes[5]);
        return std::nullopt;
    }
    // The exact size is what keeps the parsers' fixed cuts in range: a signature file of 80 bytes
    // leaves a body of 72, which is 8 for the key id and 64 for the signature.
    if (bytes.size() != size) {
        *why = std::string("a ") + what + " of " + std::to_string(bytes.size()) + " bytes, not " +
               std::to_string(size);
        return std::nullopt;
    }
    return bytes.subspan(kHeader);
}

// The caller must pass at least N bytes, since the copy does not check; any bytes after the first
// N are ignored.
template <size_t N> std::array<uint8_t, N> Take(std::span<const uint8_t> bytes) {
    std::array<uint8_t, N> out{};
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

} // namespace

std::optional<KeyPair> MakeKeyPair() {
    // sodium_init gives 1 when the library is already started, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0) {
        return std::nullopt;
    }
    KeyPair pair;
    crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

std::optional<KeyPair> KeyPairFromSeed(std::span<const uint8_t, 32> seed) {
    if (sodium_init() < 0) {
        return std::nullopt;
    }
    KeyPair pair;
    crypto_sign_seed_keypair(pair.publicKey.data(), pair.secretKey.data(), seed.data());
    return pair;
}

KeyId KeyIdOf(const PublicKey& key) {
    std::array<uint8_t, 32> hash{};
    // The full 32-byte hash is made and then cut. BLAKE2b mixes the output length into its state,
    // so asking it for 8 bytes directly would give different ids.
    crypto_generichash(hash.data(), hash.size(), key.data(), key.size(), nullptr, 0);
    return Take<8>(hash);
}

std::string KeyIdText(const KeyId& id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : id) {
        // High half first, so the byte 0xa3 becomes "a3" and eight bytes give 16 digits.
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

std::vector<uint8_t> PublicKeyFile(const PublicKey& key) {
    std::vector<uint8_t> out = Header(kPublicMagic, kEd25519Key);
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

std::vector<uint8_t> SecretKeyFile(const SecretKey& key) {
    std::vector<uint8_t> out = Header(kSecretMagic, kEd25519Key);
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

std::vector<uint8_t> SignatureFile(const Signature& signature) {
    std::vector<uint8_t> out = Header(kSignatureMagic, kEd25519OverSha256);
    out.insert(out.end(), signature.keyId.begin(), signature.keyId.end());
    out.insert(out.end(), signature.bytes.begin(), signature.bytes.end());
    return out;
}

std::optional<PublicKey> ParsePublicKeyFile(std::span<const uint8_t> bytes, std::string* why) {
    auto body = Body(bytes, kPublicMagic, kEd25519Key, kHeader + 32, "public key file", why);
    if (!body) {
        return std::nullopt;
    }
    return Take<32>(*body);
}

std::optional<SecretKey> ParseSecretKeyFile(std::span<const uint8_t> bytes, std::string* why) {
    auto body = Body(bytes, kSecretMagic, kEd25519Key, kHeader + 64, "secret key file", why);
    if (!body) {
        return std::nullopt;
    }
    return Take<64>(*body);
}

std::optional<Signature> ParseSignatureFile(std::span<const uint8_t> bytes, std::string* why) {
    auto body = Body(bytes, kSignatureMagic, kEd25519OverSha256, kHeader + 8 + 64, "signature file", why);
    if (!body) {
        return std::nullopt;
    }
    Signature s;
    s.keyId = Take<8>(*body);
    s.bytes = Take<64>(body->subspan(8));
    return s;
}

namespace {

// What is signed: the signature file's header and key id, then the package's digest.
std::array<uint8_t, 48> SignedMessage(const KeyId& id, const Digest& digest) {
    // 8 header bytes, 8 of key id and 32 of digest fill the 48 exactly. The header comes from the
    // constants, so changing the version or algorithm byte also changes what is signed, and
    // earlier signatures no longer verify.
    std::array<uint8_t, 48> message{};
    const std::vector<uint8_t> header = Header(kSignatureMagic, kEd25519OverSha256);
    std::copy(header.begin(), header.end(), message.begin());
    std::copy(id.begin(), id.end(), message.begin() + kHeader);
    std::copy(digest.begin(), digest.end(), message.begin() + kHeader + id.size());
    return message;
}

} // namespace

Signature SignDigest(const Digest& digest, const SecretKey& key) {
    Signature s;
    PublicKey pub{};
    // The public key is taken out of the secret key, so the key id written into the signature
    // belongs to the key that signs.
    crypto_sign_ed25519_sk_to_pk(pub.data(), key.data());
    s.keyId = KeyIdOf(pub);
    const std::array<uint8_t, 48> message = SignedMessage(s.keyId, digest);
    crypto_sign_detached(s.bytes.data(), nullptr, message.data(), message.size(), key.data());
    return s;
}

bool VerifyDigest(const Signature& signature, const Digest& digest, const PublicKey& key) {
    // A signature naming another key is turned down before any curve arithmetic. The id is also
    // part of the signed message, so rewriting it to match a different key does not make the
    // signature hold.
    if (signature.keyId != KeyIdOf(key) || sodium_init() < 0) {
        return false;
    }
    const std::array<uint8_t, 48> message = SignedMessage(signature.keyId, digest);
    // libsodium answers 0 for a signature that holds and -1 for one that does not.
    return crypto_sign_verify_detached(signature.bytes.data(), message.data(), message.size(), key.data()) ==
           0;
}

} // namespace signing

/*
 * Checks the digest, the signatures and the file formats against published vectors, a second
 * implementation and deliberately damaged input. The fixed vectors pin the exact bytes produced,
 * while tests with fresh random keys check relations that must hold for whichever key comes up.
 * Signing is compared with OpenSSL's Ed25519, so a mistake shared by the signing and verifying
 * code here would still show.
 */
#include "signing/PackageSignature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

namespace signing {
namespace {

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    // Two digits make one byte; the bound leaves out a single digit left over at the end.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The text must decode to at most N bytes, because the copy does not check the room; a shorter
// text leaves zeros at the end.
template <size_t N> std::array<uint8_t, N> HexArray(const std::string& text) {
    std::array<uint8_t, N> out{};
    const std::vector<uint8_t> bytes = Hex(text);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// The SHA-256 test vectors of FIPS 180-2: "abc" and the empty message.
TEST(PackageDigestTest, DigestsAsTheStandardSaysInAnyPieces) {
    const Digest abc = HexArray<32>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const Digest empty = HexArray<32>("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::vector<uint8_t> message = {'a', 'b', 'c'};
    // No bytes are added at all, so this covers finishing a context that has only been started.
    EXPECT_EQ(PackageDigest().Finish(), empty);

    PackageDigest whole;
    whole.Add(message);
    EXPECT_EQ(whole.Finish(), abc);
    EXPECT_EQ(whole.Finish(), abc) << "taking the digest does not end the stream";
    EXPECT_EQ(whole.Length(), 3u);

    // A copy taken after "a" goes on by itself; the original is not moved by it.
    PackageDigest first;
    // The original holds "a" and the copy gets "bc" in one piece. The original's length must still
    // be 1 after that, and it then takes "b" and "c" singly to reach the same digest by another
    // split.
    first.Add(std::span(message).first(1));
    PackageDigest rest = first;
    rest.Add(std::span(message).subspan(1));
    EXPECT_EQ(rest.Finish(), abc);
    EXPECT_EQ(first.Length(), 1u);
    first.Add(std::span(message).subspan(1, 1));
    first.Add(std::span(message).subspan(2));
    EXPECT_EQ(first.Finish(), abc);
}

// The signer's key of RFC 8032's first Ed25519 test; the signature is made again by OpenSSL's own
// Ed25519 over the message the signature file says is signed: its 16 first bytes and the digest.
TEST(SignDigestTest, SignsTheHeaderTheKeyIdAndTheDigest) {
    const auto seed = Hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const auto pub = HexArray<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // libsodium's 64-byte secret key is the seed in bytes 0 to 31 followed by the public key in
    // bytes 32 to 63, so it can be put together here without calling the library.
    SecretKey secret{};
    std::copy(seed.begin(), seed.end(), secret.begin());
    std::copy(pub.begin(), pub.end(), secret.begin() + 32);
    PackageDigest d;
    d.Add(std::vector<uint8_t>{'a', 'b', 'c'});
    const Digest digest = d.Finish();

    const Signature s = SignDigest(digest, secret);
    EXPECT_EQ(s.keyId, KeyIdOf(pub));

    // The header is spelled out by hand instead of using the constants, so a change to the signed
    // layout fails here even if signing and verifying still agree with each other.
    std::vector<uint8_t> message = {'Q', 'X', 'S', 'G', 1, 2, 0, 0};
    message.insert(message.end(), s.keyId.begin(), s.keyId.end());
    message.insert(message.end(), digest.begin(), digest.end());
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    ASSERT_NE(key, nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::array<uint8_t, 64> expected{};
    size_t size = expected.size();
    // No digest is named because Ed25519 does its own hashing and OpenSSL requires null here. The
    // scheme is deterministic, so the two libraries must give identical bytes and not merely
    // signatures that both verify.
    ASSERT_EQ(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key), 1);
    ASSERT_EQ(EVP_DigestSign(context, expected.data(), &size, message.data(), message.size()), 1);
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    EXPECT_EQ(s.bytes, expected);
    EXPECT_TRUE(VerifyDigest(s, digest, pub));
}

// RFC 8032's first Ed25519 test: its seed gives its public key, and the secret key is the seed and
// the public key; another seed gives another pair, and the same seed the same pair again.
TEST(KeyPairFromSeedTest, GivesTheStandardsKeyPairForItsSeed) {
    const auto seed = HexArray<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const auto pub = HexArray<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::optional<KeyPair> pair = KeyPairFromSeed(seed);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->publicKey, pub);
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), pair->secretKey.begin()));
    EXPECT_TRUE(std::equal(pub.begin(), pub.end(), pair->secretKey.begin() + 32));

    const std::optional<KeyPair> again = KeyPairFromSeed(seed);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->secretKey, pair->secretKey);
    std::array<uint8_t, 32> other = seed;
    // One changed bit in the seed is enough to lead to an unrelated key pair.
    other[31] ^= 1;
    const std::optional<KeyPair> another = KeyPairFromSeed(other);
    ASSERT_TRUE(another);
    EXPECT_NE(another->publicKey, pub);
}

// Signs one package and then changes a single thing at a time: the key, the package's content, its
// length, the signature's bytes, or the key id it names. The first check, with nothing changed,
// shows that the later refusals come from the change and not from a setup that never verifies.
TEST(SignDigestTest, HoldsOnlyForTheKeyAndTheBytesItSigned) {
    const std::optional<KeyPair> a = MakeKeyPair(), b = MakeKeyPair();
    ASSERT_TRUE(a && b);
    // The content is a fixed pattern that wraps at 256, for example byte 40 is 280 - 256 = 24, so
    // a failure does not depend on random package data.
    std::vector<uint8_t> package(100000);
    for (size_t i = 0; i < package.size(); ++i) {
        package[i] = static_cast<uint8_t>(i * 7);
    }
    auto digestOf = [](const std::vector<uint8_t>& bytes) {
        PackageDigest d;
        d.Add(bytes);
        return d.Finish();
    };
    const Signature s = SignDigest(digestOf(package), a->secretKey);

    auto verify = [&](const std::vector<uint8_t>& bytes, const Signature& sig, const PublicKey& key) {
        return VerifyDigest(sig, digestOf(bytes), key);
    };
    EXPECT_TRUE(verify(package, s, a->publicKey));
    EXPECT_FALSE(verify(package, s, b->publicKey)) << "another key";
    std::vector<uint8_t> flipped = package;
    flipped[54321] ^= 1;
    EXPECT_FALSE(verify(flipped, s, a->publicKey)) << "one bit of the package";
    std::vector<uint8_t> longer = package;
    longer.push_back(0);
    EXPECT_FALSE(verify(longer, s, a->publicKey)) << "one byte more";
    Signature bent = s;
    bent.bytes[10] ^= 0x80;
    EXPECT_FALSE(verify(package, bent, a->publicKey)) << "one bit of the signature";
    Signature named = s;
    // The 64 signature bytes are still the right ones for the first key; only the name differs,
    // and that alone must be enough to refuse it.
    named.keyId = KeyIdOf(b->publicKey);
    EXPECT_FALSE(verify(package, named, a->publicKey)) << "naming another key";
}

TEST(SignatureFilesTest, ReadBackWhatIsWrittenAndNothingElse) {
    const std::optional<KeyPair> k = MakeKeyPair();
    ASSERT_TRUE(k);
    std::string why;
    EXPECT_EQ(ParsePublicKeyFile(PublicKeyFile(k->publicKey), &why), k->publicKey) << why;
    EXPECT_EQ(ParseSecretKeyFile(SecretKeyFile(k->secretKey), &why), k->secretKey) << why;
    Signature s;
    s.keyId = KeyIdOf(k->publicKey);
    // This is not a real signature. Parsing looks at the form only, so one nonzero byte is enough
    // to see that the body comes back in place.
    s.bytes[0] = 1;
    const std::optional<Signature> back = ParseSignatureFile(SignatureFile(s), &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->keyId, s.keyId);
    EXPECT_EQ(back->bytes, s.bytes);

    const std::vector<uint8_t> good = SignatureFile(s);
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* why;
    };
    // Returns a changed copy and leaves the good file alone, so the rows do not affect one
    // another. Index 4 is the format version and index 5 the algorithm.
    auto with = [&good](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    // Each row breaks one rule and expects the exact message, which also pins the order of the
    // checks: a public key file is both the wrong kind and the wrong length, and must be reported
    // as the wrong kind.
    const Row rows[] = {
        {"empty", {}, "it is not a signature file"},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1),
         "a signature file of 79 bytes, not 80"},
        {"one byte more",
         [&] {
             auto b = good;
             b.push_back(0);
             return b;
         }(),
         "a signature file of 81 bytes, not 80"},
        {"a public key file", PublicKeyFile(k->publicKey), "it is not a signature file"},
        {"another format version", with(4, 2), "a signature file of an unknown format version 2"},
        {"another algorithm", with(5, 7), "a signature file of an unknown algorithm 7"},
        {"the algorithm of a key", with(5, 1), "a signature file of an unknown algorithm 1"},
    };
    for (const Row& r : rows) {
        std::string reason;
        EXPECT_FALSE(ParseSignatureFile(r.bytes, &reason)) << r.what;
        EXPECT_EQ(reason, r.why) << r.what;
    }
    // The key parsers go through the same header check with their own names and sizes, so one
    // wrong length and one wrong kind are enough here.
    std::vector<uint8_t> shortKey = PublicKeyFile(k->publicKey);
    shortKey.pop_back();
    EXPECT_FALSE(ParsePublicKeyFile(shortKey, &why));
    EXPECT_EQ(why, "a public key file of 39 bytes, not 40");
    EXPECT_FALSE(ParseSecretKeyFile(PublicKeyFile(k->publicKey), &why));
    EXPECT_EQ(why, "it is not a secret key file");
}

} // namespace
} // namespace signing

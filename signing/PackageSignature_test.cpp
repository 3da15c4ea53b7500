#include "signing/PackageSignature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace signing {
namespace {

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

template <size_t N> std::array<uint8_t, N> HexArray(const std::string& text) {
    std::array<uint8_t, N> out{};
    const std::vector<uint8_t> bytes = Hex(text);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// The Ed25519ph test vector of RFC 8032 (section 7.3): the message "abc".
TEST(SignatureStreamTest, SignsAsTheStandardsVectorSays) {
    const auto seed = Hex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42");
    const auto pub = HexArray<32>("ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
    const auto expected = HexArray<64>("98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
                                       "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406");
    SecretKey secret{};
    std::copy(seed.begin(), seed.end(), secret.begin());
    std::copy(pub.begin(), pub.end(), secret.begin() + 32);
    const std::vector<uint8_t> message = {'a', 'b', 'c'};

    SignatureStream whole;
    whole.Add(message);
    const Signature s = whole.Sign(secret);
    EXPECT_EQ(s.bytes, expected);
    EXPECT_EQ(s.keyId, KeyIdOf(pub));

    // The same bytes in other pieces are the same message.
    SignatureStream pieces;
    pieces.Add(std::span(message).first(1));
    pieces.Add(std::span(message).subspan(1));
    EXPECT_TRUE(pieces.Verify(s, pub));
}

TEST(SignatureStreamTest, HoldsOnlyForTheKeyAndTheBytesItSigned) {
    const std::optional<KeyPair> a = MakeKeyPair(), b = MakeKeyPair();
    ASSERT_TRUE(a && b);
    std::vector<uint8_t> package(100000);
    for (size_t i = 0; i < package.size(); ++i) {
        package[i] = static_cast<uint8_t>(i * 7);
    }
    SignatureStream signer;
    signer.Add(package);
    const Signature s = signer.Sign(a->secretKey);

    auto verify = [](const std::vector<uint8_t>& bytes, const Signature& sig, const PublicKey& key) {
        SignatureStream v;
        v.Add(bytes);
        return v.Verify(sig, key);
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
    auto with = [&good](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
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
    };
    for (const Row& r : rows) {
        std::string reason;
        EXPECT_FALSE(ParseSignatureFile(r.bytes, &reason)) << r.what;
        EXPECT_EQ(reason, r.why) << r.what;
    }
    std::vector<uint8_t> shortKey = PublicKeyFile(k->publicKey);
    shortKey.pop_back();
    EXPECT_FALSE(ParsePublicKeyFile(shortKey, &why));
    EXPECT_EQ(why, "a public key file of 39 bytes, not 40");
    EXPECT_FALSE(ParseSecretKeyFile(PublicKeyFile(k->publicKey), &why));
    EXPECT_EQ(why, "it is not a secret key file");
}

} // namespace
} // namespace signing

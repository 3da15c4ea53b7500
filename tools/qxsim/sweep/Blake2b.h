// BLAKE2b through libsodium, with the framing both of the sweep's digests use: numbers as 8 bytes
// little-endian, and a field's length before its bytes, so that one entry never runs into the next.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qxsim::sweep {

template <size_t Bytes> class Blake2b {
public:
    Blake2b() { crypto_generichash_init(&m_state, nullptr, 0, Bytes); }
    void Add(const void* bytes, size_t n) {
        crypto_generichash_update(&m_state, static_cast<const unsigned char*>(bytes), n);
    }
    void AddNumber(uint64_t v) {
        std::array<unsigned char, 8> le{};
        for (size_t i = 0; i < le.size(); ++i) {
            le[i] = static_cast<unsigned char>(v >> (8 * i));
        }
        Add(le.data(), le.size());
    }
    void AddField(const std::string& field) {
        AddNumber(field.size());
        Add(field.data(), field.size());
    }
    std::array<unsigned char, Bytes> Final() {
        std::array<unsigned char, Bytes> out{};
        crypto_generichash_final(&m_state, out.data(), out.size());
        return out;
    }
    std::string Hex() { return ToHex(Final()); }

    static std::string ToHex(const std::array<unsigned char, Bytes>& bytes) {
        std::string hex(bytes.size() * 2 + 1, '\0');
        sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
        hex.pop_back();
        return hex;
    }

private:
    crypto_generichash_state m_state;
};

} // namespace qxsim::sweep

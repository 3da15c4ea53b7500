// The SHA-256 of a package as it streams past, in the pieces its reader reads anyway: what a
// signature is made over, and what an updater that reads the package again compares its own bytes
// with. SHA-256 through OpenSSL, which uses the processor's SHA instructions where it has them. A
// copy goes on from where the original stood, so a reader can take the digest of the package's
// first bytes and still stream on over the rest.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

struct evp_md_ctx_st;

namespace signing {

using Digest = std::array<uint8_t, 32>;

class PackageDigest {
public:
    PackageDigest();
    PackageDigest(const PackageDigest& other);
    PackageDigest& operator=(const PackageDigest& other);
    PackageDigest(PackageDigest&&) noexcept = default;
    PackageDigest& operator=(PackageDigest&&) noexcept = default;
    ~PackageDigest();

    void Add(std::span<const uint8_t> bytes);
    // The digest of every byte added so far; the stream can go on after it.
    Digest Finish() const;
    // Bytes added so far.
    uint64_t Length() const { return m_length; }

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
    uint64_t m_length = 0;
};

} // namespace signing

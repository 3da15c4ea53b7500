/*
 * Runs SHA-256 in an OpenSSL context that each object owns by itself, so copies advance
 * independently. Copying duplicates the hash state together with the byte count, and both copy
 * assignment and taking the digest are built on the copy constructor.
 */
#include "signing/PackageDigest.h"

#include <openssl/evp.h>

#include <new>

namespace signing {

namespace {

// A context that cannot be had or started means no memory: as with any allocation, that throws.
evp_md_ctx_st* NewContext() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) {
        throw std::bad_alloc();
    }
    return context;
}

} // namespace

void PackageDigest::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

PackageDigest::PackageDigest() : m_context(NewContext()) {
    if (EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

PackageDigest::PackageDigest(const PackageDigest& other) : m_context(NewContext()), m_length(other.m_length) {
    if (EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get()) != 1) {
        throw std::bad_alloc();
    }
}

PackageDigest& PackageDigest::operator=(const PackageDigest& other) {
    if (this != &other) {
        // The copy is complete before this object gives up its own context, so a throw while
        // copying leaves it unchanged.
        PackageDigest copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PackageDigest::~PackageDigest() = default;

void PackageDigest::Add(std::span<const uint8_t> bytes) {
    EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size());
    m_length += bytes.size();
}

Digest PackageDigest::Finish() const {
    // Finalizing ends a context, so it is done on a copy and this stream can still take bytes.
    PackageDigest copy(*this);
    Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(copy.m_context.get(), digest.data(), &size);
    return digest;
}

} // namespace signing

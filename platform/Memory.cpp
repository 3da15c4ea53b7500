/*
 * Hands out page-aligned blocks and gives spans of bytes 32-bit addresses that resolve back to
 * them. LocalBuffer joins the two: it allocates, fills if asked, then maps its bytes in the
 * current session's map, and its destructor unmaps them before the block is freed. A Session must
 * therefore exist when a buffer is made.
 */
#include "platform/Memory.h"

#include "platform/Session.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace platform {

void* AllocatePages(size_t bytes) {
    // Room for the block's own address just below the boundary, and for the boundary itself.
    constexpr size_t kExtra = kPageBytes + sizeof(void*);
    // Near SIZE_MAX the sum below would wrap and ask for a tiny block.
    if (bytes > SIZE_MAX - kExtra) {
        throw std::bad_alloc();
    }
    BYTE* block = static_cast<BYTE*>(::operator new(bytes + kExtra));
    const uintptr_t at = reinterpret_cast<uintptr_t>(block + sizeof(void*));
    // With `at` 4090 bytes into a page, 6 bytes are skipped; on a boundary the outer % turns 4096
    // into 0.
    BYTE* pages = block + sizeof(void*) + ((kPageBytes - at % kPageBytes) % kPageBytes);
    std::memcpy(pages - sizeof(void*), &block, sizeof block);
    return pages;
}

void FreePages(void* pages) noexcept {
    if (pages == nullptr) {
        return;
    }
    void* block = nullptr;
    std::memcpy(&block, static_cast<BYTE*>(pages) - sizeof(void*), sizeof block);
    ::operator delete(block);
}

DWORD AddressMap::Map(std::span<BYTE> bytes) {
    DWORD address = m_next;
    // Keep a gap after every buffer so that no address one past the end belongs to the next one.
    uint64_t step = (static_cast<uint64_t>(bytes.size()) + 0x1000 + 0xFFF) & ~uint64_t{0xFFF};
    if (static_cast<uint64_t>(m_next) + step >= 0xF0000000u) {
        m_next = 0x10000000;
        address = m_next;
    }
    // Steps are whole multiples of 0x1000: a 16-byte buffer takes 0x2000, an empty one 0x1000.
    m_next = static_cast<DWORD>(m_next + step);
    m_maps[address] = bytes;
    return address;
}

void AddressMap::Unmap(DWORD address) {
    m_maps.erase(address);
}

std::optional<std::span<BYTE>> AddressMap::Resolve(DWORD address, size_t length) const {
    // The mapping just before the first one past `address` is the only one that can hold it.
    auto it = m_maps.upper_bound(address);
    if (it == m_maps.begin()) {
        return std::nullopt;
    }
    --it;
    uint64_t offset = address - it->first;
    if (offset + length > it->second.size()) {
        return std::nullopt;
    }
    return it->second.subspan(static_cast<size_t>(offset), length);
}

MappedBuffer::MappedBuffer(std::span<BYTE> bytes) : m_address(Session::Current().Memory().Map(bytes)) {}

MappedBuffer::~MappedBuffer() {
    if (Session::Exists()) {
        Session::Current().Memory().Unmap(m_address);
    }
}

LocalBuffer::LocalBuffer(size_t size, Fill fill) {
    // A refusal leaves the address 0, which IsValid reports and the destructor takes as nothing to
    // unmap.
    if (!Session::Current().AllocationAllowed(size)) {
        return;
    }
    m_bytes.reset(static_cast<BYTE*>(AllocatePages(size)));
    m_size = size;
    if (fill == kZeroed) {
        Zero();
    }
    m_address = Session::Current().Memory().Map(Span());
}

LocalBuffer::~LocalBuffer() {
    if (m_address != 0 && Session::Exists()) {
        Session::Current().Memory().Unmap(m_address);
    }
}

void LocalBuffer::Zero(size_t from) {
    if (from < m_size) {
        std::fill_n(m_bytes.get() + from, m_size - from, BYTE{0});
    }
}

} // namespace platform

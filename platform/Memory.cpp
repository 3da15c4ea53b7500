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

namespace {

constexpr uint64_t kFirstAddress = 0x10000000;
constexpr uint64_t kEndAddress = 0xF0000000;

// The addresses a buffer takes: its bytes and a gap of a page or more after them, so that no
// address one past the end belongs to the next one.
uint64_t Extent(size_t bytes) {
    return (static_cast<uint64_t>(bytes) + 0x1000 + 0xFFF) & ~uint64_t{0xFFF};
}

} // namespace

std::optional<DWORD> AddressMap::FreeFrom(uint64_t from, uint64_t extent) const {
    uint64_t at = from;
    auto it = m_maps.upper_bound(static_cast<DWORD>(from));
    if (it != m_maps.begin()) {
        auto below = std::prev(it);
        at = std::max(at, below->first + Extent(below->second.size()));
    }
    for (; it != m_maps.end() && it->first < at + extent; ++it) {
        at = std::max(at, it->first + Extent(it->second.size()));
    }
    if (at + extent > kEndAddress) {
        return std::nullopt;
    }
    return static_cast<DWORD>(at);
}

DWORD AddressMap::Map(std::span<BYTE> bytes) {
    if (bytes.size() >= kEndAddress - kFirstAddress) {
        return 0;
    }
    const uint64_t extent = Extent(bytes.size());
    // Addresses are handed out upwards and wrap round at the end; a buffer mapped since before the
    // wrap keeps its addresses, and the new one takes the first free ones above.
    std::optional<DWORD> address = FreeFrom(m_next, extent);
    if (!address) {
        address = FreeFrom(kFirstAddress, extent);
    }
    if (!address) {
        return 0;
    }
    m_next = *address + extent;
    m_maps[*address] = bytes;
    return *address;
}

void AddressMap::Unmap(DWORD address) {
    m_maps.erase(address);
}

std::optional<std::span<BYTE>> AddressMap::Resolve(DWORD address, size_t length) const {
    auto it = m_maps.upper_bound(address);
    if (it == m_maps.begin()) {
        return std::nullopt;
    }
    --it;
    const size_t offset = address - it->first;
    if (offset > it->second.size() || length > it->second.size() - offset) {
        return std::nullopt;
    }
    return it->second.subspan(offset, length);
}

MappedBuffer::MappedBuffer(std::span<BYTE> bytes) : m_address(Session::Current().Memory().Map(bytes)) {}

MappedBuffer::~MappedBuffer() {
    if (Session::Exists()) {
        Session::Current().Memory().Unmap(m_address);
    }
}

LocalBuffer::LocalBuffer(size_t size, Fill fill) {
    if (!Session::Current().AllocationAllowed(size)) {
        return;
    }
    m_bytes.reset(static_cast<BYTE*>(AllocatePages(size)));
    m_size = size;
    if (fill == kZeroed) {
        Zero();
    }
    m_address = Session::Current().Memory().Map(Span());
    if (m_address == 0) { // no device addresses left: as good as no memory
        m_bytes.reset();
        m_size = 0;
    }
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

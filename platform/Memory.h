// Device memory addresses. Driver request records (disk requests, I2C packets) carry 32-bit buffer
// addresses, as on the device's 32-bit processor. A buffer gets an address while it is mapped; a
// driver resolves an address and a length back to bytes, and an address or length that does not
// lie inside one mapped buffer resolves to nothing, so no driver reads or writes out of bounds.
#pragma once

#include "platform/Types.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// Buffers for file and disk transfers start on a page, as the device's large blocks do (they come
// from whole pages of virtual memory). On the host it decides the speed of every read: the
// kernel's copy into a buffer that starts a few bytes past the page offset of the bytes it copies
// runs several times slower on some processors, its loads waiting on its own stores of a moment
// before, which share their low address bits.
inline constexpr size_t kPageBytes = 4096;

// `bytes` from the first page boundary of an ordinary block a page longer, so that the allocator
// keeps and reuses it as it does any other block (it maps a block it was asked to align anew each
// time, and the pages come in again one fault at a time). Freed with FreePages.
void* AllocatePages(size_t bytes);
void FreePages(void* pages) noexcept;

template <class T> class PageAlignedAllocator {
public:
    using value_type = T;
    PageAlignedAllocator() = default;
    template <class U> PageAlignedAllocator(const PageAlignedAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(AllocatePages(n * sizeof(T))); }
    void deallocate(T* p, size_t) noexcept { FreePages(p); }
    template <class U> bool operator==(const PageAlignedAllocator<U>&) const noexcept { return true; }
};

// A transfer buffer of bytes, zero-filled when made (std::vector's value-initialisation).
using TransferBuffer = std::vector<BYTE, PageAlignedAllocator<BYTE>>;

class AddressMap {
public:
    // The buffer's device address; 0 when no addresses are left for it.
    DWORD Map(std::span<BYTE> bytes);
    void Unmap(DWORD address);
    // The `length` bytes from `address`, when they lie inside one mapped buffer.
    std::optional<std::span<BYTE>> Resolve(DWORD address, size_t length) const;
    size_t MappedCount() const { return m_maps.size(); }

private:
    // The first address from `from` on where `extent` addresses are free, below the end.
    std::optional<DWORD> FreeFrom(uint64_t from, uint64_t extent) const;

    uint64_t m_next = 0x10000000;
    std::map<DWORD, std::span<BYTE>> m_maps;
};

// Maps a span for as long as the object lives.
class MappedBuffer {
public:
    explicit MappedBuffer(std::span<BYTE> bytes);
    ~MappedBuffer();
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    DWORD Address() const { return m_address; }

private:
    DWORD m_address;
};

// LocalAlloc: memory with a device address, page-aligned, freed with the object. With LMEM_ZEROINIT
// (kZeroed) it is zero-filled; without it (kUnfilled) its bytes are whatever the memory held, for a
// buffer that is read into before any of its bytes is used, where filling it first is a pass for
// nothing.
class LocalBuffer {
public:
    enum Fill { kZeroed, kUnfilled };

    explicit LocalBuffer(size_t size, Fill fill = kZeroed);
    ~LocalBuffer();
    LocalBuffer(const LocalBuffer&) = delete;
    LocalBuffer& operator=(const LocalBuffer&) = delete;

    // False when the allocation failed (the device ran out of memory): nothing may be used then.
    bool IsValid() const { return m_address != 0; }
    BYTE* Data() { return m_bytes.get(); }
    const BYTE* Data() const { return m_bytes.get(); }
    size_t Size() const { return m_size; }
    std::span<BYTE> Span() { return {m_bytes.get(), m_size}; }
    std::span<const BYTE> Span() const { return {m_bytes.get(), m_size}; }
    DWORD Address() const { return m_address; }
    // Zeroes the bytes from `from` to the end (all of them by default).
    void Zero(size_t from = 0);

private:
    struct PageFree {
        void operator()(BYTE* p) const noexcept { FreePages(p); }
    };
    std::unique_ptr<BYTE[], PageFree> m_bytes;
    size_t m_size = 0;
    DWORD m_address = 0;
};

} // namespace platform

// The kernel's handle table: files, opened devices, events, mutexes and searches are objects
// behind handles. Handle values are never reused within a boot, so a stale handle fails cleanly.
#pragma once

#include "platform/Types.h"

#include <map>
#include <memory>
#include <vector>

namespace platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// File and device searches: FindClose closes either kind.
class SearchObject : public KernelObject {};

class HandleTable {
public:
    HANDLE Add(std::shared_ptr<KernelObject> object);
    std::shared_ptr<KernelObject> Lookup(HANDLE h) const;
    template <class T> std::shared_ptr<T> Get(HANDLE h) const {
        return std::dynamic_pointer_cast<T>(Lookup(h));
    }
    bool Close(HANDLE h);
    size_t OpenCount() const { return m_objects.size(); }
    // Closes every handle (end of a boot).
    void Clear();
    // The objects of type T behind open handles.
    template <class T> std::vector<std::shared_ptr<T>> ObjectsOf() const {
        std::vector<std::shared_ptr<T>> found;
        for (const auto& [h, o] : m_objects) {
            if (auto t = std::dynamic_pointer_cast<T>(o)) {
                found.push_back(std::move(t));
            }
        }
        return found;
    }
    // Open handles whose object is of type T (tests check that no file or device stays open).
    template <class T> size_t CountOf() const {
        size_t n = 0;
        for (const auto& [h, o] : m_objects) {
            n += std::dynamic_pointer_cast<T>(o) != nullptr ? 1 : 0;
        }
        return n;
    }

private:
    uintptr_t m_next = 0x100;
    std::map<uintptr_t, std::shared_ptr<KernelObject>> m_objects;
};

// Handles travel through 32-bit record fields on the device; ours always fit.
inline DWORD HandleToDword(HANDLE h) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h));
}
inline HANDLE DwordToHandle(DWORD v) {
    return v == 0xFFFFFFFFu ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
}

} // namespace platform

BOOL CloseHandle(HANDLE h);
DWORD GetLastError();
void SetLastError(DWORD error);

/*
 * Keeps kernel objects alive behind numeric handles and offers the closing and last-error calls on
 * top of the current session. A handle is just a map key taken from a rising counter, and lookups
 * hand out shared ownership, so an object can outlive its handle while someone still uses it.
 */
#include "platform/Handles.h"

#include "platform/Session.h"

namespace platform {

HANDLE HandleTable::Add(std::shared_ptr<KernelObject> object) {
    // Values go up in steps of 4: 0x100, 0x104, 0x108.
    uintptr_t v = m_next;
    m_next += 4;
    m_objects.emplace(v, std::move(object));
    return reinterpret_cast<HANDLE>(v);
}

std::shared_ptr<KernelObject> HandleTable::Lookup(HANDLE h) const {
    auto it = m_objects.find(reinterpret_cast<uintptr_t>(h));
    return it == m_objects.end() ? nullptr : it->second;
}

bool HandleTable::Close(HANDLE h) {
    auto it = m_objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == m_objects.end()) {
        return false;
    }
    // Destroy the object after it has left the table: its destructor may call back into the kernel.
    std::shared_ptr<KernelObject> keep = std::move(it->second);
    m_objects.erase(it);
    return true;
}

void HandleTable::Clear() {
    // Starts again from the first entry each time, because a destructor run by Close may itself
    // change the table and invalidate an iterator.
    while (!m_objects.empty()) {
        Close(reinterpret_cast<HANDLE>(m_objects.begin()->first));
    }
}

} // namespace platform

BOOL CloseHandle(HANDLE h) {
    if (!platform::Session::Current().Handles().Close(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD GetLastError() {
    return platform::Session::Current().LastError();
}

void SetLastError(DWORD error) {
    platform::Session::Current().LastError() = error;
}

// Owners of the device's kernel handles: each closes what it holds on every way out of a scope.
// ScopedHandle for files, devices and events (CloseHandle), ScopedFind for file and device
// searches (FindClose), ScopedKey for registry keys (RegCloseKey).
#pragma once

#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/Types.h"

#include <utility>

template <BOOL (*Closer)(HANDLE)> class BasicHandle {
public:
    BasicHandle() = default;
    explicit BasicHandle(HANDLE handle) : m_handle(handle) {}
    ~BasicHandle() { Close(); }
    BasicHandle(const BasicHandle&) = delete;
    BasicHandle& operator=(const BasicHandle&) = delete;
    BasicHandle(BasicHandle&& other) noexcept : m_handle(other.Release()) {}
    BasicHandle& operator=(BasicHandle&& other) noexcept {
        if (this != &other) {
            Close();
            m_handle = other.Release();
        }
        return *this;
    }

    HANDLE Get() const { return m_handle; }
    // Calls report failure with INVALID_HANDLE_VALUE or with null, depending on the call.
    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    explicit operator bool() const { return IsValid(); }
    // Hands the handle over to the caller, who closes it from now on.
    HANDLE Release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }
    void Close() {
        if (IsValid()) {
            Closer(m_handle);
        }
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

using ScopedHandle = BasicHandle<CloseHandle>;
using ScopedFind = BasicHandle<FindClose>;

class ScopedKey {
public:
    ScopedKey() = default;
    ~ScopedKey() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

    HKEY Get() const { return m_key; }
    // Where RegOpenKeyExW puts the key; only for a key object that holds none yet.
    HKEY* Out() { return &m_key; }

private:
    HKEY m_key = nullptr;
};

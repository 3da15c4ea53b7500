// The registry: HKEY_LOCAL_MACHINE keys with typed values, persisted as text in the device folder
// (DIR/registry) at every change, so a power cut keeps every change that returned.
#pragma once

#include "platform/Types.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct HKEY__;
using HKEY = HKEY__*;
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
constexpr DWORD ERROR_MORE_DATA = 234; // RegQueryValueExW: the buffer is too small

namespace platform {

class Registry {
public:
    struct Value {
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };

    // Loads `file` when it exists; an empty path keeps the registry in memory only.
    explicit Registry(std::filesystem::path file);

    // Key paths are below HKEY_LOCAL_MACHINE, separated by '\', compared without regard to case.
    bool KeyExists(std::u16string_view key) const;
    void CreateKey(std::u16string_view key);
    bool DeleteKey(std::u16string_view key); // with its subkeys
    bool SetValue(std::u16string_view key, std::u16string_view name, Value value);
    std::optional<Value> GetValue(std::u16string_view key, std::u16string_view name) const;
    bool DeleteValue(std::u16string_view key, std::u16string_view name);
    // A REG_SZ value as text (without its terminator), for the device and for tests.
    std::optional<std::u16string> GetString(std::u16string_view key, std::u16string_view name) const;
    void SetString(std::u16string_view key, std::u16string_view name, std::u16string_view text);

    // The text form that the device folder keeps.
    std::string Serialize() const;
    // False (registry left empty) when the text is not of that form.
    bool Parse(const std::string& text);

private:
    // Writes the file atomically; false (reported on stderr, once) when that failed.
    bool Save() const;

    std::filesystem::path m_file;
    mutable bool m_reportedSaveFailure = false;
    // Canonical key path (as first created) -> values (name as stored -> value).
    std::map<std::u16string, std::map<std::u16string, Value>> m_keys;
};

} // namespace platform

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, DWORD access, HKEY* result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, WCHAR* keyClass, DWORD options, DWORD access,
                     void* security, HKEY* result, DWORD* disposition);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegCloseKey(HKEY key);

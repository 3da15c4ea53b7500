// The Reg* calls: an HKEY is a handle in the session's table that holds its key's path.
#include "platform/Registry.h"

#include "platform/Handles.h"
#include "platform/Session.h"

#include <cstring>

namespace platform {

namespace {

// Holds only the path, no pointer into the registry's maps. The value calls look the key up again
// by this path, so a handle that outlives its key gets ERROR_FILE_NOT_FOUND instead of reading
// freed data.
class RegKeyObject : public KernelObject {
public:
    explicit RegKeyObject(std::u16string path) : path(std::move(path)) {}
    std::u16string path;
};

constexpr LONG kSuccess = static_cast<LONG>(ERROR_SUCCESS);

LONG Error(DWORD code) {
    return static_cast<LONG>(code);
}

// The path of an open key ("" for HKEY_LOCAL_MACHINE), or nullopt for a handle that is no key.
std::optional<std::u16string> KeyPath(HKEY key) {
    // Compared first because this fixed constant does not come from the handle table, so a lookup
    // there could not give its path.
    if (key == HKEY_LOCAL_MACHINE) {
        return u"";
    }
    auto k = Session::Current().Handles().Get<RegKeyObject>(reinterpret_cast<HANDLE>(key));
    return k ? std::optional<std::u16string>(k->path) : std::nullopt;
}

// A null or empty `sub` names the base key itself. The root's path is empty and must not add a
// separator: "" with "Software" gives "Software", while "Software" with "Qx" gives "Software\Qx".
std::u16string Join(const std::u16string& base, LPCWSTR sub) {
    std::u16string_view s = sub ? std::u16string_view(sub) : std::u16string_view();
    if (s.empty()) {
        return base;
    }
    return base.empty() ? std::u16string(s) : base + u"\\" + std::u16string(s);
}

// Adds a new table entry at each call, so opening one key twice gives two entries, and each needs
// its own RegCloseKey.
HKEY NewKey(std::u16string path) {
    return reinterpret_cast<HKEY>(
        Session::Current().Handles().Add(std::make_shared<RegKeyObject>(std::move(path))));
}

} // namespace

} // namespace platform

using namespace platform;

// The options and access arguments are ignored. Once `result` itself is known to be non-null it is
// cleared, so a later failure leaves a null handle there and not an old one.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, DWORD, HKEY* result) {
    if (result == nullptr) {
        return Error(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    std::optional<std::u16string> base = KeyPath(key);
    if (!base) {
        return Error(ERROR_INVALID_HANDLE);
    }
    std::u16string path = Join(*base, subKey);
    if (!Session::Current().Reg().KeyExists(path)) {
        return Error(ERROR_FILE_NOT_FOUND);
    }
    *result = NewKey(std::move(path));
    return kSuccess;
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, WCHAR*, DWORD, DWORD, void*, HKEY* result,
                     DWORD* disposition) {
    if (result == nullptr) {
        return Error(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    std::optional<std::u16string> base = KeyPath(key);
    if (!base) {
        return Error(ERROR_INVALID_HANDLE);
    }
    std::u16string path = Join(*base, subKey);
    Registry& reg = Session::Current().Reg();
    // Must be asked before CreateKey; afterwards the key exists either way and the disposition
    // could not tell the two cases apart.
    bool existed = reg.KeyExists(path);
    if (!existed) {
        reg.CreateKey(path);
    }
    if (disposition != nullptr) {
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    *result = NewKey(std::move(path));
    return kSuccess;
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    std::optional<std::u16string> path = KeyPath(key);
    if (!path) {
        return Error(ERROR_INVALID_HANDLE);
    }
    // Null data with size 0 is allowed and stores an empty value. The type is not checked against
    // the size, so a REG_DWORD of two bytes is stored as given.
    if (data == nullptr && size > 0) {
        return Error(ERROR_INVALID_PARAMETER);
    }
    Registry::Value value{type, data ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>()};
    if (!Session::Current().Reg().SetValue(*path, name ? name : u"", std::move(value))) {
        return Error(ERROR_FILE_NOT_FOUND); // the key was deleted while open
    }
    return kSuccess;
}

// Null `data` asks only for the type and size. With a buffer, `*size` is its capacity in bytes on
// entry and the value's size on return, also when the answer is ERROR_MORE_DATA.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    std::optional<std::u16string> path = KeyPath(key);
    if (!path) {
        return Error(ERROR_INVALID_HANDLE);
    }
    if (data != nullptr && size == nullptr) {
        return Error(ERROR_INVALID_PARAMETER);
    }
    std::optional<Registry::Value> value = Session::Current().Reg().GetValue(*path, name ? name : u"");
    if (!value) {
        return Error(ERROR_FILE_NOT_FOUND);
    }
    // Filled in before the size check, so a caller whose buffer is too small still learns the
    // type.
    if (type != nullptr) {
        *type = value->type;
    }
    DWORD needed = static_cast<DWORD>(value->data.size());
    if (data != nullptr && *size < needed) {
        *size = needed;
        return Error(ERROR_MORE_DATA);
    }
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (data != nullptr && needed > 0) {
        std::memcpy(data, value->data.data(), needed);
    }
    if (size != nullptr) {
        *size = needed;
    }
    return kSuccess;
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
    std::optional<std::u16string> path = KeyPath(key);
    if (!path) {
        return Error(ERROR_INVALID_HANDLE);
    }
    return Session::Current().Reg().DeleteValue(*path, name ? name : u"") ? kSuccess
                                                                          : Error(ERROR_FILE_NOT_FOUND);
}

// As on the device, the key goes with all its subkeys.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    std::optional<std::u16string> base = KeyPath(key);
    if (!base) {
        return Error(ERROR_INVALID_HANDLE);
    }
    // With an open key and an empty `subKey` this is the path of the open key itself, which is
    // then deleted.
    std::u16string path = Join(*base, subKey);
    Registry& reg = Session::Current().Reg();
    // True for the empty path and for one made of backslashes alone, since both name the root.
    if (path.find_first_not_of(u'\\') == std::u16string::npos) {
        return Error(ERROR_ACCESS_DENIED); // HKEY_LOCAL_MACHINE itself
    }
    return reg.DeleteKey(path) ? kSuccess : Error(ERROR_FILE_NOT_FOUND);
}

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) {
        return kSuccess;
    }
    HandleTable& handles = Session::Current().Handles();
    HANDLE h = reinterpret_cast<HANDLE>(key);
    // The typed lookup comes before Close, so a handle to another kind of object is refused here
    // and stays open.
    if (handles.Get<RegKeyObject>(h) == nullptr) {
        return Error(ERROR_INVALID_HANDLE);
    }
    handles.Close(h);
    return kSuccess;
}

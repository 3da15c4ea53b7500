// The registry's keys and values, and their file in the device folder.
#include "platform/Registry.h"

#include "platform/HostIo.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// "\a\\b\" -> "a\b": separators at the ends and empty components are dropped.
std::u16string Normalize(std::u16string_view key) {
    std::u16string out;
    size_t i = 0;
    while (i < key.size()) {
        // No further separator makes find return npos, which min turns into the end of the key.
        size_t cut = std::min(key.find(u'\\', i), key.size());
        if (cut > i) {
            out += out.empty() ? u"" : u"\\";
            out.append(key.substr(i, cut - i));
        }
        i = cut + 1;
    }
    return out;
}

// Compares entry by entry, since the map's own order heeds case. Serves the map of keys and each
// key's map of values, const or not.
template <class Map> auto FindNoCase(Map& map, std::u16string_view name) {
    return std::find_if(map.begin(), map.end(), [&](const auto& e) { return EqualNoCase(e.first, name); });
}

} // namespace

Registry::Registry(fs::path file) : m_file(std::move(file)) {
    std::error_code ec;
    // With no path the registry lives in memory alone, and Save has nothing to do.
    if (m_file.empty() || !fs::exists(m_file, ec)) {
        return;
    }
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || !Parse(text.str())) {
        std::fprintf(stderr, "registry: %s is damaged; the registry starts empty\n", m_file.c_str());
    }
}

bool Registry::KeyExists(std::u16string_view key) const {
    std::u16string k = Normalize(key);
    // The root, an empty path, exists even when it has no entry in the map.
    return k.empty() || FindNoCase(m_keys, k) != m_keys.end();
}

// Creates the missing parents too: "A\B\C" adds "A", "A\B" and "A\B\C". Keys that are all there
// already cause no write.
void Registry::CreateKey(std::u16string_view key) {
    std::u16string k = Normalize(key);
    std::u16string path;
    bool changed = false;
    size_t i = 0;
    while (i < k.size()) {
        size_t cut = std::min(k.find(u'\\', i), k.size());
        std::u16string next = path + (path.empty() ? u"" : u"\\") + k.substr(i, cut - i);
        auto it = FindNoCase(m_keys, next);
        if (it == m_keys.end()) {
            m_keys[next];
            changed = true;
            path = next;
        } else {
            // With "Soft" stored, creating "SOFT\New" adds "Soft\New".
            path = it->first; // parents keep the spelling they were created with
        }
        i = cut + 1;
    }
    if (changed) {
        Save();
    }
}

bool Registry::DeleteKey(std::u16string_view key) {
    std::u16string k = Normalize(key);
    auto found = FindNoCase(m_keys, k);
    // The root cannot be deleted, even when it has an entry for its own values.
    if (k.empty() || found == m_keys.end()) {
        return false;
    }
    // A copy, because the entry that holds this name is itself erased below while names are still
    // compared with it.
    std::u16string base = found->first;
    std::erase_if(m_keys, [&](const auto& e) {
        const std::u16string& name = e.first;
        // Takes the key and all below it. The separator test spares neighbours: deleting "A\B"
        // removes "A\B\C" but not "A\BC".
        return EqualNoCase(name, base) ||
               (name.size() > base.size() && name[base.size()] == u'\\' &&
                EqualNoCase(std::u16string_view(name).substr(0, base.size()), base));
    });
    Save();
    return true;
}

bool Registry::SetValue(std::u16string_view key, std::u16string_view name, Value value) {
    std::u16string k = Normalize(key);
    auto it = FindNoCase(m_keys, k);
    if (it == m_keys.end()) {
        // Only the root gets its entry on demand; any other key must have been created before.
        if (!k.empty()) {
            return false;
        }
        it = m_keys.emplace(u"", std::map<std::u16string, Value>()).first; // values of the root itself
    }
    auto v = FindNoCase(it->second, name);
    if (v != it->second.end()) {
        // The name keeps the spelling it was first stored with; only its type and data change.
        v->second = std::move(value);
    } else {
        it->second.emplace(std::u16string(name), std::move(value));
    }
    // The return value tells of the change in memory, not of whether the file was written.
    Save();
    return true;
}

std::optional<Registry::Value> Registry::GetValue(std::u16string_view key, std::u16string_view name) const {
    auto it = FindNoCase(m_keys, Normalize(key));
    if (it == m_keys.end()) {
        return std::nullopt;
    }
    auto v = FindNoCase(it->second, name);
    return v == it->second.end() ? std::nullopt : std::optional<Value>(v->second);
}

bool Registry::DeleteValue(std::u16string_view key, std::u16string_view name) {
    auto it = FindNoCase(m_keys, Normalize(key));
    if (it == m_keys.end()) {
        return false;
    }
    auto v = FindNoCase(it->second, name);
    if (v == it->second.end()) {
        return false;
    }
    it->second.erase(v);
    Save();
    return true;
}

std::optional<std::u16string> Registry::GetString(std::u16string_view key, std::u16string_view name) const {
    std::optional<Value> v = GetValue(key, name);
    if (!v || v->type != REG_SZ) {
        return std::nullopt;
    }
    std::u16string text;
    // Two bytes a character, low byte first: 0x41 0x00 is 'A'. An odd last byte is ignored, a
    // missing terminator is accepted, and empty data gives an empty string rather than nullopt.
    for (size_t i = 0; i + 1 < v->data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8));
        if (c == 0) {
            break;
        }
        text += c;
    }
    return text;
}

void Registry::SetString(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
    Value v{REG_SZ, {}};
    for (char16_t c : text) {
        v.data.push_back(static_cast<BYTE>(c & 0xFF));
        v.data.push_back(static_cast<BYTE>(c >> 8));
    }
    // The terminator is part of the data: "Hi" is stored as the six bytes 48 00 69 00 00 00.
    v.data.push_back(0);
    v.data.push_back(0);
    // SetValue refuses a key that does not exist.
    if (!KeyExists(key)) {
        CreateKey(key);
    }
    SetValue(key, name, std::move(v));
}

// Rewrites the whole file: the text goes to a temporary file, is synced and closed, and then takes
// the old file's name. A failure at any of these steps leaves the old file as it was.
bool Registry::Save() const {
    if (m_file.empty()) {
        return true;
    }
    fs::path temp = m_file;
    temp += ".tmp";
    std::string text = Serialize();
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 &&
              WriteAll(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())) &&
              fsync(fd) == 0;
    if (fd >= 0) {
        // close comes first in the expression so that it runs even after a failed write; its own
        // failure counts too.
        ok = close(fd) == 0 && ok;
    }
    // Renamed only after a successful fsync: otherwise a crash could leave the registry's name on
    // a file whose contents never reached the disk.
    ok = ok && std::rename(temp.c_str(), m_file.c_str()) == 0;
    if (ok) {
        // Make the rename itself durable.
        int dir =
            open(m_file.parent_path().empty() ? "." : m_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
        // The new file is in place by now, so a folder that cannot be opened or synced does not
        // fail the save.
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        return true;
    }
    // Kept before unlink, which may change errno.
    int err = errno;
    unlink(temp.c_str());
    // Every change saves, so a folder that cannot be written would otherwise repeat this message
    // each time.
    if (!m_reportedSaveFailure) {
        m_reportedSaveFailure = true;
        std::fprintf(stderr, "registry: cannot write %s: %s\n", m_file.c_str(), std::strerror(err));
    }
    return false;
}

} // namespace platform

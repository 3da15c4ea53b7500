// Kept folder listings for matching names without regard to case.
#include "platform/FolderListings.h"

#include "platform/FilesDetail.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <type_traits>

namespace platform::detail {

namespace {

class DirStream {
public:
    explicit DirStream(const std::string& dir) : m_dir(opendir(dir.c_str())), m_failed(m_dir == nullptr) {}
    ~DirStream() {
        if (m_dir != nullptr) {
            closedir(m_dir);
        }
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    // The next entry's name other than "." and "..", nullptr at the end (or on a failure).
    const char* Next() {
        while (m_dir != nullptr) {
            errno = 0;
            const dirent* e = readdir(m_dir);
            if (e == nullptr) {
                m_failed = m_failed || errno != 0;
                return nullptr;
            }
            std::string_view n(e->d_name);
            if (n != "." && n != "..") {
                return e->d_name;
            }
        }
        return nullptr;
    }
    // True when the folder could not be opened or read to its end.
    bool Failed() const { return m_failed; }

private:
    DIR* m_dir;
    bool m_failed;
};

// EqualNoCase(DeviceName(stored), name) for an ASCII `name`: case folding keeps ASCII and the
// rest apart, and a stored name with any other byte converts to at least one unit past ASCII.
bool EqualNoCaseAscii(std::string_view stored, std::u16string_view name) {
    if (stored.size() != name.size()) {
        return false;
    }
    for (size_t i = 0; i < stored.size(); ++i) {
        auto c = static_cast<unsigned char>(stored[i]);
        if (c >= 0x80 || FoldCase(c) != FoldCase(name[i])) {
            return false;
        }
    }
    return true;
}

// A digest of a name with its case folded (FNV-1a over the folded units): names that are equal
// without regard to case have equal digests, so a search compares whole names only where the
// digests agree.
// An ASCII name's bytes are its units.
template <typename Unit> uint32_t FoldedDigest(std::basic_string_view<Unit> units) {
    uint32_t h = 2166136261u;
    for (Unit c : units) {
        h = (h ^ FoldCase(static_cast<std::make_unsigned_t<Unit>>(c))) * 16777619u;
    }
    return h;
}

uint32_t StoredDigest(std::string_view stored) {
    return IsAscii(stored) ? FoldedDigest(stored) : FoldedDigest(std::u16string_view(Utf8ToWide(stored)));
}

// The least of `names` that equals `name` without regard to case.
std::optional<std::string> Least(const FolderNames& names, std::u16string_view name) {
    const bool ascii = IsAscii(name);
    const uint32_t digest = FoldedDigest(name);
    const std::string* found = nullptr;
    for (size_t i = 0; i < names.names.size(); ++i) {
        if (names.digests[i] != digest) {
            continue;
        }
        const std::string& stored = names.names[i];
        bool equal = ascii ? EqualNoCaseAscii(stored, name) : EqualNoCase(Utf8ToWide(stored), name);
        if (equal && (found == nullptr || stored < *found)) {
            found = &stored;
        }
    }
    return found != nullptr ? std::optional<std::string>(*found) : std::nullopt;
}

// A change to a folder changes its times (and often its size or link count), and a folder put in
// its place is another inode.
bool SameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_size == b.st_size && a.st_nlink == b.st_nlink;
}

} // namespace

void FolderNames::Add(std::string_view name) {
    names.emplace_back(name);
    digests.push_back(StoredDigest(name));
}

std::optional<std::string> FolderListings::StoredName(const std::string& dir, const struct stat& dirStatus,
                                                      std::u16string_view name, struct stat* st) {
    std::string exact = HostName(name);
    if (lstat(Joined(dir, exact).c_str(), st) == 0) {
        return exact;
    }
    return SearchName(dir, dirStatus, name, st);
}

std::optional<std::string> FolderListings::SearchName(const std::string& dir, const struct stat& dirStatus,
                                                      std::u16string_view name, struct stat* st) {
    FolderNames unkept;
    const Listing* kept = Kept(dir, dirStatus);
    std::optional<std::string> found =
        Least(kept != nullptr ? kept->names : Fresh(dir, dirStatus, &unkept), name);
    if (found && lstat(Joined(dir, *found).c_str(), st) != 0) {
        if (kept == nullptr) {
            return std::nullopt; // gone since it was listed
        }
        // A kept name that is gone: the folder changed without its status showing it.
        found = Least(Fresh(dir, dirStatus, &unkept), name);
        if (found && lstat(Joined(dir, *found).c_str(), st) != 0) {
            return std::nullopt;
        }
    }
    return found;
}

void FolderListings::Added(const std::string& dir, const struct stat& before, std::string_view name,
                           const struct stat* taken) {
    const std::optional<size_t> index = Find(dir);
    if (!index || !SameStatus(m_listings[*index].status, before)) {
        return;
    }
    Listing& listing = m_listings[*index];
    struct stat now {};
    if (taken != nullptr) {
        now = *taken;
    } else if (stat(dir.c_str(), &now) != 0) {
        Drop(*index);
        return;
    }
    if (now.st_dev != before.st_dev || now.st_ino != before.st_ino) {
        Drop(*index);
        return;
    }
    std::vector<std::string>& names = listing.names.names;
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        if (m_names >= kMaxNames) {
            Drop(*index);
            return;
        }
        listing.names.Add(name);
        ++m_names;
    }
    listing.status = now;
}

FolderListings::Listing* FolderListings::Kept(const std::string& dir, const struct stat& dirStatus) {
    const std::optional<size_t> index = Find(dir);
    if (!index || !SameStatus(m_listings[*index].status, dirStatus)) {
        return nullptr;
    }
    Listing& l = m_listings[*index];
    l.lastUse = ++m_uses;
    return &l;
}

const FolderNames& FolderListings::Fresh(const std::string& dir, const struct stat& dirStatus,
                                         FolderNames* unkept) {
    ++m_listingsMade;
    FolderNames listed;
    DirStream entries(dir);
    while (const char* entry = entries.Next()) {
        listed.Add(entry);
    }
    if (const std::optional<size_t> old = Find(dir)) {
        Drop(*old);
    }
    const size_t count = listed.names.size();
    if (entries.Failed() || count > kMaxNames) {
        *unkept = std::move(listed);
        return *unkept;
    }
    while (!m_listings.empty() && (m_listings.size() >= kMaxFolders || m_names + count > kMaxNames)) {
        auto oldest =
            std::min_element(m_listings.begin(), m_listings.end(),
                             [](const Listing& a, const Listing& b) { return a.lastUse < b.lastUse; });
        Drop(static_cast<size_t>(oldest - m_listings.begin()));
    }
    m_names += count;
    m_listings.push_back(Listing{dir, dirStatus, std::move(listed), ++m_uses});
    return m_listings.back().names;
}

std::optional<size_t> FolderListings::Find(const std::string& dir) const {
    auto it =
        std::find_if(m_listings.begin(), m_listings.end(), [&](const Listing& l) { return l.dir == dir; });
    return it == m_listings.end() ? std::nullopt : std::optional<size_t>(it - m_listings.begin());
}

void FolderListings::Drop(size_t index) {
    m_names -= m_listings[index].names.names.size();
    m_listings.erase(m_listings.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace platform::detail

// The names of the host folders in which a device path's resolution had to look for a name not
// stored in the form given, kept so that the next such look needs no listing. A kept listing is
// used only while its folder's status (st_dev, st_ino, st_mtim, st_ctim, st_size, st_nlink) is the
// one the folder had before it was listed: a folder changed in any way is listed anew. Internal to
// platform/; one per DeviceFs, used by one thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

// A folder's names as stored, each with the digest of its case-folded form.
struct FolderNames {
    std::vector<std::string> names;
    std::vector<uint32_t> digests;

    void Add(std::string_view name);
};

class FolderListings {
public:
    // The stored name in host folder `dir` that equals `name` without regard to case, with its
    // lstat in *st: the exact name wins and costs one lstat; else the least of the stored forms in
    // the folder's listing wins. `dirStatus` is the folder's status (links followed) as the caller
    // took it before this call; a kept listing is used only while it matches.
    std::optional<std::string> StoredName(const std::string& dir, const struct stat& dirStatus,
                                          std::u16string_view name, struct stat* st);
    // StoredName for a caller that has just seen that the exact name is not stored: the search of
    // the folder's listing alone.
    std::optional<std::string> SearchName(const std::string& dir, const struct stat& dirStatus,
                                          std::u16string_view name, struct stat* st);

    // After the platform made `name` in `dir`: when the kept listing of `dir` was valid for
    // `before` (the folder's status as the call that made it found it), the name joins it and the
    // folder's status now becomes the listing's, so that filling a folder lists it once. `now`,
    // when given, is that status as the caller took it of the folder it made the name in.
    void Added(const std::string& dir, const struct stat& before, std::string_view name,
               const struct stat* now = nullptr);

    // How many folders were listed (for tests).
    uint64_t ListingsMade() const { return m_listingsMade; }

    // Bounds of what is kept: folders, and names in all of them together.
    static constexpr size_t kMaxFolders = 32;
    static constexpr size_t kMaxNames = 16384;

private:
    struct Listing {
        std::string dir;
        struct stat status;
        FolderNames names;
        uint64_t lastUse = 0;
    };

    // The kept listing of `dir` when it is valid for `dirStatus`, else nullptr.
    Listing* Kept(const std::string& dir, const struct stat& dirStatus);
    // The names in `dir` listed now. The listing is kept under `dirStatus` when the folder could be
    // read whole and it fits; else the names go to *unkept.
    const FolderNames& Fresh(const std::string& dir, const struct stat& dirStatus, FolderNames* unkept);
    // Where the listing of `dir` is kept, valid or not.
    std::optional<size_t> Find(const std::string& dir) const;
    void Drop(size_t index);

    std::vector<Listing> m_listings;
    size_t m_names = 0; // in all of m_listings
    uint64_t m_uses = 0;
    uint64_t m_listingsMade = 0;
};

} // namespace platform::detail

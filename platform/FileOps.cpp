// Calls on device paths: attributes, copy, delete, move, directories and the file search.
#include "platform/Files.h"

#include "platform/FilesDetail.h"
#include "platform/FolderListings.h"
#include "platform/Session.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

using detail::PathKind;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A resolved device path and what the host has there.
struct Located {
    // Set whether or not the path is there: for a missing one, path.host is where CopyFileW,
    // MoveFileW and CreateDirectoryW put the new entry, and path.folder tells whether its parent
    // exists.
    detail::ResolvedPath path;
    bool exists = false;
    // Meaningful only when exists is true, so IsDir and ReadOnly test exists first and answer
    // false for a missing path.
    struct stat st {};
    bool IsDir() const { return exists && S_ISDIR(st.st_mode); }
    bool ReadOnly() const { return exists && (detail::AttributesOf(st) & FILE_ATTRIBUTE_READONLY); }
};

// Gives nullopt, with the last error set, only when the path cannot be resolved. A path that
// resolves but has nothing there comes back with exists false and no error set; callers test for
// both and take that error from MissingError.
std::optional<Located> Locate(std::u16string_view name) {
    DeviceFs& dfs = Session::Current().Fs();
    DWORD error = 0;
    std::optional<detail::ResolvedPath> r = detail::ResolvePath(dfs, name, &error);
    if (!r) {
        SetLastError(error);
        return std::nullopt;
    }
    Located l{*r};
    if (r->kind == PathKind::DeviceRoot) { // "\" is there even when root/ is not
        // stat follows links, so a root/ that is a link counts by what it leads to. If it is
        // missing or leads out of the device directory, the device directory's own status is used
        // instead.
        l.exists = stat(l.path.host.c_str(), &l.st) == 0;
        if (!l.exists || !detail::StaysInside(l.path.host, dfs.DeviceDir())) {
            stat(dfs.DeviceDir().c_str(), &l.st);
        }
        l.exists = true;
        // Only the type bits are replaced, the permission bits stay: 0100644 would become 040644.
        // IsDir therefore holds for the root whatever the host has there.
        l.st.st_mode = (l.st.st_mode & ~S_IFMT) | S_IFDIR;
    } else if (r->status) {
        l.exists = true;
        l.st = *r->status;
    }
    return l;
}

// The error for a path that is not there: its folder is there (file not found) or not (path not found).
DWORD MissingError(const Located& l) {
    if (l.path.folder) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The root counts as present even without root/ on the host, so a missing entry directly in it
    // is a missing file. With no root/, "\a.txt" gives file not found, while "\no\a.txt" gives
    // path not found.
    bool inRoot = l.path.host.parent_path() == Session::Current().Fs().DeviceDir() / "root";
    return inRoot ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// An inode number is unique only within its file system, so the device must match too. Names that
// differ only in case, or hard links, can thus be recognised as one file.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Owns a handle for one scope, so that each early return in CopyFileW closes what was opened.
// Copying is deleted because two guards would close the same handle.
class HandleGuard {
public:
    explicit HandleGuard(HANDLE h) : m_h(h) {}
    ~HandleGuard() {
        // The result of CreateFileW can be wrapped before it is checked; a failed open leaves
        // nothing to close.
        if (m_h != INVALID_HANDLE_VALUE) {
            Session::Current().Handles().Close(m_h);
        }
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h;
};

// A snapshot: FindFirstFileW fills entries once and FindNextFileW only walks them, so files made
// or deleted during a search do not change its results.
class FileSearch : public SearchObject {
public:
    std::vector<WIN32_FIND_DATAW> entries;
    // Index of the entry FindNextFileW gives next. It starts at 1 after FindFirstFileW, which has
    // already handed out entry 0.
    size_t next = 0;
};

// The entries of a listed directory that match `pattern`, sorted by name without regard to case.
std::vector<WIN32_FIND_DATAW> List(const Located& dir, std::u16string_view pattern) {
    const DeviceFs& dfs = Session::Current().Fs();
    std::vector<std::pair<std::u16string, WIN32_FIND_DATAW>> found;
    auto add = [&](const fs::path& host, std::u16string name) {
        struct stat st {};
        // The name tests come first, so entries that do not match cost no call to the host. stat
        // also drops links that lead nowhere and entries deleted since the directory was read.
        if (!detail::ValidName(name) || !MatchWildcard(pattern, name) || stat(host.c_str(), &st) != 0) {
            return;
        }
        std::error_code ec;
        // symlink_status looks at the link itself, where stat above looked at its target; only
        // links need the StaysInside check.
        if (fs::is_symlink(fs::symlink_status(host, ec)) && !detail::StaysInside(host, dfs.DeviceDir())) {
            return; // unreachable, so not listed
        }
        WIN32_FIND_DATAW data;
        detail::FillFindData(st, name, &data);
        // The name is moved away here, so FillFindData must have read it before.
        found.emplace_back(std::move(name), data);
    };
    bool isRoot = dir.path.kind == PathKind::DeviceRoot;
    if (isRoot) {
        for (const detail::Volume& v : detail::ReachableVolumes(dfs)) {
            add(v.host, v.name);
        }
    }
    std::error_code ec;
    // A root folder that leads outside the device is not read, but the volumes added above are
    // still listed.
    if (!isRoot || detail::StaysInside(dir.path.host, dfs.DeviceDir())) {
        // The error_code forms do not throw: a directory that cannot be opened gives no entries,
        // and a failure midway ends the list with those found so far.
        for (fs::directory_iterator it(dir.path.host, ec), end; !ec && it != end; it.increment(ec)) {
            std::u16string name = Utf8ToWide(it->path().filename().string());
            // Mount names in the root come from ReachableVolumes above; a host entry with such a
            // name is skipped, so it cannot be listed a second time.
            if (!(isRoot && detail::IsMountName(name))) {
                add(it->path(), std::move(name));
            }
        }
    }
    auto folded = [](std::u16string s) {
        std::transform(s.begin(), s.end(), s.begin(), FoldCase);
        return s;
    };
    std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
        std::u16string fa = folded(a.first), fb = folded(b.first);
        // The host gives entries in no set order and may hold names that differ only in case. The
        // exact name breaks the tie, so "A.txt" comes before "a.txt" each time.
        return fa != fb ? fa < fb : a.first < b.first;
    });
    std::vector<WIN32_FIND_DATAW> out;
    for (auto& [name, data] : found) {
        out.push_back(data);
    }
    return out;
}

} // namespace

// Each nullopt leaves the last error set, by Locate or from MissingError, so GetFileAttributesW
// and FindFirstFileW return failure without setting one.
std::optional<WIN32_FIND_DATAW> FindEntry(std::u16string_view devicePath) {
    std::optional<Located> l = Locate(devicePath);
    if (!l) {
        return std::nullopt;
    }
    if (!l->exists) {
        SetLastError(MissingError(*l));
        return std::nullopt;
    }
    WIN32_FIND_DATAW data;
    detail::FillFindData(l->st, l->path.name, &data);
    return data;
}

} // namespace platform

using namespace platform;

DWORD GetFileAttributesW(LPCWSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::optional<WIN32_FIND_DATAW> entry = FindEntry(name);
    return entry ? entry->dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

// Only the read-only attribute is kept (as the owner-write bit); the others are accepted and dropped.
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
    std::optional<Located> l = name ? Locate(name) : std::nullopt;
    if (!l) {
        // A null name never reached Locate, so its error is set here; otherwise the one Locate set
        // must stay.
        return name ? FALSE : Fail(ERROR_INVALID_PARAMETER);
    }
    if (!l->exists) {
        return Fail(MissingError(*l));
    }
    if (l->path.kind != PathKind::Entry) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    // Clearing read-only gives a fixed mode, not the earlier one: a file at 0444 or 0600 becomes
    // 0644. Setting it only removes the write bits of the present mode, so 0644 becomes 0444.
    mode_t mode = l->IsDir() ? 0755 : 0644;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        mode = (l->st.st_mode & 07777) & ~static_cast<mode_t>(0222);
    }
    detail::ObservedCall call(FileOp::SetAttributes, l->path.host, 0);
    if (call.Fails()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    // A mode that stays as it is needs no call to the host.
    bool ok = (l->st.st_mode & 07777) == mode || chmod(l->path.host.c_str(), mode) == 0;
    call.Done();
    return ok ? TRUE : Fail(ERROR_ACCESS_DENIED);
}

// Checks both paths first, then copies through CreateFileW, ReadFile and WriteFile, so the share
// modes of files already open apply to both ends.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists) {
    if (existing == nullptr || newName == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::optional<Located> src = Locate(existing);
    if (!src) {
        return FALSE;
    }
    if (!src->exists) {
        return Fail(MissingError(*src));
    }
    if (src->IsDir() || src->path.kind != PathKind::Entry) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    std::optional<Located> dst = Locate(newName);
    if (!dst) {
        return FALSE;
    }
    if (dst->exists) {
        if (failIfExists) {
            return Fail(ERROR_FILE_EXISTS);
        }
        if (dst->IsDir() || dst->path.kind != PathKind::Entry || dst->ReadOnly()) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        // Tested before the target is opened, since CREATE_ALWAYS empties the file it opens, and
        // before the observer is told of a copy.
        if (SameFile(src->st, dst->st)) {
            return Fail(ERROR_SHARING_VIOLATION);
        }
    }
    // One change as the observer sees it: the reads and writes below are part of it.
    detail::ObservedCall call(FileOp::Copy, src->path.host, static_cast<uint64_t>(src->st.st_size),
                              &dst->path.host);
    if (call.Fails()) {
        return Fail(ERROR_WRITE_FAULT);
    }
    // Bytes that may still be written. With Keep() at 100000 and full reads of 65536, the first
    // pass writes 65536, the second 34464, and then Torn is called. The maximum value stands for
    // no limit.
    uint64_t left = call.Tears() ? call.Keep() : UINT64_MAX;
    HandleGuard in(CreateFileW(existing, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (in.Get() == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    // Sharing nothing makes the open fail if the target is already open for reading or writing.
    HandleGuard out(CreateFileW(newName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (out.Get() == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    std::vector<BYTE> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            return FALSE;
        }
        if (got == 0) {
            break;
        }
        DWORD part = static_cast<DWORD>(std::min<uint64_t>(got, left));
        DWORD put = 0;
        if (!WriteFile(out.Get(), buffer.data(), part, &put, nullptr)) {
            return FALSE;
        }
        left -= part;
        if (call.Tears() && left == 0) {
            call.Torn();
        }
    }
    // Reached with an empty source, which leaves the loop before the check above, or with one
    // shorter than the bytes to keep.
    if (call.Tears()) {
        call.Torn();
    }
    // The copy keeps the source's attributes and last write time, as on the device.
    std::optional<Located> made = Locate(newName);
    if (!made) {
        return FALSE;
    }
    // Access time first, then write time, the order utimensat expects. This has to follow the copy
    // loop, because each write would set a new write time.
    struct timespec times[2] = {src->st.st_atim, src->st.st_mtim};
    if (chmod(made->path.host.c_str(), src->st.st_mode & 07777) != 0 ||
        utimensat(AT_FDCWD, made->path.host.c_str(), times, 0) != 0) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    call.Done();
    // CreateFileW leaves ERROR_ALREADY_EXISTS behind when it replaces a target; a finished copy
    // reports 0.
    SetLastError(0);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
    std::optional<Located> l = name ? Locate(name) : std::nullopt;
    if (!l) {
        return name ? FALSE : Fail(ERROR_INVALID_PARAMETER);
    }
    if (!l->exists) {
        return Fail(MissingError(*l));
    }
    // Read-only must be tested here: unlink asks for write permission on the folder, not on the
    // file.
    if (l->IsDir() || l->path.kind != PathKind::Entry || l->ReadOnly()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    // The host would unlink an open file without complaint. Here any open handle refuses it,
    // whatever its share mode.
    if (detail::IsOpen(l->st.st_dev, l->st.st_ino)) {
        return Fail(ERROR_SHARING_VIOLATION);
    }
    detail::ObservedCall call(FileOp::Delete, l->path.host, 0);
    if (call.Fails()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    bool ok = unlink(l->path.host.c_str()) == 0;
    call.Done();
    return ok ? TRUE : Fail(ERROR_ACCESS_DENIED);
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR newName) {
    if (existing == nullptr || newName == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::optional<Located> src = Locate(existing);
    if (!src) {
        return FALSE;
    }
    if (!src->exists) {
        return Fail(MissingError(*src));
    }
    if (src->path.kind != PathKind::Entry) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    std::optional<Located> dst = Locate(newName);
    if (!dst) {
        return FALSE;
    }
    if (dst->path.kind != PathKind::Entry) {
        return Fail(ERROR_ALREADY_EXISTS);
    }
    fs::path target = dst->path.host;
    if (dst->exists) {
        // rename would silently replace another file at the target, so only the source itself may
        // be there.
        if (!SameFile(src->st, dst->st)) {
            return Fail(ERROR_ALREADY_EXISTS);
        }
        // The same entry under another case: rename it to the name as given.
        std::u16string_view given(newName);
        // For "\Data\README.txt" this leaves "README.txt", which replaces the last part of the
        // resolved host path. Without a backslash, npos + 1 wraps to 0 and the whole name is kept.
        given = given.substr(given.rfind(u'\\') + 1);
        target = target.parent_path() / WideToUtf8(given);
    } else if (!dst->path.folder) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    if (!src->IsDir() && detail::IsOpen(src->st.st_dev, src->st.st_ino)) {
        return Fail(ERROR_SHARING_VIOLATION);
    }
    detail::ObservedCall call(FileOp::Move, src->path.host, 0, &target);
    if (call.Fails()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    bool ok = std::rename(src->path.host.c_str(), target.c_str()) == 0;
    call.Done();
    return ok ? TRUE : Fail(ERROR_ACCESS_DENIED);
}

BOOL CreateDirectoryW(LPCWSTR name, void*) {
    std::optional<Located> l = name ? Locate(name) : std::nullopt;
    if (!l) {
        return name ? FALSE : Fail(ERROR_INVALID_PARAMETER);
    }
    if (l->exists) {
        return Fail(ERROR_ALREADY_EXISTS);
    }
    // Makes one level only; missing parents are not created.
    if (!l->path.folder) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    detail::ObservedCall call(FileOp::CreateDirectory, l->path.host, 0);
    if (call.Fails()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    int made = mkdir(l->path.host.c_str(), 0755);
    // Saved at once, as the calls before the check below may change errno.
    int error = errno;
    if (made == 0 && l->path.folder) { // the parent's kept listing learns it
        Session::Current().Fs().Listings().Added(l->path.host.parent_path().native(), *l->path.folder,
                                                 l->path.host.filename().native());
    }
    call.Done();
    if (made != 0) {
        // Locate found nothing, so EEXIST means the entry appeared between that look and mkdir.
        return Fail(error == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name) {
    std::optional<Located> l = name ? Locate(name) : std::nullopt;
    if (!l) {
        return name ? FALSE : Fail(ERROR_INVALID_PARAMETER);
    }
    if (!l->exists) {
        return Fail(MissingError(*l));
    }
    if (l->path.kind != PathKind::Entry || l->ReadOnly()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    // Comes after the read-only test, so a read-only file gives access denied, not
    // ERROR_DIRECTORY.
    if (!l->IsDir()) {
        return Fail(ERROR_DIRECTORY);
    }
    detail::ObservedCall call(FileOp::RemoveDirectory, l->path.host, 0);
    if (call.Fails()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    int removed = rmdir(l->path.host.c_str());
    int error = errno;
    call.Done();
    if (removed != 0) {
        // rmdir itself refuses a directory with entries; POSIX lets a host report that as either
        // error.
        return Fail(error == ENOTEMPTY || error == EEXIST ? ERROR_DIR_NOT_EMPTY : ERROR_ACCESS_DENIED);
    }
    return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view p(pattern);
    size_t cut = p.rfind(u'\\');
    if (cut == std::u16string_view::npos || p.size() > MAX_PATH) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view last = p.substr(cut + 1);
    if (last.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_shared<FileSearch>();
    // Without a wildcard the path is looked up directly and no directory is read; the search then
    // holds just that entry.
    if (last.find_first_of(u"*?") == std::u16string_view::npos) {
        std::optional<WIN32_FIND_DATAW> entry = FindEntry(p);
        if (!entry) {
            return INVALID_HANDLE_VALUE;
        }
        search->entries.push_back(*entry);
    } else {
        // For "\*.txt" the cut is at 0 and the part before it is empty, so the root is named
        // outright; "\Data\*.txt" gives "\Data". Wildcards count only in the last part.
        std::optional<Located> dir = Locate(cut == 0 ? std::u16string_view(u"\\") : p.substr(0, cut));
        // Replaces whatever error Locate set: a folder that is missing, unresolvable or a file is
        // path not found, while a folder without matches is file not found.
        if (!dir || !dir->IsDir()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        search->entries = List(*dir, last);
        if (search->entries.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    *data = search->entries[0];
    search->next = 1;
    return Session::Current().Handles().Add(std::move(search));
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data) {
    // Also null for a live handle of another kind, such as an open file.
    std::shared_ptr<FileSearch> s = Session::Current().Handles().Get<FileSearch>(search);
    if (s == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (data == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // The end leaves the search open: further calls give the same error until FindClose.
    if (s->next >= s->entries.size()) {
        return Fail(ERROR_NO_MORE_FILES);
    }
    *data = s->entries[s->next++];
    return TRUE;
}

BOOL FindClose(HANDLE search) {
    HandleTable& handles = Session::Current().Handles();
    // The type is tested before closing, so a file handle passed here by mistake stays open.
    if (handles.Get<SearchObject>(search) == nullptr || !handles.Close(search)) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return TRUE;
}

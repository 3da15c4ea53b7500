/*
 * Keeps a digest of a device folder current as operations change it, without hashing everything
 * again. Load hashes the NAND image by chunks and the other files whole; Changed then redoes only
 * the chunks or paths an operation names, and Digest joins the stored hashes into one. Save copies
 * what an operation is about to overwrite and Restore writes it back. These two work on the disk
 * alone and leave the stored hashes as they are. Load comes first, since it sets the folder the
 * other calls use.
 */
#include "tools/qxsim/sweep/StateDigest.h"

#include "platform/HostIo.h"
#include "tools/qxsim/sweep/Blake2b.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qxsim::sweep {

namespace {

// A multiple of kSector: one chunk holds 128 sectors. The digest is made of chunk hashes, so
// another size gives other digests for the same image.
constexpr uint64_t kChunk = 64 * 1024;
constexpr uint64_t kSector = 512;
const char* const kNand = "nand.img";
const char* const kMcu = "mcu.bin";

using Blake2b128 = Blake2b<sizeof(StateDigest::Hash)>;

// The hash of a chunk of zeros, which a hole of the image reads as.
const StateDigest::Hash& ZeroChunkHash() {
    // Computed once, on first use. It stands for a short last chunk too, because HashChunks pads
    // that to full length with zeros.
    static const StateDigest::Hash hash = [] {
        const std::vector<unsigned char> zeros(kChunk, 0);
        Blake2b128 zero;
        zero.Add(zeros.data(), zeros.size());
        return zero.Final();
    }();
    return hash;
}

// Reads errno, so it has to be called right after the call that failed.
std::string Reason(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// "sectors 68+1000": the first sector and the count.
std::optional<std::pair<uint64_t, uint64_t>> SectorsOf(const std::string& target) {
    unsigned long long start = 0, count = 0;
    if (std::sscanf(target.c_str(), "sectors %llu+%llu", &start, &count) != 2) {
        return std::nullopt;
    }
    return std::make_pair(uint64_t{start}, uint64_t{count});
}

// The paths a file operation names: "a" or "a -> b".
std::vector<std::string> PathsOf(const std::string& target) {
    const size_t arrow = target.find(" -> ");
    if (arrow == std::string::npos) {
        return {target};
    }
    // 4 is the length of " -> ". The source comes first and the target last, which Save relies on.
    return {target.substr(0, arrow), target.substr(arrow + 4)};
}

bool Under(const std::string& path, const std::string& top) {
    // The slash test keeps "registry2" from counting as inside "registry"; the size test before it
    // makes that index valid.
    return path == top ||
           (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

std::optional<StateDigest::Hash> HashFile(const fs::path& file, std::string* error) {
    platform::HostFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        *error = Reason("cannot read", file);
        return std::nullopt;
    }
    Blake2b128 h;
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        std::optional<size_t> n = platform::ReadAll(fd.Get(), buffer);
        if (!n) {
            *error = Reason("cannot read", file);
            return std::nullopt;
        }
        h.Add(buffer.data(), *n);
        // A short read marks the end. A file of exactly 64 KiB takes a second round, which reads
        // nothing and adds nothing to the hash.
        if (*n < buffer.size()) {
            break;
        }
    }
    return h.Final();
}

bool ReadWhole(const fs::path& file, std::vector<unsigned char>& out, std::string* error) {
    platform::HostFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
        *error = Reason("cannot read", file);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    std::optional<size_t> n = platform::ReadAllAt(fd.Get(), 0, out);
    if (!n) {
        *error = Reason("cannot read", file);
        return false;
    }
    // Cut to what was read, in case the file got shorter after fstat.
    out.resize(*n);
    return true;
}

} // namespace

bool StateDigest::Load(const fs::path& dir, std::string* error) {
    // sodium_init gives 1 when the library is already set up, so only a negative value is a
    // failure and Load can be called again.
    if (sodium_init() < 0) {
        *error = "libsodium cannot start";
        return false;
    }
    m_dir = dir;
    m_entries.clear();
    std::error_code ec;
    m_nandSize = fs::file_size(dir / kNand, ec);
    if (ec) {
        *error = "cannot read " + (dir / kNand).string() + ": " + ec.message();
        return false;
    }
    // Rounded up, so that an image of 100 KiB has two chunks.
    m_chunks.assign((m_nandSize + kChunk - 1) / kChunk, Hash{});
    // Only the regions the host holds as data are read: a hole reads as zeros, as a chunk of zeros.
    const Hash zeroHash = ZeroChunkHash();
    std::fill(m_chunks.begin(), m_chunks.end(), zeroHash);
    platform::HostFd fd(::open((dir / kNand).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        *error = Reason("cannot read", dir / kNand);
        return false;
    }
    for (off_t at = 0; static_cast<uint64_t>(at) < m_nandSize;) {
        off_t data = ::lseek(fd.Get(), at, SEEK_DATA);
        if (data < 0) {
            break; // no data after `at`
        }
        // The end of a file counts as a hole, so data that runs to the end gives the file size
        // here.
        off_t hole = ::lseek(fd.Get(), data, SEEK_HOLE);
        if (hole < 0) {
            hole = static_cast<off_t>(m_nandSize);
        }
        // `hole` is the first byte after the data, hence the - 1. Data from 4096 to 70000 covers
        // chunks 0 and 1, as 69999 / 65536 is 1.
        if (!HashChunks(static_cast<uint64_t>(data) / kChunk, (static_cast<uint64_t>(hole) - 1) / kChunk,
                        error)) {
            return false;
        }
        // Goes on at the next chunk border, since the chunk the data ended in has been hashed
        // whole. After a hole at 70000 the search resumes at 131072.
        at = static_cast<off_t>((static_cast<uint64_t>(hole) + kChunk - 1) / kChunk * kChunk);
    }
    // The entries were cleared above, so each regular file found is hashed.
    return Rescan({""}, error);
}

// `last` is included, and chunks past the end of the image are skipped.
bool StateDigest::HashChunks(uint64_t first, uint64_t last, std::string* error) {
    platform::HostFd fd(::open((m_dir / kNand).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        *error = Reason("cannot read", m_dir / kNand);
        return false;
    }
    std::vector<unsigned char> buffer(kChunk);
    for (uint64_t c = first; c <= last && c < m_chunks.size(); ++c) {
        // Cleared for each chunk because the last one may not fill the buffer. In a 100 KiB image
        // the second chunk reads 36 KiB and the other 28 KiB must be zeros; Digest adds the image
        // size, so the padding does not hide a difference in length.
        std::fill(buffer.begin(), buffer.end(), 0);
        const size_t want = static_cast<size_t>(std::min(kChunk, m_nandSize - c * kChunk));
        if (!platform::ReadAllAt(fd.Get(), c * kChunk, std::span(buffer).first(want))) {
            *error = Reason("cannot read", m_dir / kNand);
            return false;
        }
        // A sweep worker's image holds zeros where the state's has holes (RefreshDeviceFolder): a
        // chunk of zeros has the hash of a hole without hashing it.
        if (std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0; })) {
            m_chunks[c] = ZeroChunkHash();
            continue;
        }
        Blake2b128 h;
        h.Add(buffer.data(), buffer.size());
        m_chunks[c] = h.Final();
    }
    return true;
}

// Walks the whole folder into a new map, so files that are gone drop out and new ones come in even
// if `dirty` does not name them. Only the hashing is saved: a file keeps its old hash when it is
// not in `dirty` and its size is the same. m_entries is replaced at the end, so a failure leaves
// the old entries.
bool StateDigest::Rescan(const std::set<std::string>& dirty, std::string* error) {
    std::map<std::string, Entry> now;
    std::error_code ec;
    auto it = fs::recursive_directory_iterator(m_dir, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(m_dir).generic_string();
        // The image is covered by its chunks, and the card is left out of the digest. Without the
        // call below the iterator would still go down into the card's folder.
        if (rel == "card" || rel == kNand) {
            if (rel == "card") {
                it.disable_recursion_pending();
            }
            continue;
        }
        struct stat st {};
        // lstat does not follow links, so a symbolic link is seen as one and refused below.
        if (::lstat(it->path().c_str(), &st) != 0) {
            *error = Reason("cannot read", it->path());
            return false;
        }
        Entry e;
        if (S_ISDIR(st.st_mode)) {
            e.folder = true;
        } else if (S_ISREG(st.st_mode)) {
            e.readOnly = (st.st_mode & S_IWUSR) == 0;
            e.size = static_cast<uint64_t>(st.st_size);
            auto old = m_entries.find(rel);
            const bool changed = std::any_of(
                dirty.begin(), dirty.end(), [&](const std::string& d) { return d.empty() || Under(rel, d); });
            if (changed || old == m_entries.end() || old->second.folder || old->second.size != e.size) {
                std::optional<Hash> h = HashFile(it->path(), error);
                if (!h) {
                    return false;
                }
                e.hash = *h;
            } else {
                e.hash = old->second.hash;
            }
        } else {
            *error = it->path().string() + " is neither a folder nor a regular file";
            return false;
        }
        now.emplace(rel, e);
    }
    // An error ends the loop just as the end of the folder does. It must be told apart before the
    // map is taken, or a listing cut short would drop entries.
    if (ec) {
        *error = "cannot list " + m_dir.string() + ": " + ec.message();
        return false;
    }
    m_entries = std::move(now);
    return true;
}

// Reads the disk as it is now, so it is to be called after the operation has run. Reads change
// nothing that is hashed.
bool StateDigest::Changed(const sim::Operation& op, std::string* error) {
    switch (op.kind) {
    case sim::OpKind::NandRead:
    case sim::OpKind::FileRead:
        return true;
    case sim::OpKind::NandWrite: {
        std::optional<std::pair<uint64_t, uint64_t>> s = SectorsOf(op.target);
        // A count of zero has no last byte: at sector 0 the - 1 below would wrap.
        if (!s || s->second == 0) {
            *error = "a NAND write names no sectors: " + op.target;
            return false;
        }
        // Sectors 68+1000 start at byte 34816 and end at byte 546815, which gives chunks 0 to 8.
        return HashChunks(s->first * kSector / kChunk, ((s->first + s->second) * kSector - 1) / kChunk,
                          error);
    }
    case sim::OpKind::McuWrite:
        return Rescan({kMcu}, error);
    default: {
        // Both sides of "a -> b" are marked, so a file replaced by another of equal size is still
        // hashed again.
        const std::vector<std::string> paths = PathsOf(op.target);
        return Rescan(std::set<std::string>(paths.begin(), paths.end()), error);
    }
    }
}

// Rescan keeps the hash of a file that no operation named if its size is unchanged. These files
// are hashed again before each digest whatever their size, and one that is missing or not a
// regular file loses its entry.
void StateDigest::RefreshUnobserved() {
    for (const char* name : {"registry", "display.bin", "device.ini", kMcu}) {
        struct stat st {};
        std::string error;
        std::optional<Hash> hash;
        if (::lstat((m_dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !(hash = HashFile(m_dir / name, &error))) {
            m_entries.erase(name);
            continue;
        }
        Entry& e = m_entries[name];
        e = Entry{false, (st.st_mode & S_IWUSR) == 0, static_cast<uint64_t>(st.st_size), *hash};
    }
}

std::string StateDigest::Digest() {
    RefreshUnobserved();
    Blake2b128 h;
    // The map is sorted by path, so the order in which the file system lists the folder does not
    // matter.
    for (const auto& [path, e] : m_entries) {
        h.AddField(path);
        h.AddNumber(e.folder ? 1 : 0);
        h.AddNumber(e.readOnly ? 1 : 0);
        h.AddNumber(e.size);
        h.Add(e.hash.data(), e.hash.size());
    }
    h.AddField(kNand);
    h.AddNumber(m_nandSize);
    for (const Hash& c : m_chunks) {
        h.Add(c.data(), c.size());
    }
    return h.Hex();
}

// To be called before the operation runs. The result takes one of three shapes: a range of the
// image, a whole file with its attributes, or a note that there was no file.
std::optional<StateDigest::Saved> StateDigest::Save(const sim::Operation& op, std::string* error) const {
    Saved s;
    switch (op.kind) {
    case sim::OpKind::NandWrite: {
        std::optional<std::pair<uint64_t, uint64_t>> sectors = SectorsOf(op.target);
        if (!sectors) {
            *error = "a NAND write names no sectors: " + op.target;
            return std::nullopt;
        }
        s.file = m_dir / kNand;
        s.existed = true;
        s.offset = sectors->first * kSector;
        s.bytes.resize(static_cast<size_t>(sectors->second * kSector));
        platform::HostFd fd(::open(s.file.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Get() < 0 || ::fstat(fd.Get(), &s.st) != 0 ||
            !platform::ReadAllAt(fd.Get(), s.offset, s.bytes)) {
            *error = Reason("cannot read", s.file);
            return std::nullopt;
        }
        return s;
    }
    case sim::OpKind::McuWrite:
        s.file = m_dir / kMcu;
        break;
    case sim::OpKind::FileWrite:
    case sim::OpKind::FileCopy:
        // back() is the target of a copy "a -> b", and the only path of a plain write.
        s.file = m_dir / PathsOf(op.target).back();
        break;
    default:
        *error = "a torn " + std::string(sim::OpKindName(op.kind)) + " cannot be put back";
        return std::nullopt;
    }
    s.whole = true;
    if (::lstat(s.file.c_str(), &s.st) != 0) {
        // A file that is not there yet is no error: `existed` stays false and Restore then removes
        // what the operation made.
        if (errno != ENOENT) {
            *error = Reason("cannot read", s.file);
            return std::nullopt;
        }
        return s;
    }
    s.existed = true;
    if (!ReadWhole(s.file, s.bytes, error)) {
        return std::nullopt;
    }
    return s;
}

bool StateDigest::Restore(const Saved& saved, std::string* error) {
    if (!saved.existed) {
        // If the operation never got to create the file there is nothing to remove, which counts
        // as restored.
        if (::unlink(saved.file.c_str()) != 0 && errno != ENOENT) {
            *error = Reason("cannot remove", saved.file);
            return false;
        }
        return true;
    }
    // A whole file is emptied first so that no longer tail is left behind. For the image only the
    // saved range is written, and truncating would lose the rest.
    platform::HostFd fd(::open(saved.file.c_str(), O_WRONLY | O_CLOEXEC | (saved.whole ? O_TRUNC : 0)));
    if (fd.Get() < 0 || !platform::WriteAllAt(fd.Get(), saved.whole ? 0 : saved.offset, saved.bytes)) {
        *error = Reason("cannot write", saved.file);
        return false;
    }
    // Set after the write, which itself changes the modification time. futimens takes the access
    // time first.
    const struct timespec times[2] = {saved.st.st_atim, saved.st.st_mtim};
    // 07777 keeps the permission bits of st_mode and drops the file type. The image's mode is not
    // touched.
    if ((saved.whole && ::fchmod(fd.Get(), saved.st.st_mode & 07777) != 0) ||
        ::futimens(fd.Get(), times) != 0) {
        *error = Reason("cannot restore the attributes of", saved.file);
        return false;
    }
    return true;
}

} // namespace qxsim::sweep

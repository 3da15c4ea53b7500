/*
 * Reads a patch package into a list of checked records, works out which of them an installed
 * version needs, and serves the package's bytes. Load comes first: it opens the file, steps over
 * the data blocks and notes where each starts. SelectPatches then fills the install list, whose
 * entries point at the loaded records, so a new Load empties it. RemoveDuplicates and
 * MoveVersionFileLast reshape that list through a path index that must stay in step with it. For
 * data, Reopen picks the read mode, SeekData the position, and ReadData or ReadDataInBuffer
 * deliver the bytes.
 */
#include "packages/PatchList.h"

#include "device/ByteSum.h"
#include "platform/LittleEndian.h"
#include "platform/Text.h"

#include <algorithm>

using platform::ReadLe16;
using platform::ReadLe32;

namespace {

constexpr size_t kVersionCopyChars = 64;
constexpr uint64_t kDataPosLimit = uint64_t{1} << 32;

// A code page 932 text field: up to its first NUL, at most 32 characters. A field without a NUL runs
// on into the next one, but never beyond the record.
CString TextField(std::span<const BYTE> record, size_t offset) {
    // A character takes one or two bytes in this code page, so 32 characters need up to 64 bytes.
    // Single-byte text can then yield 64 characters, which is why the result is cut again below.
    std::span<const BYTE> rest =
        record.subspan(offset, std::min<size_t>(2 * CPatchRecord::kTextChars, record.size() - offset));
    CString text = platform::Cp932ToWide(rest);
    if (text.size() > CPatchRecord::kTextChars) {
        text.resize(CPatchRecord::kTextChars);
    }
    return text;
}

// Character i of a version text, NUL past its end, as the device's fixed text buffers hold it.
char16_t At(CStringView s, size_t i) {
    return i < s.size() ? s[i] : u'\0';
}

CString VersionCopy(CStringView s) {
    return CString(s.substr(0, kVersionCopyChars));
}

// Callers pass characters that differ; 1 means the other version is newer, -1 that it is older.
int32_t Order(char16_t installed, char16_t other) {
    return installed < other ? 1 : -1;
}

// Two paths are the same file when their folded forms are equal, as EqualNoCase compares them.
CString FoldedPath(CStringView path) {
    CString folded(path);
    for (char16_t& c : folded) {
        c = platform::FoldCase(c);
    }
    return folded;
}

} // namespace

// Only decodes; nothing is checked here. Load must still test the size and sums, and for file
// records it replaces dwDataPos with the position it measures.
void CPatchRecord::Parse(std::span<const BYTE, PATCH_RECORD_SIZE> abRecord) {
    std::span<const BYTE> r(abRecord);
    dwRecSize = ReadLe32(r, kRecSize);
    dwRecType = ReadLe32(r, kRecType);
    wRecSum = ReadLe16(r, kRecSum);
    wRecSumInv = ReadLe16(r, kRecSumInv);
    szModel = TextField(r, kModel);
    szVersion = TextField(r, kVersion);
    szBaseVersion = TextField(r, kBaseVersion);
    wszPath.clear();
    // The path may fill its whole field without a NUL, so the unit count ends the loop as well.
    for (size_t i = 0; i < kPathUnits; ++i) {
        char16_t c = ReadLe16(r, kPath + 2 * i);
        if (c == u'\0') {
            break;
        }
        wszPath += c;
    }
    dwFileSize = ReadLe32(r, kFileSize);
    dwFileSum = ReadLe32(r, kFileSum);
    tmModified = static_cast<int64_t>(ReadLe32(r, kModified) | (uint64_t{ReadLe32(r, kModified + 4)} << 32));
    dwFlags = ReadLe32(r, kFlags);
    dwDataSize = ReadLe32(r, kDataSize);
    dwDataSum = ReadLe32(r, kDataSum);
    dwAction = ReadLe32(r, kAction);
    dwDataPos = ReadLe32(r, kDataPos);
}

// The sum runs over the whole record, both sum fields included. Those two must also be
// complements: 0x1234 goes with 0xEDCB, which add up to 0xFFFF.
BOOL CPatchRecord::RecordSumOk(std::span<const BYTE, PATCH_RECORD_SIZE> abRecord) const {
    return ByteSum16(abRecord) == wRecSum && uint32_t{wRecSum} + wRecSumInv == 0xFFFF;
}

// Rounds up to whole blocks: size 0 takes none, size 1 takes one. The 64-bit sum keeps a size near
// 4 GiB from wrapping to a small number.
uint64_t CPatchRecord::DataBlockBytes() const {
    return (uint64_t{dwDataSize} + PATCH_DATA_BLOCK - 1) / PATCH_DATA_BLOCK * PATCH_DATA_BLOCK;
}

CPatchList::CPatchList() : m_buffer(PATCH_BUFFER_SIZE) {}

// An empty file loads as an empty list and returns TRUE. After a failure the records accepted so
// far stay in the list, so callers have to look at the result.
BOOL CPatchList::Load(CStringView path) {
    nLoadError = PATCH_LOAD_OK;
    // Install entries hold plain pointers into m_records, so they go before the records do.
    ClearInstallList();
    m_records.clear();
    dwInstallBytes = 0;
    m_file.Close();
    m_strPath = CString(path);
    if (!m_file.Open(path, CFile::modeRead | CFile::shareDenyWrite)) {
        nLoadError = PATCH_LOAD_OPEN;
        return FALSE;
    }
    ClearBuffer();
    uint64_t length = m_file.GetLength();
    // A package whose length cannot be told cannot be read.
    if (length == CFile::kSeekError) {
        nLoadError = PATCH_LOAD_SHORT;
        return FALSE;
    }
    // Signed, so that a data block longer than the rest of the file shows up as a negative value.
    int64_t remaining = static_cast<int64_t>(length);
    // Each record is read here and parsed into its node.
    std::array<BYTE, PATCH_RECORD_SIZE> abRecord{};
    while (remaining != 0) {
        auto record = std::make_unique<CPatchRecord>();
        UINT got = m_file.Read(abRecord.data(), PATCH_RECORD_SIZE);
        remaining -= got;
        if (got < PATCH_RECORD_SIZE) {
            nLoadError = PATCH_LOAD_SHORT;
            return FALSE;
        }
        record->Parse(abRecord);
        if (record->dwRecSize != PATCH_RECORD_SIZE || !record->RecordSumOk(abRecord)) {
            nLoadError = PATCH_LOAD_BAD_RECORD;
            return FALSE;
        }
        if (record->dwRecType == PATCH_RECORD_FILE) {
            uint64_t position = m_file.GetPosition();
            if (position == CFile::kSeekError) {
                nLoadError = PATCH_LOAD_SHORT;
                return FALSE;
            }
            // Data positions are 32-bit: data that would start or end past 4 GiB cannot be reached.
            if (position >= kDataPosLimit || position + record->dwDataSize > kDataPosLimit) {
                nLoadError = PATCH_LOAD_BAD_RECORD;
                return FALSE;
            }
            // The data begins right behind its record, where the file stands now.
            record->dwDataPos = static_cast<DWORD>(position);
            uint64_t skip = record->DataBlockBytes();
            // Counted before the seek, because a seek past the end of a file can succeed and would
            // not reveal the cut.
            remaining -= static_cast<int64_t>(skip);
            // A data block that the file cuts short: its record is never used.
            if (remaining < 0 ||
                m_file.Seek(static_cast<int64_t>(skip), CFile::current) == CFile::kSeekError) {
                nLoadError = PATCH_LOAD_SHORT;
                return FALSE;
            }
        }
        m_records.push_back(std::move(record));
    }
    return TRUE;
}

void CPatchList::Close() {
    m_file.Close();
}

// Also switches buffering off, so Reopen sets m_bBuffered only after calling this.
void CPatchList::ClearBuffer() {
    m_bBuffered = false;
    m_bBufferFilled = false;
    m_dwBufferBase = 0;
    m_dwBufferPos = 0;
    m_dwBufferCount = 0;
    m_bSeekFailed = false;
}

BOOL CPatchList::Reopen(UINT flags) {
    m_file.Close();
    ClearBuffer();
    // PATCH_BUFFERED is this class's own flag and is taken out before the rest goes to the file.
    if (!m_file.Open(m_strPath, (flags & ~PATCH_BUFFERED) | CFile::shareDenyWrite)) {
        nLoadError = PATCH_LOAD_OPEN;
        return FALSE;
    }
    nLoadError = PATCH_LOAD_OK;
    m_bBuffered = (flags & PATCH_BUFFERED) != 0;
    return TRUE;
}

BOOL CPatchList::SeekData(DWORD offset) {
    // A hit only moves the position in the buffer. The file itself stays behind the buffered
    // bytes, where the next fill has to continue. Testing the base first keeps the unsigned
    // subtraction from wrapping.
    if (m_bBufferFilled && m_dwBufferBase <= offset && offset - m_dwBufferBase < m_dwBufferCount) {
        m_dwBufferPos = offset - m_dwBufferBase;
        return TRUE;
    }
    // Rounds down to a buffer boundary: with a buffer of size B, offset B + 10 gives base B and
    // position 10. The buffer is filled by the next read, not here.
    DWORD base = offset / PATCH_BUFFER_SIZE * PATCH_BUFFER_SIZE;
    // After a failed seek the file stands anywhere: its bytes would be served as those at `offset`.
    m_bSeekFailed = m_file.Seek(base, CFile::begin) != base;
    m_bBufferFilled = false;
    m_dwBufferCount = 0;
    m_dwBufferBase = base;
    m_dwBufferPos = offset - base;
    return m_bSeekFailed ? FALSE : TRUE;
}

UINT CPatchList::ReadData(std::span<BYTE> destination) {
    if (m_bSeekFailed) {
        return 0;
    }
    if (!m_bBuffered) {
        return m_file.Read(destination.data(), static_cast<UINT>(destination.size()));
    }
    size_t done = 0;
    // One piece never crosses the end of the buffer, so a longer request takes several. An empty
    // piece means end of file or a failed read, and the count returned is then short.
    while (done < destination.size()) {
        std::span<const BYTE> piece = ReadDataInBuffer(destination.size() - done);
        if (piece.empty()) {
            break;
        }
        std::copy(piece.begin(), piece.end(), destination.begin() + static_cast<ptrdiff_t>(done));
        done += piece.size();
    }
    return static_cast<UINT>(done);
}

// Returns a view into m_buffer rather than a copy; use it before the next read call, which may
// overwrite it.
std::span<const BYTE> CPatchList::ReadDataInBuffer(size_t count) {
    if (m_bSeekFailed || count == 0) {
        return {};
    }
    if (!m_bBuffered) {
        UINT got =
            m_file.Read(m_buffer.data(), static_cast<UINT>(std::min<size_t>(count, PATCH_BUFFER_SIZE)));
        return std::span<const BYTE>(m_buffer).first(got);
    }
    if (!m_bBufferFilled) {
        m_dwBufferCount = m_file.Read(m_buffer.data(), PATCH_BUFFER_SIZE);
        if (m_dwBufferCount == 0) {
            return {};
        }
        m_bBufferFilled = true;
    }
    // The file ended before the position asked for: those bytes were never read.
    if (m_dwBufferPos >= m_dwBufferCount) {
        return {};
    }
    // With 100 bytes left and 250 asked for, the piece is 100 long and the buffer is then marked
    // as used up.
    size_t k = std::min<size_t>(count, m_dwBufferCount - m_dwBufferPos);
    std::span<const BYTE> piece = std::span<const BYTE>(m_buffer).subspan(m_dwBufferPos, k);
    m_dwBufferPos += static_cast<DWORD>(k);
    // The bytes stay in the buffer until the next read fills it again.
    if (m_dwBufferPos >= m_dwBufferCount) {
        m_dwBufferBase += PATCH_BUFFER_SIZE;
        m_bBufferFilled = false;
        m_dwBufferPos = 0;
        m_dwBufferCount = 0;
    }
    return piece;
}

BOOL CPatchList::MatchModel(CStringView model) const {
    if (m_records.empty()) {
        return FALSE;
    }
    // Only the first record's model counts, and only its first 7 characters; shorter texts must
    // match in full.
    CStringView first(m_records.front()->szModel);
    return first.substr(0, 7) == model.substr(0, 7);
}

// Returns 1 when other is newer, -1 when it is older and 0 when they are equal. Only positions 0,
// 2, 3 and 4 are compared, so the separator at position 1 has no effect.
int32_t CPatchList::CompareVersion(CStringView installed, CStringView other) {
    CString i = VersionCopy(installed);
    for (size_t pos : {0, 2}) {
        if (At(i, pos) != At(other, pos)) {
            return Order(At(i, pos), At(other, pos));
        }
    }
    // A blank counts as '0'. At position 3 the end of the text does so only for other: installed
    // "1.2" against "1.20" gives 1, but installed "1.20" against "1.2" gives 0.
    auto zeroIf = [](char16_t c, bool nulToo) { return c == u' ' || (nulToo && c == u'\0') ? u'0' : c; };
    char16_t i3 = zeroIf(At(i, 3), false);
    char16_t o3 = zeroIf(At(other, 3), true);
    if (i3 != o3) {
        return Order(i3, o3);
    }
    char16_t i4 = zeroIf(At(i, 4), true);
    char16_t o4 = zeroIf(At(other, 4), true);
    return i4 == o4 ? 0 : Order(i4, o4);
}

int32_t CPatchList::FindNewerVersion(CStringView installed) const {
    // Stays -1 when there is no header record. Otherwise the result is 1 at the first newer
    // header, or else that of the last header compared.
    int32_t r = -1;
    for (const auto& record : m_records) {
        if (record->dwRecType != PATCH_RECORD_HEADER) {
            continue;
        }
        r = CompareVersion(installed, record->szVersion);
        if (r == 1) {
            break;
        }
    }
    return r;
}

// The index holds iterators into the list, so both are emptied together.
void CPatchList::ClearInstallList() {
    m_installList.clear();
    m_entriesByPath.clear();
}

std::vector<CPatchList::EntryIt>* CPatchList::EntriesOf(CStringView path) {
    auto it = m_entriesByPath.find(FoldedPath(path));
    return it == m_entriesByPath.end() ? nullptr : &it->second;
}

BOOL CPatchList::SelectPatches(CStringView installed) {
    ClearInstallList();
    dwInstallBytes = 0;
    CString current = VersionCopy(installed);
    size_t i = 0;
    while (i < m_records.size()) {
        const CPatchRecord& header = *m_records[i++];
        // Skips a header whose base version is newer than the current one, or whose own version is
        // not newer. Taken headers raise the current version: from "1.00", a patch 1.00 to 1.10
        // makes a following 1.10 to 1.20 eligible. File records of a skipped header are passed
        // over here too.
        if (header.dwRecType != PATCH_RECORD_HEADER || CompareVersion(current, header.szBaseVersion) == 1 ||
            CompareVersion(current, header.szVersion) != 1) {
            continue;
        }
        current = VersionCopy(header.szVersion);
        for (; i < m_records.size() && m_records[i]->dwRecType == PATCH_RECORD_FILE; ++i) {
            const CPatchRecord* file = m_records[i].get();
            if (CPatchEntry* e = FindEntry(file->wszPath, file->dwAction)) {
                // The old size must come off before the record is swapped. A file of 100 bytes
                // replaced by one of 150 counts as 150, and the entry keeps its place in the list.
                dwInstallBytes -= e->Record().dwFileSize;
                e->pRecord = file;
            } else {
                m_installList.push_back(CPatchEntry{file});
                m_entriesByPath[FoldedPath(file->wszPath)].push_back(std::prev(m_installList.end()));
            }
            dwInstallBytes += file->dwFileSize;
        }
    }
    return TRUE;
}

// Path and action must both match, so one path can have several entries with different actions.
CPatchEntry* CPatchList::FindEntry(CStringView path, DWORD action) {
    std::vector<EntryIt>* entries = EntriesOf(path);
    if (entries == nullptr) {
        return nullptr;
    }
    for (EntryIt e : *entries) {
        if (e->Record().dwAction == action) {
            return &*e;
        }
    }
    return nullptr;
}

BOOL CPatchList::RemoveDuplicates() {
    // Each path keeps its last entry: every entry before it goes.
    for (auto& [path, entries] : m_entriesByPath) {
        for (size_t i = 0; i + 1 < entries.size(); ++i) {
            m_installList.erase(entries[i]);
        }
        // A path enters the index together with its first entry, so the vector is not empty here
        // and its last iterator is the one still in the list.
        entries.erase(entries.begin(), std::prev(entries.end()));
    }
    return TRUE;
}

BOOL CPatchList::MoveVersionFileLast() {
    std::vector<EntryIt>* entries = EntriesOf(kVersionFilePath);
    if (entries != nullptr && !entries->empty()) {
        // Splicing relinks the node without copying it, so the iterators in the index stay valid.
        // Only the path's first entry is moved.
        m_installList.splice(m_installList.end(), m_installList, entries->front());
        // The moved entry is now the path's last.
        std::rotate(entries->begin(), entries->begin() + 1, entries->end());
    }
    return TRUE;
}

BOOL IsDictionaryPath(CStringView path) {
    constexpr CStringView kRoot = u"\\Nand\\";
    // Something must follow the root, and the upper limit leaves room for a terminating NUL.
    if (path.size() <= kRoot.size() || path.size() > MAX_PATH - 1 ||
        !platform::EqualNoCase(path.substr(0, kRoot.size()), kRoot)) {
        return FALSE;
    }
    CStringView rest = path.substr(kRoot.size());
    while (true) {
        size_t cut = rest.find(u'\\');
        CStringView part = rest.substr(0, cut);
        bool badChar = std::any_of(part.begin(), part.end(), [](char16_t c) {
            return c < 0x20 || CStringView(u"/:*?\"<>|").find(c) != CStringView::npos;
        });
        // Every part between backslashes has to be a real name: "\Nand\a\..\b" fails at "..", and
        // "\Nand\a\" fails at the empty part after its last backslash.
        if (part.empty() || part == u"." || part == u".." || badChar) {
            return FALSE;
        }
        if (cut == CStringView::npos) {
            return TRUE;
        }
        rest = rest.substr(cut + 1);
    }
}

// The reader of the dictionary data package d.dat: a patch list of 1024-byte records, each patch a
// header record followed by one file record per file, a written file's data right after its record.
// CPatchList loads and checks every record, compares the installed dictionary version with the
// patches, merges the file records of the patches that apply into one install list, and serves the
// file data through a 256 KB buffer aligned to 256 KB file offsets.
#pragma once

#include "packages/VersionRecords.h"
#include "platform/File.h"
#include "platform/Memory.h"
#include "platform/Types.h"

#include <array>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

// Reopen flag: file data are read through the 256 KB buffer.
constexpr UINT PATCH_BUFFERED = 0x10000;

constexpr DWORD PATCH_RECORD_SIZE = 1024;
constexpr DWORD PATCH_DATA_BLOCK = 512;
constexpr DWORD PATCH_BUFFER_SIZE = 0x40000;

constexpr DWORD PATCH_RECORD_HEADER = 1;
constexpr DWORD PATCH_RECORD_FILE = 2;
constexpr DWORD PATCH_ACTION_WRITE = 1;
constexpr DWORD PATCH_ACTION_DELETE = 2;

// nLoadError of the last Load or Reopen.
constexpr int32_t PATCH_LOAD_OK = 0;
constexpr int32_t PATCH_LOAD_OPEN = 1;
constexpr int32_t PATCH_LOAD_SHORT = 2;
constexpr int32_t PATCH_LOAD_BAD_RECORD = 3;

// One record's fields, as read from its 1024 bytes in the file. Every record is parsed as both
// kinds; only the fields of its own kind mean anything. The record's bytes are not kept: the
// fields are all that is ever read of them, and a package of thousands of files would otherwise
// hold a kilobyte a file, most of it the unused tail and the path field's padding.
//   both:  0 dwRecSize   4 dwRecType   1020 wRecSum   1022 wRecSumInv
//   header (PatchRecordHeader):  8 szModel   16 szVersion   24 szBaseVersion   (code page 932)
//   file (PatchRecordFile):  8 wszPath (UTF-16, 260 units)   528 dwFileSize   532 dwFileSum
//     536 tmModified (64-bit)   544 dwFlags   548 dwDataSize   552 dwDataSum   556 dwAction
//     560 dwDataPos (set on loading: the file offset right after the record)
struct CPatchRecord {
    static constexpr size_t kRecSize = 0;
    static constexpr size_t kRecType = 4;
    static constexpr size_t kModel = 8;
    static constexpr size_t kVersion = 16;
    static constexpr size_t kBaseVersion = 24;
    static constexpr size_t kPath = 8;
    static constexpr size_t kPathUnits = 260;
    static constexpr size_t kFileSize = 528;
    static constexpr size_t kFileSum = 532;
    static constexpr size_t kModified = 536;
    static constexpr size_t kFlags = 544;
    static constexpr size_t kDataSize = 548;
    static constexpr size_t kDataSum = 552;
    static constexpr size_t kAction = 556;
    static constexpr size_t kDataPos = 560;
    static constexpr size_t kRecSum = 1020;
    static constexpr size_t kRecSumInv = 1022;
    // A text field is converted up to its first NUL, to at most this many characters.
    static constexpr size_t kTextChars = 32;

    DWORD dwRecSize = 0;
    DWORD dwRecType = 0;
    WORD wRecSum = 0;
    WORD wRecSumInv = 0;
    CString szModel;
    CString szVersion;
    CString szBaseVersion;
    CString wszPath;
    DWORD dwFileSize = 0;
    DWORD dwFileSum = 0;
    int64_t tmModified = 0;
    DWORD dwFlags = 0;
    DWORD dwDataSize = 0;
    DWORD dwDataSum = 0;
    DWORD dwAction = 0;
    DWORD dwDataPos = 0;

    // Fills the fields from the record's bytes as in the file.
    void Parse(std::span<const BYTE, PATCH_RECORD_SIZE> abRecord);
    // The record's own sum: the 16-bit byte sum of all its 1024 bytes equals wRecSum, and
    // wRecSumInv is its complement.
    BOOL RecordSumOk(std::span<const BYTE, PATCH_RECORD_SIZE> abRecord) const;
    // Bytes the data that follow the record take in the file: whole 512-byte blocks.
    uint64_t DataBlockBytes() const;
};

// An entry of the install list: the file record that is to be installed.
struct CPatchEntry {
    const CPatchRecord* pRecord = nullptr;
    const CPatchRecord& Record() const { return *pRecord; }
};

class CPatchList {
public:
    CPatchList();
    CPatchList(const CPatchList&) = delete;
    CPatchList& operator=(const CPatchList&) = delete;

    // Opens the package (read, writing by others denied) and loads and checks every record. The file
    // stays open. FALSE with nLoadError 1 (no open), 2 (a record or a data block is cut short, or the
    // file's length or position cannot be told) or 3 (a record with a wrong size field or sum, or
    // whose data would start or end past 4 GiB, beyond a 32-bit data position).
    BOOL Load(CStringView path);
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }
    // The open package's length; CFile::kSeekError when it cannot be told.
    uint64_t FileLength() const { return m_file.GetLength(); }
    // Opens the loaded package again with `flags` (plus shareDenyWrite); PATCH_BUFFERED switches the
    // buffered reader on. Records and install list are kept.
    BOOL Reopen(UINT flags);
    // Buffered reader: where the next ReadData starts, and the data from there. ReadData delivers
    // fewer bytes than asked only at the end of the file. SeekData is FALSE when the file could not
    // be moved there; ReadData then delivers nothing until a SeekData succeeds.
    BOOL SeekData(DWORD offset);
    UINT ReadData(std::span<BYTE> destination);
    // ReadData without the copy: the next bytes, at most `count`, where they lie in the read buffer
    // (no more than the buffer holds from the position on), valid until the next call. The file is
    // read exactly as ReadData reads it; empty at the end of the file or after a failed seek.
    std::span<const BYTE> ReadDataInBuffer(size_t count);

    // TRUE when the first record's model text starts with the first seven characters of `model`.
    BOOL MatchModel(CStringView model) const;
    // 1 when `other` is the newer version, -1 when `installed` is, 0 when they count as equal:
    // positions 0, 2, 3 and 4 compared by character code, blanks (and NUL, except in installed[3])
    // at positions 3 and 4 counting as '0'.
    static int32_t CompareVersion(CStringView installed, CStringView other);
    // The comparison with the first patch header that is newer (1), else with the last header
    // (0 or -1); -1 when there is no header.
    int32_t FindNewerVersion(CStringView installed) const;
    // Builds the install list and dwInstallBytes from the patches that apply, walking the package
    // from `installed` on: a chain of patches stored oldest first applies in one pass.
    BOOL SelectPatches(CStringView installed);
    // The first install entry for `path` (no case) with `action`; null when there is none.
    CPatchEntry* FindEntry(CStringView path, DWORD action);
    // Keeps only the last entry of each path (no case, any action), in order.
    BOOL RemoveDuplicates();
    // Moves the entry of "\Nand\version.txt" to the end of the install list.
    BOOL MoveVersionFileLast();

    const std::vector<std::unique_ptr<CPatchRecord>>& Records() const { return m_records; }
    const std::list<CPatchEntry>& InstallList() const { return m_installList; }

    DWORD dwInstallBytes = 0;
    int32_t nLoadError = PATCH_LOAD_OK;

private:
    using EntryIt = std::list<CPatchEntry>::iterator;

    void ClearBuffer();
    void ClearInstallList();
    // The entries of `path` (no case) in list order; null when there are none.
    std::vector<EntryIt>* EntriesOf(CStringView path);

    CFile m_file;
    CString m_strPath;
    std::vector<std::unique_ptr<CPatchRecord>> m_records;
    std::list<CPatchEntry> m_installList;
    // The install list's entries by path with its case folded, each path's entries in list order,
    // so that finding a path's entries takes one look-up and not a walk of the whole list.
    std::unordered_map<CString, std::vector<EntryIt>> m_entriesByPath;
    platform::TransferBuffer m_buffer;
    bool m_bBuffered = false;
    bool m_bBufferFilled = false;
    DWORD m_dwBufferBase = 0;
    DWORD m_dwBufferPos = 0;
    DWORD m_dwBufferCount = 0;
    bool m_bSeekFailed = false;
};

// TRUE for a path that a patch may write or delete: below "\Nand\" (no case), at most 259
// characters, every component a plain file name (not empty, ".", "..", and no characters that a
// file name cannot hold).
BOOL IsDictionaryPath(CStringView path);

#include "updaters/DicUpdateDlg.h"

#include "device/ByteSum.h"
#include "device/DeviceContext.h"
#include "device/DicStore.h"
#include "packages/VersionRecords.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/Memory.h"

#include <algorithm>
#include <optional>
#include <span>

namespace {

// Where the version record's backup is made before it takes its name.
constexpr char16_t kVersionCopyPath[] = u"\\Nand\\version_.tmp";

constexpr char16_t kNandRoot[] = u"\\Nand";
constexpr CStringView kSeriesWord = u"series";

// An entry this updater can carry out: below the dictionary data and, when it writes a file, with
// no flags. A file with flags is not plain data; written as such it would be a wrong file.
bool Installable(const CPatchEntry& entry) {
    const CPatchRecord& r = entry.Record();
    return IsDictionaryPath(r.wszPath) && (r.dwAction != PATCH_ACTION_WRITE || r.dwFlags == 0);
}

BOOL PathExists(CStringView path) {
    CFileStatus status;
    return CFile::GetStatus(path, status);
}

// EnsureParentDirectory for a path known to be missing.
BOOL EnsureParentOfMissing(CStringView path) {
    size_t cut = path.rfind(u'\\');
    if (cut == CStringView::npos || cut == 0) {
        return TRUE;
    }
    return CDicUpdateDlg::EnsureDirectory(path.substr(0, cut));
}

} // namespace

CDicUpdateDlg::CDicUpdateDlg(CStringView title, CWnd* parent) : CUpdaterDlg(title, parent) {}

BOOL CDicUpdateDlg::FindFirstPackage(CStringView defaultDir) {
    return FindPackageFile(defaultDir, u"D.DAT");
}

int32_t CDicUpdateDlg::DoStep(int32_t step, LPARAM lParam) {
    int32_t result = CUpdaterDlg::DoStep(step, lParam);
    if (step == 1 && m_nNextStep == 2) {
        // Nothing waits between finding the package and updating: no timer is armed.
        m_nNextStep = 5;
        PostMessage(WM_STEP, 5, 0);
        return StepPosted;
    }
    return result;
}

CString CDicUpdateDlg::GetSeriesName() {
    CString name = g_devCtx.strDicName;
    size_t at = name.find(kSeriesWord);
    if (at != CString::npos && at > 0) {
        name.resize(at);
        TrimRight(name);
    }
    return name;
}

BOOL CDicUpdateDlg::EnsureDirectory(CStringView path) {
    if (PathExists(path)) {
        return TRUE;
    }
    size_t cut = path.rfind(u'\\');
    if (cut == CStringView::npos || cut == 0) {
        return TRUE;
    }
    if (!EnsureDirectory(path.substr(0, cut))) {
        return FALSE;
    }
    return CreateDirectoryW(CString(path).c_str(), nullptr);
}

BOOL CDicUpdateDlg::EnsureParentDirectory(CStringView path) {
    return PathExists(path) || EnsureParentOfMissing(path);
}

int32_t CDicUpdateDlg::DoUpdate() {
    if (!PathExists(kNandRoot)) {
        return StepFail;
    }
    RemountDicStore();
    if (!m_patchList.Load(m_finder.GetFilePath())) {
        return StepFail;
    }
    if (!m_patchList.MatchModel(GetSeriesName())) {
        return StepFail;
    }
    int32_t newer = m_patchList.FindNewerVersion(g_devCtx.strDicVersion);
    if (newer == 0) {
        return StepDone;
    }
    if (newer != 1) {
        return StepFail;
    }
    m_patchList.SelectPatches(g_devCtx.strDicVersion);
    // The package was checked before the run, but it is read again from the card here: a package
    // that names anything outside the dictionary data, or a file it cannot write, is refused before
    // the store is touched, not half-way with its earlier files written.
    const std::list<CPatchEntry>& entries = m_patchList.InstallList();
    if (!std::all_of(entries.begin(), entries.end(), Installable)) {
        return StepFail;
    }
    // A signed package must tell this updater to do what the checked one told, before the store is
    // touched.
    if (m_pSigned != nullptr && !m_pSigned->HoldsInstallList(InstallListDigest(entries))) {
        NKDbgPrintfW(u"Dic: the package read is not the signed package checked\r\n");
        return StepFail;
    }
    m_nWorkTotal = m_patchList.dwInstallBytes != 0 ? uint64_t{2} * m_patchList.dwInstallBytes : 1;
    m_patchList.MoveVersionFileLast();
    // A backup left by an update that did not finish is kept: it holds the version the data had
    // before that update. A new backup appears whole or not at all: copied under a name of its own
    // and then renamed, a copy cut short by a power loss never stands as the backup, where a short
    // record would hide the installed version, and with it the packages, for good.
    if (GetFileAttributesW(kPendingVersionFilePath) == INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(kVersionCopyPath, FILE_ATTRIBUTE_NORMAL);
        if (CopyFileW(kVersionFilePath, kVersionCopyPath, FALSE)) {
            MoveFileW(kVersionCopyPath, kPendingVersionFilePath);
        }
    }
    int32_t result = ApplyPatchEntries();
    if (result != StepContinue) {
        return result;
    }
    result = VerifyPatchEntries();
    if (result != StepPass) {
        return result;
    }
    // The backup takes the version record's attributes; a read-only one would outlive the update
    // and keep reporting it as pending.
    DWORD attributes = GetFileAttributesW(kPendingVersionFilePath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(kPendingVersionFilePath, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    DeleteFileW(kPendingVersionFilePath);
    return StepPass;
}

void CDicUpdateDlg::ReportProgress(const CPatchRecord& record, uint64_t& lastPercent) {
    m_nWorkDone += record.dwFileSize;
    // The 32-bit total of a package's sizes can wrap: the share never goes beyond the update's own.
    uint64_t done = std::min(m_nWorkDone, m_nWorkTotal);
    uint64_t percent = done * kDicUpdateProgressSpan / m_nWorkTotal;
    if (percent != lastPercent) {
        lastPercent = percent;
        if (m_pOwner != nullptr) {
            m_pOwner->ShowProgress(TRUE, static_cast<int32_t>(percent), FALSE);
        }
    }
}

int32_t CDicUpdateDlg::WriteEntry(const CPatchRecord& record, std::span<BYTE> buffer, uint64_t& lastPercent) {
    const CString& path = record.wszPath;
    DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // A missing file whose folder is there is told apart from one whose folder is missing too.
    const bool folderThere = !exists && GetLastError() == ERROR_FILE_NOT_FOUND;
    if (exists) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    } else {
        attributes = FILE_ATTRIBUTE_NORMAL;
    }
    auto fail = [&] {
        SetFileAttributesW(path.c_str(), attributes);
        return int32_t{StepHalt};
    };
    // EnsureParentDirectory, without asking the file system again what the attributes just told:
    // whether the target is there and, when it is not, whether its folder is.
    if (!exists && !folderThere && !EnsureParentOfMissing(path)) {
        return fail();
    }
    CFile target;
    if (!target.Open(path,
                     CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate | CFile::shareDenyWrite)) {
        return fail();
    }
    if (!m_patchList.SeekData(record.dwDataPos)) {
        target.Close();
        return fail();
    }
    uint32_t remaining = record.dwDataSize;
    uint32_t sum = 0;
    std::optional<signing::PackageDigest> read;
    if (m_pSigned != nullptr) {
        read.emplace();
    }
    while (remaining > 0) {
        // No more than the entry's data is asked for: reading on into the next block would empty
        // the package buffer, and the next entry's data, which lie in that block, be read again.
        const size_t want = std::min<size_t>(buffer.size(), remaining);
        // Data that lie whole in the package buffer are written from there; the rest are gathered
        // in this phase's buffer as ReadData gathers them, so that the package is read and the
        // file written in the same pieces either way.
        std::span<const BYTE> data = m_patchList.ReadDataInBuffer(want);
        if (!data.empty() && data.size() < want) {
            std::copy(data.begin(), data.end(), buffer.begin());
            UINT more = m_patchList.ReadData(buffer.subspan(data.size(), want - data.size()));
            data = buffer.first(data.size() + more);
        }
        // The package ends before the entry's data: nothing more will come.
        if (data.empty()) {
            target.Close();
            return fail();
        }
        UINT k = static_cast<UINT>(data.size());
        sum = ByteSum32(data, sum);
        // A signed package's file must be the data checked before its last piece is written: the
        // version record, written last of all in one piece, is never written from other bytes.
        if (read) {
            read->Add(data);
            if (k == remaining && !m_pSigned->HoldsEntry(record.dwDataPos, read->Finish())) {
                NKDbgPrintfW(u"Dic: the data read are not the signed package checked\r\n");
                target.Close();
                return fail();
            }
        }
        if (!target.Write(data.data(), k)) {
            target.Close();
            return fail();
        }
        remaining -= k;
    }
    // The data overwrite the file from its start; a file that gets shorter must not keep the bytes
    // of its old contents after them.
    if (!target.SetLength(record.dwDataSize)) {
        target.Close();
        return fail();
    }
    target.Close();
    if (sum != record.dwDataSum) {
        return fail();
    }
    ReportProgress(record, lastPercent);
    CFileStatus status;
    if (CFile::GetStatus(path, status)) {
        status.m_ctime = 0;
        status.m_atime = 0;
        status.m_mtime = static_cast<std::time_t>(record.tmModified);
        CFile::SetStatus(path, status);
    }
    SetFileAttributesW(path.c_str(), attributes);
    return StepContinue;
}

int32_t CDicUpdateDlg::ApplyPatchEntries() {
    platform::TransferBuffer buffer(kDicUpdateChunk);
    BOOL reopened = m_patchList.Reopen(CFile::modeRead | PATCH_BUFFERED);
    uint64_t lastPercent = 0;
    for (const CPatchEntry& entry : m_patchList.InstallList()) {
        const CPatchRecord& record = entry.Record();
        const CString& path = record.wszPath;
        switch (record.dwAction) {
        case PATCH_ACTION_WRITE: {
            // The package is gone from the card: there is nothing to write the file from.
            if (!reopened) {
                return StepHalt;
            }
            int32_t result = WriteEntry(record, buffer, lastPercent);
            if (result != StepContinue) {
                return result;
            }
            break;
        }
        case PATCH_ACTION_DELETE: {
            DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
            }
            DeleteFileW(path.c_str());
            break;
        }
        default:
            return StepHalt;
        }
    }
    return StepContinue;
}

int32_t CDicUpdateDlg::VerifyPatchEntries() {
    m_patchList.RemoveDuplicates();
    platform::TransferBuffer buffer(kDicUpdateChunk);
    uint64_t lastPercent = 0;
    for (const CPatchEntry& entry : m_patchList.InstallList()) {
        const CPatchRecord& record = entry.Record();
        const CString& path = record.wszPath;
        switch (record.dwAction) {
        case PATCH_ACTION_WRITE: {
            CFile file;
            if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite) ||
                file.GetLength() != record.dwFileSize) {
                return StepHalt;
            }
            uint32_t remaining = record.dwFileSize;
            uint32_t sum = 0;
            while (remaining > 0) {
                UINT got = file.Read(buffer.data(), std::min<UINT>(kDicUpdateChunk, remaining));
                // The file ends before its length: the bytes that did not come cannot match.
                if (got == 0) {
                    return StepHalt;
                }
                sum = ByteSum32(std::span<const BYTE>(buffer).first(got), sum);
                remaining -= got;
            }
            file.Close();
            if (sum != record.dwFileSum) {
                return StepHalt;
            }
            ReportProgress(record, lastPercent);
            break;
        }
        case PATCH_ACTION_DELETE: {
            WIN32_FIND_DATAW data;
            HANDLE search = FindFirstFileW(path.c_str(), &data);
            if (search != INVALID_HANDLE_VALUE) {
                FindClose(search);
                return StepHalt;
            }
            break;
        }
        default:
            return StepHalt;
        }
    }
    return StepPass;
}

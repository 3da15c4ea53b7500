// The dictionary data updater: brings the files in "\Nand" up to the version of the patch package
// D.DAT. It makes the dictionary store writable, checks that the package is meant for the installed
// series and brings a newer version, selects the patches that apply, keeps a backup of the version
// record ("\Nand\version_.txt") while it writes and deletes the files, verifies every result
// against the package's sizes and sums, and drops the backup only when everything verified. It
// moves the owner's progress bar by up to 40 points: half while writing, half while verifying.
#pragma once

#include "packages/PatchList.h"
#include "packages/UpdatePackages.h"
#include "updaters/UpdaterDlg.h"

#include <cstdint>

constexpr char16_t kDicUpdateTitle[] = u"Update Dic Data Patch";
// The pieces in which file data are moved, through one buffer per phase.
constexpr UINT kDicUpdateChunk = 131072;
// The points of the owner's bar that one dictionary update fills.
constexpr uint64_t kDicUpdateProgressSpan = 40;

class CDicUpdateDlg : public CUpdaterDlg {
public:
    CDicUpdateDlg(CStringView title, CWnd* parent);

    BOOL FindFirstPackage(CStringView defaultDir) override;
    // Step 1 goes straight on to step 5 once the package is found.
    int32_t DoStep(int32_t step, LPARAM lParam) override;
    // 0 when the files were written and verified, 6 when the package brings the installed version,
    // 3 when the update cannot start (nothing in "\Nand" changed), 2 when a phase failed.
    int32_t DoUpdate() override;

    // Writes and deletes the files of the install list in order: 4, or 2 at the first failure.
    int32_t ApplyPatchEntries();
    // Checks every path's last entry against the package: 0, or 2 at the first failure.
    int32_t VerifyPatchEntries();

    // The series name of the installed dictionary data: strDicName up to the word "series", when
    // that is not at its start, without the white space before it.
    static CString GetSeriesName();
    // Creates the directory `path` and every missing one above it. TRUE when it exists afterwards
    // (or `path` is a volume).
    static BOOL EnsureDirectory(CStringView path);
    // The same for the directory that holds `path`.
    static BOOL EnsureParentDirectory(CStringView path);

    CPatchList m_patchList;
    // The bar the update moves (the main update screen); none moves nothing. Set before DoModal.
    IUpdateProgress* m_pOwner = nullptr;

private:
    // Adds the entry's work units and sends the owner the new share of the bar when it changed.
    void ReportProgress(const CPatchRecord& record, uint64_t& lastPercent);
    // Writes one file from the package: 4 or 2.
    int32_t WriteEntry(const CPatchRecord& record, std::span<BYTE> buffer, uint64_t& lastPercent);
};

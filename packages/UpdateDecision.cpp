#include "packages/UpdateDecision.h"

#include "device/DeviceContext.h"
#include "packages/UpdatePackages.h"
#include "packages/VersionRecords.h"
#include "platform/File.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cstdlib>

double VersionNumber(CStringView text) {
    std::array<char, 100> narrow{};
    int length = static_cast<int>(std::min<size_t>(text.size(), narrow.size() - 1));
    WideCharToMultiByte(platform::CP_OEMCP, 0, text.data(), length, narrow.data(),
                        static_cast<int>(narrow.size()) - 1, nullptr, nullptr);
    return std::atof(narrow.data());
}

int32_t CUpdatePackages::DecideDicUpdate() {
    if (m_astrPkgPath.size() < kPackageCount || !m_patchList.Load(m_astrPkgPath[PKG_DIC])) {
        return -1;
    }
    // Left behind by a dictionary update that did not complete: the update is repeated.
    CFileStatus status;
    if (CFile::GetStatus(kPendingVersionFilePath, status)) {
        return 1;
    }
    return m_patchList.FindNewerVersion(g_devCtx.strDicVersion) == 1 ? 1 : 0;
}

int32_t CUpdatePackages::DecideUpdates() {
    ReadPkgMcuVersion();
    ReadPkgDiagVersion();
    ReadPkgOsVersion();
    int32_t dic = DecideDicUpdate();
    if (std::find(m_abPkgFound.begin(), m_abPkgFound.end(), FALSE) != m_abPkgFound.end()) {
        return -1;
    }
    m_abUpdate[PKG_DIC] = dic > 0 ? TRUE : FALSE;
    TrimRight(m_strPkgMcuVersion);
    TrimRight(m_strPkgDiagVersion);
    TrimRight(m_strPkgOsVersion);
    m_abUpdate[PKG_MCU] = VersionNumber(m_strPkgMcuVersion) > VersionNumber(g_devCtx.strMcuVersion);
    m_abUpdate[PKG_DIAG] = VersionNumber(m_strPkgDiagVersion) > VersionNumber(g_devCtx.strDiagVersion);
    m_abUpdate[PKG_OS] = VersionNumber(m_strPkgOsVersion) > VersionNumber(g_devCtx.strOsVersion);
    return std::find(m_abUpdate.begin(), m_abUpdate.end(), TRUE) != m_abUpdate.end() ? 1 : 0;
}

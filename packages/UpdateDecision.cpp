#include "packages/UpdateDecision.h"

#include "device/DeviceContext.h"
#include "packages/UpdatePackages.h"
#include "packages/VersionRecords.h"
#include "platform/File.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <locale.h>
#include <new>
#include <stdlib.h>

namespace {

// The C locale's number rules (a dot before the fraction), whatever locale the host process runs in:
// the device's C runtime knows no other.
class CNumberLocale {
public:
    CNumberLocale() : m_locale(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr))) {
        if (m_locale == static_cast<locale_t>(nullptr)) {
            throw std::bad_alloc();
        }
    }
    ~CNumberLocale() { freelocale(m_locale); }
    CNumberLocale(const CNumberLocale&) = delete;
    CNumberLocale& operator=(const CNumberLocale&) = delete;
    locale_t Get() const { return m_locale; }

private:
    locale_t m_locale;
};

} // namespace

double VersionNumber(CStringView text) {
    std::array<char, 100> narrow{};
    int length = static_cast<int>(std::min<size_t>(text.size(), narrow.size() - 1));
    WideCharToMultiByte(platform::CP_OEMCP, 0, text.data(), length, narrow.data(),
                        static_cast<int>(narrow.size()) - 1, nullptr, nullptr);
    // atof: leading white space skipped, the longest leading number taken, 0 without one.
    static const CNumberLocale cLocale;
    return strtod_l(narrow.data(), nullptr, cLocale.Get());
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

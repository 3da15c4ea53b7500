/*
 * Builds the four candidate package paths from the program directory and the device's folder and
 * prefix, then searches for each one. A path with exactly one match is marked found and replaced
 * by the path the search reports, so stored letter case and wildcard matches come through as real
 * names. The other paths stay as built.
 */
#include "packages/PackageDiscovery.h"

#include "device/DeviceContext.h"
#include "fs/FileFinder.h"
#include "packages/UpdatePackages.h"

static_assert(kPackageNames.size() == kPackageCount);

CString PackageRoot(CStringView appDir) {
    return appDir.find(kAppFolderMark) != CStringView::npos ? CString(appDir) : CString(kCardRoot);
}

CString PackagePath(CStringView root, CStringView folder, CStringView prefix, CStringView name) {
    CString path(root);
    path += kPackageFolder;
    path += folder;
    path += u'\\';
    path += prefix;
    path += name;
    return path;
}

int32_t CUpdatePackages::FindPackages() {
    CString root = PackageRoot(m_strAppDir);
    m_astrPkgPath.clear();
    for (const char16_t* name : kPackageNames) {
        m_astrPkgPath.push_back(PackagePath(root, g_devCtx.strPkgFolder, g_devCtx.strPkgPrefix, name));
    }
    // The result is 1 as soon as one package is found, not a count of packages.
    int32_t found = 0;
    CFileFinder finder;
    for (size_t i = 0; i < kPackageCount; ++i) {
        if (!finder.FindFile(m_astrPkgPath[i].c_str())) {
            continue;
        }
        // A pattern that matches more than one entry names no package.
        if (finder.FindNextFile()) {
            continue;
        }
        m_abPkgFound[i] = TRUE;
        found = 1;
        m_astrPkgPath[i] = finder.GetFilePath();
    }
    return found;
}

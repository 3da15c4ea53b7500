/*
 * Walks the matches of a path pattern with one search handle and two find records. FindFile opens
 * the search and puts the first match in the next record; FindNextFile swaps the records, which
 * makes that match current, then fills the other from the handle. The name, attribute and time
 * getters read the current record, so they have nothing to report until FindNextFile has run once.
 */
#include "fs/FileFinder.h"

#include <utility>

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years start in March here, which puts the leap day last: January and February count as
    // months 10 and 11 of the year before.
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yoe = year - era * 400;
    int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 is year 1969, so era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468
    // = 0.
    return era * 146097 + doe - 719468;
}

} // namespace

BOOL FileTimeToCalendarTime(const FILETIME& fileTime, std::time_t& time) {
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&fileTime, &local) || !FileTimeToSystemTime(&local, &st)) {
        return FALSE;
    }
    if (st.wYear < 1900) {
        time = 0;
        return TRUE;
    }
    int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    time = static_cast<std::time_t>(days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond);
    return TRUE;
}

CFileFinder::~CFileFinder() {
    Close();
}

// Keeps m_strRoot, so GetFilePath still gives the directory after a failed search. The handle is
// reset to null, so a second call closes nothing twice.
void CFileFinder::Close() {
    m_pFoundInfo.reset();
    m_pNextInfo.reset();
    if (m_hContext != nullptr && m_hContext != INVALID_HANDLE_VALUE) {
        FindClose(m_hContext);
    }
    m_hContext = nullptr;
}

BOOL CFileFinder::FindFile(LPCWSTR pattern) {
    Close();
    CString strPattern;
    if (pattern != nullptr) {
        strPattern = pattern;
        size_t cut = strPattern.rfind(u'\\');
        if (cut == CString::npos) {
            m_strRoot.clear();
        } else if (cut == 0) {
            m_strRoot = u"\\";
        } else {
            m_strRoot = strPattern.substr(0, cut);
        }
    } else {
        m_strRoot = u"\\";
        strPattern = u"\\*.*";
    }
    m_pNextInfo = std::make_unique<WIN32_FIND_DATAW>();
    HANDLE h = FindFirstFileW(strPattern.c_str(), m_pNextInfo.get());
    if (h == INVALID_HANDLE_VALUE) {
        Close();
        return FALSE;
    }
    m_hContext = h;
    return TRUE;
}

BOOL CFileFinder::FindNextFile() {
    if (m_hContext == nullptr) {
        return FALSE;
    }
    if (!m_pFoundInfo) {
        m_pFoundInfo = std::make_unique<WIN32_FIND_DATAW>();
    }
    // Swaps even when the last fetch failed, so a walk must stop at the first FALSE, while the
    // last match is current.
    std::swap(m_pFoundInfo, m_pNextInfo);
    return FindNextFileW(m_hContext, m_pNextInfo.get());
}

CString CFileFinder::GetFileName() const {
    return m_pFoundInfo ? CString(m_pFoundInfo->cFileName) : CString();
}

CString CFileFinder::GetFilePath() const {
    CString path = m_strRoot;
    if (path.empty() || path.back() != u'\\') {
        path += u'\\';
    }
    return path + GetFileName();
}

BOOL CFileFinder::MatchesMask(DWORD mask) const {
    return m_pFoundInfo && (m_pFoundInfo->dwFileAttributes & mask) != 0;
}

BOOL CFileFinder::IsDots() const {
    // The attributes must equal the directory bit exactly: a ".." that is also hidden gives FALSE.
    if (!m_pFoundInfo || m_pFoundInfo->dwFileAttributes != FILE_ATTRIBUTE_DIRECTORY) {
        return FALSE;
    }
    CStringView name(m_pFoundInfo->cFileName);
    return name == u"." || name == u"..";
}

BOOL CFileFinder::GetCreationTime(FILETIME& time) const {
    if (!m_pFoundInfo) {
        return FALSE;
    }
    time = m_pFoundInfo->ftCreationTime;
    return TRUE;
}

BOOL CFileFinder::GetCreationTime(std::time_t& time) const {
    // Without a current match the conversion is skipped and the caller's time stays as it was.
    return m_pFoundInfo && FileTimeToCalendarTime(m_pFoundInfo->ftCreationTime, time);
}

BOOL CFileFinder::GetLastAccessTime(FILETIME& time) const {
    if (!m_pFoundInfo) {
        return FALSE;
    }
    time = m_pFoundInfo->ftLastAccessTime;
    return TRUE;
}

BOOL CFileFinder::GetLastAccessTime(std::time_t& time) const {
    return m_pFoundInfo && FileTimeToCalendarTime(m_pFoundInfo->ftLastAccessTime, time);
}

BOOL CFileFinder::GetLastWriteTime(FILETIME& time) const {
    if (!m_pFoundInfo) {
        return FALSE;
    }
    time = m_pFoundInfo->ftLastWriteTime;
    return TRUE;
}

BOOL CFileFinder::GetLastWriteTime(std::time_t& time) const {
    return m_pFoundInfo && FileTimeToCalendarTime(m_pFoundInfo->ftLastWriteTime, time);
}

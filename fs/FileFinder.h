// A search over the files that match a path pattern, one match at a time, with one match always
// fetched ahead: FindNextFile makes the fetched match current and tells whether a further one exists.
// A plain class: nothing here needs a window.
#pragma once

#include "platform/Files.h"

#include <ctime>
#include <memory>

class CFileFinder {
public:
    CFileFinder() = default;
    virtual ~CFileFinder();
    CFileFinder(const CFileFinder&) = delete;
    CFileFinder& operator=(const CFileFinder&) = delete;

    // Makes the match fetched ahead current; TRUE when a further match exists. The current match
    // is valid after the call either way, so the first match is read after one call.
    virtual BOOL FindNextFile();
    // Starts a search; no pattern lists the device root ("\*.*"). FALSE when nothing matches.
    virtual BOOL FindFile(LPCWSTR pattern = nullptr);
    // Times of the current match, as seconds since 1970 or as the stored FILETIME. FALSE when
    // there is no current match or its time cannot be converted.
    virtual BOOL GetCreationTime(std::time_t& time) const;
    virtual BOOL GetCreationTime(FILETIME& time) const;
    virtual BOOL GetLastAccessTime(FILETIME& time) const;
    virtual BOOL GetLastAccessTime(std::time_t& time) const;
    virtual BOOL GetLastWriteTime(std::time_t& time) const;
    virtual BOOL GetLastWriteTime(FILETIME& time) const;
    // TRUE when the current match has any of the attribute bits of `mask`.
    virtual BOOL MatchesMask(DWORD mask) const;
    // TRUE when the current match is the "." or ".." entry of a directory.
    virtual BOOL IsDots() const;

    void Close();
    CString GetFileName() const;
    // The pattern's directory, a backslash and the name of the current match.
    CString GetFilePath() const;

    CString m_strRoot;
    HANDLE m_hContext = nullptr;
    std::unique_ptr<WIN32_FIND_DATAW> m_pFoundInfo;
    std::unique_ptr<WIN32_FIND_DATAW> m_pNextInfo;
};

// A FILETIME as a calendar time in seconds since 1970, read as local time; a year before 1900 gives
// 0. FALSE when the time cannot be converted.
BOOL FileTimeToCalendarTime(const FILETIME& fileTime, std::time_t& time);

// How far long work has come, where a person may be watching: on a terminal one line redrawn in
// place, in a pipe or a log one line per tenth of the work, nothing when asked to be quiet.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qxpkg {

class Progress {
public:
    enum class Mode { Quiet, Terminal, Lines };

    // Terminal when `out` is one, else Lines; Quiet when `quiet`.
    static Mode ModeFor(std::FILE* out, bool quiet);

    // `what` begins each line: "qxpkg: comparing the trees".
    Progress(std::FILE* out, Mode mode, std::string what);
    ~Progress() { Finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `done` of `total` units; `detail` says it in the work's own terms ("900 of 2000 files").
    void Update(uint64_t done, uint64_t total, const std::string& detail);
    // Ends the terminal's line, so that what follows starts on a line of its own.
    void Finish();

private:
    std::FILE* m_out;
    Mode m_mode;
    std::string m_what;
    int m_shown = -1;    // the percent (terminal) or tenth (lines) shown last
    bool m_open = false; // a terminal line is drawn and not yet ended
};

} // namespace qxpkg

/*
 * Turns counts of work into a line rewritten in place or a log line per tenth. Update keeps the
 * last figure in m_shown, a percent or a tenth depending on the mode. The terminal branch sets
 * m_open, which tells Finish, also run by the destructor, that a newline is owed.
 */
#include "tools/qxpkg/Progress.h"

#include <unistd.h>

namespace qxpkg {

Progress::Mode Progress::ModeFor(std::FILE* out, bool quiet) {
    if (quiet) {
        return Mode::Quiet;
    }
    return ::isatty(::fileno(out)) == 1 ? Mode::Terminal : Mode::Lines;
}

Progress::Progress(std::FILE* out, Mode mode, std::string what)
    : m_out(out), m_mode(mode), m_what(std::move(what)) {}

void Progress::Update(uint64_t done, uint64_t total, const std::string& detail) {
    if (m_mode == Mode::Quiet || total == 0) {
        return;
    }
    // A count past the total is clamped: 7 of 5 shows 100.
    const int percent = static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
    if (m_mode == Mode::Terminal) {
        // Redrawn only when the figure changes, so a fast loop does not flood the terminal.
        if (percent != m_shown) {
            std::fprintf(m_out, "\r%s: %3d %% (%s)\033[K", m_what.c_str(), percent, detail.c_str());
            std::fflush(m_out);
            m_shown = percent;
            m_open = true;
        }
        return;
    }
    const int tenth = percent / 10;
    // With 3 steps the first gives 33 %, so tenth 3 prints 30 % and tenths 1 and 2 get no line.
    // Tenth 0 is recorded but not printed.
    if (tenth > m_shown && tenth > 0) {
        std::fprintf(m_out, "%s: %d %% (%s)\n", m_what.c_str(), tenth * 10, detail.c_str());
        std::fflush(m_out);
    }
    m_shown = std::max(m_shown, tenth);
}

void Progress::Finish() {
    if (m_open) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
        m_open = false;
    }
}

} // namespace qxpkg

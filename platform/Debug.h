// The kernel debug channel (NKDbgPrintfW): one line sink per boot, stamped with the clock's time.
// Tests read the lines back; a run writes them to stderr or a log file.
#pragma once

#include "platform/Format.h"

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

class DebugSink {
public:
    struct Line {
        uint64_t time;       // clock time in ms when the line was ended
        std::u16string text; // without the line end
    };

    // Where finished lines are echoed besides the kept list; nullptr echoes nowhere.
    void SetEcho(std::FILE* out) { m_echo = out; }
    // Appends text; "\r\n" or "\n" ends a line. Text without a line end waits for the next write,
    // as on the device's debug channel.
    void Write(std::u16string_view text);
    // Ends a pending partial line.
    void Flush();

    const std::vector<Line>& Lines() const { return m_lines; }
    // The lines' texts only (partial line included), for tests.
    std::vector<std::u16string> Texts() const;
    void Clear();

private:
    void EndLine();

    std::FILE* m_echo = nullptr;
    std::u16string m_partial;
    std::vector<Line> m_lines;
};

} // namespace platform

void NKDbgPrintfList(std::u16string_view format, std::initializer_list<platform::FormatArg> args);

template <class... A> void NKDbgPrintfW(std::u16string_view format, const A&... args) {
    NKDbgPrintfList(format, {platform::FormatArg(args)...});
}

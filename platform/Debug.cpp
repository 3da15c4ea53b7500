/*
 * Cuts a character stream into lines: Write gathers text in m_partial until a line feed, then
 * EndLine moves it to the kept list with a timestamp and echoes it as UTF-8. NKDbgPrintfList
 * formats its arguments and writes the result, or drops the message when no session exists.
 */
#include "platform/Debug.h"

#include "platform/Session.h"
#include "platform/Text.h"

namespace platform {

void DebugSink::Write(std::u16string_view text) {
    for (char16_t c : text) {
        // Carriage returns are dropped wherever they stand.
        if (c == u'\r') {
            continue;
        }
        if (c == u'\n') {
            EndLine();
        } else {
            m_partial += c;
        }
    }
}

void DebugSink::Flush() {
    if (!m_partial.empty()) {
        EndLine();
    }
}

std::vector<std::u16string> DebugSink::Texts() const {
    std::vector<std::u16string> out;
    for (const Line& l : m_lines) {
        out.push_back(l.text);
    }
    if (!m_partial.empty()) {
        out.push_back(m_partial);
    }
    return out;
}

void DebugSink::Clear() {
    m_lines.clear();
    m_partial.clear();
}

void DebugSink::EndLine() {
    // Without a session the time is 0. A time of 12345 prints as 12.345.
    uint64_t t = Session::Exists() ? Session::Current().GetClock().Now() : 0;
    m_lines.push_back({t, m_partial});
    if (m_echo != nullptr) {
        std::fprintf(m_echo, "[%8llu.%03llu] %s\n", static_cast<unsigned long long>(t / 1000),
                     static_cast<unsigned long long>(t % 1000), WideToUtf8(m_partial).c_str());
        std::fflush(m_echo);
    }
    m_partial.clear();
}

} // namespace platform

void NKDbgPrintfList(std::u16string_view format, std::initializer_list<platform::FormatArg> args) {
    if (platform::Session::Exists()) {
        platform::Session::Current().Debug().Write(platform::FormatList(format, args));
    }
}

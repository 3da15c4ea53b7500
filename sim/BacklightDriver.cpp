/*
 * Answers the two backlight commands by exchanging the stored value for the 4-byte little-endian
 * input word. Unknown codes and short buffers are reported through Fault, while a simulated
 * hardware failure just returns FALSE.
 */
#include "sim/BacklightDriver.h"

#include "platform/LittleEndian.h"

#include <string>

namespace sim {

BOOL BacklightDriver::Handle(DWORD code, std::span<const BYTE> in, std::span<BYTE> out,
                             DWORD* bytesReturned) {
    if (code != kBklSetLevel && code != kBklKeep) {
        Fault("unknown control code " + std::to_string(code));
        return FALSE;
    }
    if (in.size() < 4 || out.size() < 4) {
        Fault("backlight command with " + std::to_string(in.size()) + " input and " +
              std::to_string(out.size()) + " output bytes, expected 4 and 4");
        return FALSE;
    }
    if (m_failCommands) {
        return FALSE;
    }
    DWORD& target = code == kBklSetLevel ? m_level : m_keep;
    // Saved before the write because the answer is the replaced value: a first command setting
    // level 80 answers 50.
    DWORD previous = target;
    target = platform::ReadLe32(in, 0);
    if (code == kBklKeep) {
        ++m_keepCommands;
    }
    return AnswerWord(out, bytesReturned, previous) ? TRUE : FALSE;
}

} // namespace sim

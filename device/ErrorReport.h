// Error lines on the kernel debug channel: a line "ERROR: <source> line <n>: " naming where the
// failed check is, followed by the message.
#pragma once

#include <cstdint>
#include <string_view>

// `source` names the source file as the line shows it; the line is that of the call. (The call's
// line comes from __builtin_LINE, which every compiler of the project has; clang 14 cannot build
// std::source_location with the host's C++ library.)
void ReportError(std::u16string_view source, std::u16string_view message, uint32_t line = __builtin_LINE());

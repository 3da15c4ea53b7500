// Error lines on the kernel debug channel: a line "ERROR: <source> line <n>: " naming where the
// failed check is, followed by the message.
#pragma once

#include <source_location>
#include <string_view>

// `source` names the source file as the line shows it; the line is that of the call.
void ReportError(std::u16string_view source, std::u16string_view message,
                 std::source_location where = std::source_location::current());

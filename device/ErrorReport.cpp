#include "device/ErrorReport.h"

#include "platform/Debug.h"

void ReportError(std::u16string_view source, std::u16string_view message, std::source_location where) {
    NKDbgPrintfW(u"ERROR: %s line %d: ", source, static_cast<uint32_t>(where.line()));
    NKDbgPrintfW(u"%s", message);
}

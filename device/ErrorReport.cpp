/*
 * Prints the place first and the message second, adding no line end.
 */
#include "device/ErrorReport.h"

#include "platform/Debug.h"

void ReportError(std::u16string_view source, std::u16string_view message, uint32_t line) {
    NKDbgPrintfW(u"ERROR: %s line %d: ", source, line);
    NKDbgPrintfW(u"%s", message);
}

#include "ui/EventLog.h"

#include "platform/Debug.h"

CString EventText(BYTE) {
    return CString();
}

void ReportEvent(BYTE code) {
    // One line per event, so that every report stands on its own line of the debug channel.
    NKDbgPrintfW(u"LOG: %s\r\n", EventText(code));
}

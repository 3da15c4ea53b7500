// Window, dialog and control style bits.
#pragma once

#include "platform/Types.h"

// These masks combine with OR into two separate words, style and extended style, so equal values
// such as WS_CHILD and WS_EX_NODRAG do not clash.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
// Contains the WS_BORDER bit, so a caption test must compare against the whole mask.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_NODRAG = 0x40000000;
constexpr DWORD BS_PUSHBUTTON = 0x00000000;
constexpr DWORD SS_LEFT = 0x00000000;
constexpr DWORD DS_MODALFRAME = 0x00000080;
constexpr DWORD DS_SETFONT = 0x00000040;
constexpr DWORD DS_CENTER = 0x00000800;

// Basic types and constants of the device's operating system, as the device code sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using COLORREF = uint32_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Kernel objects (files, devices, events, mutexes, searches) are handles into the kernel's table.
struct KernelHandle;
using HANDLE = KernelHandle*;
// A constant rather than a constexpr, because a reinterpret_cast is not allowed in a constant
// expression.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Wide strings are UTF-16 everywhere on the device.
using CString = std::u16string;
using CStringView = std::u16string_view;

// Counts the terminating NUL, so a path has at most 259 characters.
constexpr size_t MAX_PATH = 260;

// Half-open: `right` and `bottom` lie just outside. From 3 to 30 is 27 wide, and x = 30 is not
// contained. Rectangles that only touch share no pixel, and one with its sides swapped counts as
// empty although its width is then negative.
struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    bool IsEmpty() const { return left >= right || top >= bottom; }
    bool Contains(LONG x, LONG y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const RECT&) const = default;
};

struct POINT {
    LONG x = 0;
    LONG y = 0;
};

struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
};

// The two halves of one 64-bit count of 100-nanosecond steps; the high half has to be shifted left
// by 32 before they are joined.
struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

// Red goes into the lowest byte and blue into the third, the reverse of the usual web order:
// RGB(255, 100, 100) is 0x006464FF. The top byte stays zero.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) {
    return static_cast<BYTE>(c & 0xFF);
}
constexpr BYTE GetGValue(COLORREF c) {
    return static_cast<BYTE>((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c) {
    return static_cast<BYTE>((c >> 16) & 0xFF);
}

// Error codes that GetLastError reports.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_DEVICE_NOT_AVAILABLE = 4319;

// Text conversion: Shift-JIS (code page 932) of the package records, UTF-8 of the host, UTF-16 of the device.
#pragma once

#include "platform/Types.h"

#include <span>
#include <string>
#include <string_view>

namespace platform {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_932 = 932;
constexpr UINT CP_UTF8 = 65001;

std::u16string Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::u16string_view s);

// Code page 932 text up to its first NUL (or the whole span), converted to UTF-16. Bytes that do
// not form a Shift-JIS character come out as U+30FB, so a damaged record never stops a reader.
std::u16string Cp932ToWide(std::span<const BYTE> bytes);
// UTF-16 to code page 932; characters that code page cannot hold become '?'.
std::string WideToCp932(std::u16string_view s);

// Case-insensitive comparison of wide text as the device's file system and registry do it
// (ASCII and the Latin-1 and full-width Latin letters fold; other characters compare as they are).
char16_t FoldCase(char16_t c);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

} // namespace platform

// The Win32 conversion calls as the device code uses them. Code pages 0, 1 and 932 are Shift-JIS
// on this device; 65001 is UTF-8. Results follow the Win32 rules: the count of units written (or
// needed, with a zero-sized destination), 0 on failure.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, WCHAR* dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefault);

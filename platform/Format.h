// printf-style formatting into wide strings, type-checked at the call: the format strings of the
// device code ("%c.%c%c", "%04X", "%s line %d") keep their meaning.
#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

struct FormatArg {
    enum class Kind { Signed, Unsigned, WideText, NarrowText, Double } kind;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    std::u16string_view w;
    std::string_view n;

    template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T> FormatArg(T v) {
        if constexpr (std::is_enum_v<T>) {
            kind = Kind::Signed;
            i = static_cast<int64_t>(v);
        } else if constexpr (std::is_signed_v<T>) {
            kind = Kind::Signed;
            i = v;
        } else {
            kind = Kind::Unsigned;
            u = v;
        }
    }
    FormatArg(double v) : kind(Kind::Double), d(v) {}
    FormatArg(const char16_t* s)
        : kind(Kind::WideText), w(s ? std::u16string_view(s) : std::u16string_view()) {}
    FormatArg(std::u16string_view s) : kind(Kind::WideText), w(s) {}
    FormatArg(const std::u16string& s) : kind(Kind::WideText), w(s) {}
    FormatArg(const char* s) : kind(Kind::NarrowText), n(s ? std::string_view(s) : std::string_view()) {}
    FormatArg(std::string_view s) : kind(Kind::NarrowText), n(s) {}
    FormatArg(const std::string& s) : kind(Kind::NarrowText), n(s) {}
};

// Supports %d %i %u %x %X %c %s %%, with flags '-', '0', width and precision (e.g. "%04X", "%01d").
// %c takes a number as one character; %s takes wide or narrow text. A missing argument prints nothing.
std::u16string FormatList(std::u16string_view format, std::initializer_list<FormatArg> args);

template <class... A> std::u16string Format(std::u16string_view format, const A&... args) {
    return FormatList(format, {FormatArg(args)...});
}

} // namespace platform

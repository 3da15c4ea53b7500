/*
 * Expands a printf-style format into UTF-16 text. FormatList walks the format once, copying plain
 * characters and parsing each specification in the order flags, width, precision, length letters,
 * conversion. Digits turns integers into text, and Pad appends each converted body at its field
 * width. Arguments are taken strictly left to right, and each carries its own kind, so a
 * mismatched conversion reads another field of the FormatArg instead of misreading memory.
 */
#include "platform/Format.h"

#include <cstdio>

namespace platform {

namespace {

// A body longer than `width` is appended whole. Left alignment pads with spaces whatever `fill`
// is, since zeros after a number would change its value.
void Pad(std::u16string& out, const std::u16string& body, int width, bool left, char16_t fill) {
    int n = static_cast<int>(body.size());
    if (!left && n < width) {
        out.append(static_cast<size_t>(width - n), fill);
    }
    out += body;
    if (left && n < width) {
        out.append(static_cast<size_t>(width - n), u' ');
    }
}

std::u16string Digits(uint64_t v, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string s;
    // Remainders come lowest digit first, hence the insertion at the front: 26 in base 16 gives
    // 'a', then "1a". The do-while makes 0 print as "0".
    do {
        s.insert(s.begin(), static_cast<char16_t>(set[v % base]));
        v /= base;
    } while (v != 0);
    return s;
}

} // namespace

std::u16string FormatList(std::u16string_view format, std::initializer_list<FormatArg> args) {
    std::u16string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        char16_t c = format[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        if (++i >= format.size()) {
            break;
        }
        bool left = false;
        char16_t fill = u' ';
        // Zeros here are flags, so the width starts at the first other digit: "%04X" gives fill
        // '0' and width 4.
        for (; i < format.size() && (format[i] == u'-' || format[i] == u'0'); ++i) {
            if (format[i] == u'-') {
                left = true;
            } else {
                fill = u'0';
            }
        }
        int width = 0;
        for (; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i) {
            width = width * 10 + (format[i] - u'0');
        }
        int precision = -1;
        if (i < format.size() && format[i] == u'.') {
            precision = 0;
            for (++i; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i) {
                precision = precision * 10 + (format[i] - u'0');
            }
        }
        // Length letters are skipped because the argument already knows its size.
        while (i < format.size() && (format[i] == u'l' || format[i] == u'h')) {
            ++i;
        }
        if (i >= format.size()) {
            break;
        }
        char16_t conv = format[i];
        // Tested before an argument is taken, so "%%" uses none up.
        if (conv == u'%') {
            out += u'%';
            continue;
        }
        if (next == args.end()) {
            continue;
        }
        const FormatArg& a = *next++;
        std::u16string body;
        switch (conv) {
        case u'd':
        case u'i': {
            int64_t v = a.kind == FormatArg::Kind::Signed ? a.i : static_cast<int64_t>(a.u);
            if (a.kind == FormatArg::Kind::Double) {
                v = static_cast<int64_t>(a.d);
            }
            bool neg = v < 0;
            // Adding 1 before negating keeps the lowest int64_t from overflowing.
            body = Digits(neg ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v), 10, false);
            if (neg) {
                // The sign must precede the zeros: -42 with "%05d" writes "-", then "42" padded to
                // 4, giving "-0042". The `continue` skips the common Pad below.
                if (fill == u'0' && !left) {
                    Pad(out, u"-", 0, false, u' ');
                    Pad(out, body, width - 1, false, fill);
                    continue;
                }
                body.insert(body.begin(), u'-');
            }
            break;
        }
        case u'u':
        case u'x':
        case u'X': {
            // A signed argument is cut to 32 bits, so int -1 prints as FFFFFFFF with %X.
            uint64_t v = a.kind == FormatArg::Kind::Unsigned ? a.u : static_cast<uint32_t>(a.i);
            body = Digits(v, conv == u'u' ? 10 : 16, conv == u'X');
            break;
        }
        case u'c':
            body = std::u16string(1, static_cast<char16_t>(a.kind == FormatArg::Kind::Unsigned ? a.u : a.i));
            fill = u' ';
            break;
        case u's':
            if (a.kind == FormatArg::Kind::WideText) {
                body = std::u16string(a.w);
            } else if (a.kind == FormatArg::Kind::NarrowText) {
                body.assign(a.n.begin(), a.n.end());
            }
            // Precision caps the text before padding: "%5.2s" of "abc" gives three spaces and
            // "ab".
            if (precision >= 0 && body.size() > static_cast<size_t>(precision)) {
                body.resize(static_cast<size_t>(precision));
            }
            fill = u' ';
            break;
        case u'f': {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision,
                          a.kind == FormatArg::Kind::Double ? a.d : static_cast<double>(a.i));
            body.assign(buf, buf + std::char_traits<char>::length(buf));
            break;
        }
        default:
            break;
        }
        Pad(out, body, width, left, fill);
    }
    return out;
}

} // namespace platform

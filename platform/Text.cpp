/*
 * Converts text between UTF-16 and either UTF-8 or code page 932, and compares names without
 * regard to case. The conversions put UTF-16 into little-endian bytes, run them through Convert
 * and its per-thread iconv descriptors, and replace what cannot be converted instead of failing.
 * Pure ASCII skips iconv in three of the four directions. MultiByteToWideChar and
 * WideCharToMultiByte sit on top and add the length, buffer and NUL rules of the Win32 calls.
 */
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <vector>

namespace platform {

namespace {

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Opening a converter loads its tables, which costs far more than converting a path or a record's
// text, so each thread keeps one converter per direction and resets its state before each use.
iconv_t Converter(const char* to, const char* from) {
    struct Entry {
        // Only the pointers are kept, so the names must live as long as the thread; the callers
        // pass string literals.
        const char* to;
        const char* from;
        std::unique_ptr<void, IconvCloser> cd;
    };
    thread_local std::vector<Entry> open;
    for (Entry& e : open) {
        if (std::strcmp(e.to, to) == 0 && std::strcmp(e.from, from) == 0) {
            // A call without input returns the descriptor to its initial state, so nothing left
            // from an earlier conversion affects this one.
            iconv(static_cast<iconv_t>(e.cd.get()), nullptr, nullptr, nullptr, nullptr);
            return static_cast<iconv_t>(e.cd.get());
        }
    }
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // A failure is not remembered, so the next call tries to open the converter again.
        return cd;
    }
    open.push_back(Entry{to, from, std::unique_ptr<void, IconvCloser>(cd)});
    return cd;
}

// Converts with iconv, replacing each unconvertible input unit by `replacement` (in the target
// encoding) and skipping `skip` input bytes for it.
std::string Convert(const char* to, const char* from, const char* in, size_t inLen,
                    std::string_view replacement, size_t skip) {
    iconv_t cd = Converter(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return {};
    }
    std::string out;
    std::vector<char> buf(4096);
    // The iconv interface wants a non-const pointer, but it only moves the pointer and does not
    // write to the input.
    char* src = const_cast<char*>(in);
    size_t left = inLen;
    while (left > 0) {
        char* dst = buf.data();
        size_t room = buf.size();
        size_t r = iconv(cd, &src, &left, &dst, &room);
        // The output is kept before the result is examined, because iconv may have converted a
        // good part of the input before it stopped.
        out.append(buf.data(), static_cast<size_t>(dst - buf.data()));
        if (r == static_cast<size_t>(-1)) {
            // Only the buffer was full: src and left already point past what was converted, so the
            // next round continues there.
            if (errno == E2BIG) {
                continue;
            }
            // EILSEQ or EINVAL (a cut character at the end): replace and go on.
            out.append(replacement);
            // The skip must be at least 1 for the loop to advance, and is capped so that a cut
            // unit at the end cannot take left below zero. In UTF-8 input a final E3 81 stops
            // twice, once for each byte, and gives two replacements.
            size_t n = std::min(skip, left);
            src += n;
            left -= n;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

// The low byte goes first whatever the host's byte order, to match the UTF-16LE named in the
// conversions: U+3042 becomes 42 30.
std::string WideBytes(std::u16string_view s) {
    std::string b(s.size() * 2, '\0');
    for (size_t i = 0; i < s.size(); ++i) {
        b[2 * i] = static_cast<char>(s[i] & 0xFF);
        b[2 * i + 1] = static_cast<char>(s[i] >> 8);
    }
    return b;
}

std::u16string FromWideBytes(const std::string& b) {
    std::u16string s(b.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i) {
        // Without the unsigned casts a byte of 0x80 or more could be sign-extended and spoil the
        // other half of the unit. An odd last byte is dropped by the halved size.
        s[i] = static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) |
                                     (static_cast<unsigned char>(b[2 * i + 1]) << 8));
    }
    return s;
}

} // namespace

std::u16string Utf8ToWide(std::string_view s) {
    // Paths are nearly always plain ASCII, which both forms spell alike.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::u16string(s.begin(), s.end());
    }
    // The replacement is U+FFFD with its low byte first, and one input byte is skipped for each.
    return FromWideBytes(Convert("UTF-16LE", "UTF-8", s.data(), s.size(), std::string("\xFD\xFF", 2), 1));
}

std::string WideToUtf8(std::u16string_view s) {
    if (std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; })) {
        return std::string(s.begin(), s.end());
    }
    std::string b = WideBytes(s);
    return Convert("UTF-8", "UTF-16LE", b.data(), b.size(), "?", 2);
}

// Reads up to the first NUL or the end of the span, so it suits fixed-size fields with padding.
// Text after a NUL is ignored.
std::u16string Cp932ToWide(std::span<const BYTE> bytes) {
    size_t n = 0;
    bool ascii = true;
    while (n < bytes.size() && bytes[n] != 0) {
        ascii = ascii && bytes[n] < 0x80;
        ++n;
    }
    // Code page 932 keeps the ASCII bytes as they are: most texts of the packages need no converter.
    if (ascii) {
        return std::u16string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Bytes that cannot be converted become U+30FB, again with the low byte first.
    return FromWideBytes(Convert("UTF-16LE", "CP932", reinterpret_cast<const char*>(bytes.data()), n,
                                 std::string("\xFB\x30", 2), 1));
}

std::string WideToCp932(std::u16string_view s) {
    std::string b = WideBytes(s);
    return Convert("CP932", "UTF-16LE", b.data(), b.size(), "?", 2);
}

// Folds to upper case within ASCII, Latin-1 and the full-width letters, where the two cases lie
// 0x20 apart. 0xF7 is left out because it is the division sign, which would become the
// multiplication sign 0xD7. Letters of other alphabets stay as they are and so match only exactly.
char16_t FoldCase(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c >= 0xFF41 && c <= 0xFF5A) { // full-width a..z
        return static_cast<char16_t>(c - 0x20);
    }
    return c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    // Folding maps one unit to one unit, so texts of different length can never be equal.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace platform

namespace {

bool IsShiftJis(UINT cp) {
    return cp == platform::CP_ACP || cp == platform::CP_OEMCP || cp == platform::CP_932;
}

} // namespace

// Returns the number of units written, or the number needed when dstLen is 0, and 0 on failure. A
// negative srcLen takes the terminator along: "AB" with -1 gives 3. With an explicit length no
// terminator is added.
int MultiByteToWideChar(UINT codePage, DWORD, const char* src, int srcLen, WCHAR* dst, int dstLen) {
    if (src == nullptr || dstLen < 0) {
        return 0;
    }
    size_t n = srcLen < 0 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
    std::u16string w;
    if (codePage == platform::CP_UTF8) {
        w = platform::Utf8ToWide(std::string_view(src, n));
    } else if (IsShiftJis(codePage)) {
        // Convert piecewise around NULs, which the converter above treats as an end.
        size_t start = 0;
        // The loop runs to n inclusive so that the last piece is converted too, and tests i == n
        // first so that src[n] is not read. "A", NUL, "B" with a length of 3 gives the pieces "A"
        // and "B" with the NUL put back between them.
        for (size_t i = 0; i <= n; ++i) {
            if (i == n || src[i] == '\0') {
                w += platform::Cp932ToWide(
                    std::span<const BYTE>(reinterpret_cast<const BYTE*>(src + start), i - start));
                if (i < n) {
                    w += u'\0';
                }
                start = i + 1;
            }
        }
    } else {
        return 0;
    }
    if (dstLen == 0) {
        return static_cast<int>(w.size());
    }
    // A buffer that is too small is left untouched, with no partial text in it.
    if (w.size() > static_cast<size_t>(dstLen)) {
        return 0;
    }
    std::copy(w.begin(), w.end(), dst);
    return static_cast<int>(w.size());
}

// Mirrors the call above, but lengths in the result are bytes: in code page 932 "A" and U+3042
// with their terminator need 1 + 2 + 1 = 4.
int WideCharToMultiByte(UINT codePage, DWORD, const WCHAR* src, int srcLen, char* dst, int dstLen,
                        const char*, BOOL* usedDefault) {
    if (src == nullptr || dstLen < 0) {
        return 0;
    }
    size_t n = srcLen < 0 ? std::char_traits<char16_t>::length(src) + 1 : static_cast<size_t>(srcLen);
    std::u16string_view in(src, n);
    std::string out;
    if (codePage == platform::CP_UTF8) {
        out = platform::WideToUtf8(in);
    } else if (IsShiftJis(codePage)) {
        size_t start = 0;
        for (size_t i = 0; i <= n; ++i) {
            // Each piece is converted without its NUL, which is then added back as a single byte.
            if (i == n || in[i] == u'\0') {
                out += platform::WideToCp932(in.substr(start, i - start));
                if (i < n) {
                    out += '\0';
                }
                start = i + 1;
            }
        }
    } else {
        return 0;
    }
    if (usedDefault != nullptr) {
        *usedDefault = FALSE;
    }
    if (dstLen == 0) {
        return static_cast<int>(out.size());
    }
    if (out.size() > static_cast<size_t>(dstLen)) {
        return 0;
    }
    std::memcpy(dst, out.data(), out.size());
    return static_cast<int>(out.size());
}

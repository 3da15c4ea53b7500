// The registry's text file. One section per key, one line per value:
//
//   ; qxupdate registry 1
//   [Software\Qx\Update]
//   "Version"=sz:"1.2.3"
//   "Count"=dword:0000000a
//   "Blob"=hex(3):01,02,ff
//
// Key paths, names and texts are UTF-8; the characters " % [ ], control characters and lone
// surrogates are written as %XXXX (the UTF-16 unit in hex). sz: is used for REG_SZ data that is
// exactly one terminated text, dword: for 4-byte REG_DWORD data; all other data is hex(type):.
// Every key has its section, so empty keys survive; "[]" holds values of HKEY_LOCAL_MACHINE itself.
#include "platform/Registry.h"

#include "platform/Text.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace platform {

namespace {

constexpr std::string_view kHeader = "; qxupdate registry 1";

// Expects a code point up to 0x10FFFF that is no surrogate; Escape sees to both. Each byte after
// the first carries six bits: U+30A2 becomes E3 82 A2.
void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Escaping control characters keeps every value on one line, and escaping quotes lets Parse end a
// name at the next plain quote. '%' is escaped because it starts an escape: `100%` becomes
// `100%0025`.
std::string Escape(std::u16string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        // A valid pair becomes one four-byte character. A half without its partner has no UTF-8
        // form, so it falls to the %XXXX branch and survives a round trip.
        if (IsHigh(c) && i + 1 < s.size() && IsLow(s[i + 1])) {
            PutUtf8(out, 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (c < 0x20 || c == 0x7F || c == u'"' || c == u'%' || c == u'[' || c == u']' || IsHigh(c) ||
                   IsLow(c)) {
            out += '%';
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += hex[(c >> shift) & 0xF];
            }
        } else {
            PutUtf8(out, c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// `n` hex digits at the start of `s`.
std::optional<uint32_t> Hex(std::string_view s, size_t n) {
    if (s.size() < n) {
        return std::nullopt;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        int d = HexDigit(s[i]);
        if (d < 0) {
            return std::nullopt;
        }
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
}

// Strict UTF-8 with %XXXX escapes back to UTF-16.
std::optional<std::u16string> Unescape(std::string_view s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b == '%') {
            // `i + 1` is at most the size, so substr cannot throw; a '%' near the end gives a
            // short view that Hex refuses.
            std::optional<uint32_t> v = Hex(s.substr(i + 1), 4);
            if (!v) {
                return std::nullopt;
            }
            out += static_cast<char16_t>(*v);
            i += 5;
            continue;
        }
        // The lead byte gives the sequence length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
        // continuation byte in lead position gives 0 and is refused.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            return std::nullopt;
        }
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < len; ++k) {
            unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = cp << 6 | (c & 0x3F);
        }
        // Smallest code point for each length, indexed by `len`. It refuses overlong forms: C0 80
        // decodes to 0, below the 0x80 that two bytes must reach. Surrogates encoded as UTF-8 are
        // refused too; they are accepted only as %XXXX.
        static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten,
        // 0x200, give DE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

// REG_SZ data that is one text with exactly one terminator, at its end.
std::optional<std::u16string> SingleText(const Registry::Value& v) {
    if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2 != 0) {
        return std::nullopt;
    }
    std::u16string text;
    for (size_t i = 0; i < v.data.size(); i += 2) {
        // Units are assembled low byte first, whatever the host's byte order.
        text += static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
    }
    // The first NUL must be the last unit. With no NUL, find returns npos, which differs too;
    // "a\0b\0" fails because its first NUL is at 1, not 3. Such data is written as hex, so no byte
    // is lost.
    if (text.find(u'\0') != text.size() - 1) {
        return std::nullopt;
    }
    text.pop_back();
    return text;
}

// Picks the most readable form that still gives back the exact bytes. The type alone does not
// decide: a REG_DWORD of bytes 01 02 is written as hex(4):01,02.
std::string FormatValue(const Registry::Value& v) {
    static const char* hex = "0123456789abcdef";
    if (std::optional<std::u16string> text = SingleText(v)) {
        return "sz:\"" + Escape(*text) + "\"";
    }
    std::string out;
    if (v.type == REG_DWORD && v.data.size() == 4) {
        out = "dword:";
        // The data is little-endian and the text has the highest byte first, so 78 56 34 12 is
        // written as 12345678.
        for (int i = 3; i >= 0; --i) {
            out += hex[v.data[i] >> 4];
            out += hex[v.data[i] & 0xF];
        }
        return out;
    }
    out = "hex(" + std::to_string(v.type) + "):";
    for (size_t i = 0; i < v.data.size(); ++i) {
        out += i > 0 ? "," : "";
        out += hex[v.data[i] >> 4];
        out += hex[v.data[i] & 0xF];
    }
    return out;
}

// Inverse of FormatValue. Each form is checked to its last character, so trailing text is an error
// and not silently dropped.
std::optional<Registry::Value> ParseValue(std::string_view s) {
    Registry::Value v;
    // The minimum of 5 makes the opening and closing quotes two different characters; with `sz:"`
    // alone, one quote would pass for both.
    if (s.starts_with("sz:\"") && s.size() >= 5 && s.back() == '"') {
        std::string_view body = s.substr(4, s.size() - 5);
        std::optional<std::u16string> text = Unescape(body);
        if (!text || body.find('"') != std::string_view::npos) {
            return std::nullopt;
        }
        v.type = REG_SZ;
        // Puts back the terminator that SingleText took off, so an empty text gives two zero bytes
        // and not empty data.
        for (char16_t c : *text + u'\0') {
            v.data.push_back(static_cast<BYTE>(c & 0xFF));
            v.data.push_back(static_cast<BYTE>(c >> 8));
        }
        return v;
    }
    if (s.starts_with("dword:")) {
        // Six characters of prefix and eight digits make 14. The exact length matters because Hex
        // would not notice a ninth digit.
        std::optional<uint32_t> d = s.size() == 14 ? Hex(s.substr(6), 8) : std::nullopt;
        if (!d) {
            return std::nullopt;
        }
        v.type = REG_DWORD;
        v.data = {static_cast<BYTE>(*d), static_cast<BYTE>(*d >> 8), static_cast<BYTE>(*d >> 16),
                  static_cast<BYTE>(*d >> 24)};
        return v;
    }
    size_t close = s.find("):");
    // The digits start at index 4, so `close == 4` means there is no type and `close > 14` more
    // than ten digits. Ten are enough for 4294967295 and cannot overflow the 64-bit sum, so the
    // range check after the loop is reliable.
    if (!s.starts_with("hex(") || close == std::string_view::npos || close == 4 || close > 14) {
        return std::nullopt;
    }
    uint64_t type = 0;
    for (char c : s.substr(4, close - 4)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        type = type * 10 + static_cast<uint64_t>(c - '0');
    }
    if (type > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    v.type = static_cast<DWORD>(type);
    std::string_view bytes = s.substr(close + 2);
    size_t i = 0;
    while (i < bytes.size()) {
        std::optional<uint32_t> b = Hex(bytes.substr(i), 2);
        if (!b) {
            return std::nullopt;
        }
        v.data.push_back(static_cast<BYTE>(*b));
        i += 2;
        // Steps over the comma and demands another byte after it. For "01," the index reaches the
        // size and the text is refused; for "0102" the third character is no comma.
        if (i < bytes.size() && (bytes[i] != ',' || ++i == bytes.size())) {
            return std::nullopt; // no comma between bytes, or one at the end
        }
    }
    return v;
}

// Gives spellings that differ only in case one common form, so a std::set can find a repeated
// section.
std::u16string Folded(std::u16string s) {
    for (char16_t& c : s) {
        c = FoldCase(c);
    }
    return s;
}

// "" (the root) or components without empty ones: no '\' at the ends, none doubled.
bool CanonicalKey(std::u16string_view k) {
    return k.empty() ||
           (k.front() != u'\\' && k.back() != u'\\' && k.find(u"\\\\") == std::u16string_view::npos);
}

// A linear search, because the maps are ordered by exact spelling and their own find would miss a
// name in another case. Returns end() when nothing matches.
template <class Map> auto FindKey(Map& map, std::u16string_view name) {
    return std::find_if(map.begin(), map.end(), [&](const auto& e) { return EqualNoCase(e.first, name); });
}

} // namespace

// The order comes from the sorted maps, so equal contents give equal text, whatever the order in
// which they were set.
std::string Registry::Serialize() const {
    std::string out(kHeader);
    out += '\n';
    for (const auto& [key, values] : m_keys) {
        out += "[" + Escape(key) + "]\n";
        for (const auto& [name, value] : values) {
            out += "\"" + Escape(name) + "\"=" + FormatValue(value) + "\n";
        }
    }
    return out;
}

// Replaces the whole content and does not write the file. The old keys go first, and every failure
// clears again, so a half-read registry is never left behind.
bool Registry::Parse(const std::string& text) {
    m_keys.clear();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return true; // an empty file is an empty registry
    }
    auto fail = [&] {
        m_keys.clear();
        return false;
    };
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || (line != kHeader && line != std::string(kHeader) + "\r")) {
        return fail();
    }
    // Needed besides m_keys, which also holds parents added on behalf of their subkeys. When [A\B]
    // comes before [A], "A" is already in m_keys but not listed, so its section is accepted.
    std::set<std::u16string> listed; // folded names of the sections seen
    // end() means that no section has begun, so a value line there is refused. Map iterators stay
    // valid when other keys are inserted.
    auto key = m_keys.end();
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string_view l(line);
        if (l.empty() || l[0] == ';') {
            continue;
        }
        if (l[0] == '[') {
            std::optional<std::u16string> name =
                l.size() >= 2 && l.back() == ']' ? Unescape(l.substr(1, l.size() - 2)) : std::nullopt;
            if (!name || !CanonicalKey(*name) || !listed.insert(Folded(*name)).second) {
                return fail();
            }
            // Visits each proper prefix: for "A\B\C" first "A", then "A\B". This keeps the rule
            // that a key's parents exist.
            for (size_t cut = name->find(u'\\'); cut != std::u16string::npos;
                 cut = name->find(u'\\', cut + 1)) {
                if (FindKey(m_keys, name->substr(0, cut)) == m_keys.end()) {
                    m_keys[name->substr(0, cut)]; // a parent without its own section
                }
            }
            key = FindKey(m_keys, *name);
            if (key == m_keys.end()) {
                key = m_keys.emplace(*name, std::map<std::u16string, Value>()).first;
            }
            continue;
        }
        // The search starts at 1 to pass the opening quote. Quotes inside a name are escaped, so
        // the next one closes it and must be followed by '='.
        size_t close = l.find('"', 1);
        if (l[0] != '"' || key == m_keys.end() || close == std::string_view::npos || close + 1 >= l.size() ||
            l[close + 1] != '=') {
            return fail();
        }
        std::optional<std::u16string> name = Unescape(l.substr(1, close - 1));
        std::optional<Value> value = ParseValue(l.substr(close + 2));
        // The lookup ignores case, so "v" and "V" in one section count as a duplicate and fail the
        // whole text instead of one replacing the other.
        if (!name || !value || FindKey(key->second, *name) != key->second.end()) {
            return fail();
        }
        key->second.emplace(std::move(*name), std::move(*value));
    }
    return true;
}

} // namespace platform

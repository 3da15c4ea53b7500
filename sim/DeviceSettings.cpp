/*
 * Turns the text of a device.ini into a DeviceSettings value, or into one error message that names
 * the offending line. Load reads the file and hands its text to Parse, which cuts it into lines,
 * strips comments and blanks, and gives each key and value to a LineParser that checks them and
 * writes into the settings being built. The first bad line ends the parse, and the half-filled
 * settings are dropped.
 */
#include "sim/DeviceSettings.h"

#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// The result is a view into `s`, so it is valid only as long as the caller's text. Blank-only
// input gives an empty view.
std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// A decimal or 0x-prefixed hexadecimal number within [0, max].
std::optional<uint64_t> ParseNumber(std::string_view s, uint64_t max) {
    int base = 10;
    // A bare "0x" stays decimal, stops at the 'x' and is refused below. The prefix is removed
    // because from_chars does not accept it.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // from_chars stops at the first character it cannot use, so `end` must have reached the end of
    // the text: "12ab" reads 12 and is refused here. For an unsigned type it takes no minus sign,
    // so "-1" fails, and a number beyond 64 bits fails through `ec`.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

// Keeps empty pieces, so "a,,b" becomes "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view s, char separator) {
    std::vector<std::string_view> out;
    while (true) {
        size_t cut = s.find(separator);
        out.push_back(Trim(s.substr(0, cut)));
        if (cut == std::string_view::npos) {
            return out;
        }
        s.remove_prefix(cut + 1);
    }
}

bool IsKnownDevice(std::u16string_view name) {
    return std::any_of(std::begin(kKnownDevices), std::end(kKnownDevices),
                       [&](std::u16string_view known) { return platform::EqualNoCase(known, name); });
}

// Gives the table's spelling, so "bat1:" is stored as "BAT1:". ParseAbsent checks IsKnownDevice
// first, so it does not reach the fallback at the end.
std::u16string CanonicalDevice(std::u16string_view name) {
    for (std::u16string_view known : kKnownDevices) {
        if (platform::EqualNoCase(known, name)) {
            return std::u16string(known);
        }
    }
    return std::u16string(name);
}

// Built anew for each line. It holds a reference to the settings and a view of the source name, so
// both must outlive it. A key given twice overwrites the earlier value, except battery_at, which
// adds an entry each time.
class LineParser {
public:
    LineParser(DeviceSettings& out, std::string_view source, size_t line)
        : m_out(out), m_source(source), m_line(line) {}

    // False with `error` set when the line is not a valid setting.
    bool Apply(std::string_view key, std::string_view value, std::string* error) {
        // Fail writes through this pointer, so it is set before any branch and must not be null;
        // Parse passes a string of its own when its caller gave none.
        m_error = error;
        if (key == "screen_width" || key == "screen_height") {
            auto n = ParseNumber(value, 4096);
            if (!n) {
                return Fail("expected a screen size from 0 to 4096, got '" + std::string(value) + "'");
            }
            (key == "screen_width" ? m_out.screenWidth : m_out.screenHeight) = static_cast<int>(*n);
            return true;
        }
        if (key == "ac_line") {
            auto n = ParseAcLine(value);
            if (!n) {
                return false;
            }
            m_out.acLine = *n;
            return true;
        }
        if (key == "battery_flag") {
            auto n = ParseByte(value, "battery flag");
            if (!n) {
                return false;
            }
            m_out.batteryFlag = *n;
            return true;
        }
        if (key == "battery_percent") {
            auto n = ParsePercent(value);
            if (!n) {
                return false;
            }
            m_out.batteryPercent = *n;
            return true;
        }
        if (key == "battery_low_word") {
            auto n = ParseNumber(value, 0xFFFFFFFF);
            if (!n) {
                return Fail("expected a 32-bit number, got '" + std::string(value) + "'");
            }
            m_out.batteryLowWord = static_cast<DWORD>(*n);
            return true;
        }
        if (key == "absent") {
            return ParseAbsent(value);
        }
        if (key == "mcu_fault") {
            return ParseMcuFault(value);
        }
        if (key == "orientation") {
            auto n = ParseNumber(value, 4);
            if (!n || *n == 3) {
                return Fail("expected an orientation of 0, 1, 2 or 4, got '" + std::string(value) + "'");
            }
            m_out.orientation = static_cast<DWORD>(*n);
            return true;
        }
        if (key == "module_path") {
            std::u16string path = platform::Utf8ToWide(value);
            // Checked after the conversion, so the limit counts UTF-16 units, not UTF-8 bytes.
            // Staying below MAX_PATH leaves room for a terminating null in a buffer of that size.
            if (path.empty() || path[0] != u'\\' || path.size() >= MAX_PATH) {
                return Fail("expected a device path starting with '\\', got '" + std::string(value) + "'");
            }
            m_out.modulePath = std::move(path);
            return true;
        }
        if (key == "battery_at") {
            return ParseBatteryAt(value);
        }
        return Fail("unknown key '" + std::string(key) + "'");
    }

private:
    bool Fail(const std::string& text) {
        *m_error = std::string(m_source) + " line " + std::to_string(m_line) + ": " + text;
        return false;
    }

    // Serves both the ac_line key and the ac= field of battery_at. Fail has already written the
    // message when this returns nullopt, so callers just return false.
    std::optional<BYTE> ParseAcLine(std::string_view value) {
        auto n = ParseNumber(value, 255);
        if (!n || (*n != 0 && *n != 1 && *n != 255)) {
            Fail("expected an AC line status of 0, 1 or 255, got '" + std::string(value) + "'");
            return std::nullopt;
        }
        return static_cast<BYTE>(*n);
    }

    std::optional<BYTE> ParseByte(std::string_view value, std::string_view what) {
        auto n = ParseNumber(value, 255);
        if (!n) {
            Fail("expected a " + std::string(what) + " from 0 to 255, got '" + std::string(value) + "'");
            return std::nullopt;
        }
        return static_cast<BYTE>(*n);
    }

    std::optional<BYTE> ParsePercent(std::string_view value) {
        auto n = ParseNumber(value, 255);
        // The byte range alone would let 101 to 254 through.
        if (!n || (*n > 100 && *n != 255)) {
            Fail("expected a battery percentage from 0 to 100 or 255, got '" + std::string(value) + "'");
            return std::nullopt;
        }
        return static_cast<BYTE>(*n);
    }

    bool ParseAbsent(std::string_view value) {
        m_out.absent.clear();
        // Split would turn an empty value into one empty name, which is no known device. Returning
        // here lets an empty "absent =" clear an earlier list.
        if (value.empty()) {
            return true;
        }
        for (std::string_view name : Split(value, ',')) {
            std::u16string device = platform::Utf8ToWide(name);
            if (!IsKnownDevice(device)) {
                return Fail("unknown device '" + std::string(name) +
                            "' (known: NDF1: I2C1: I2C2: PWR1: BKL1: BAT1: VMC1: BZR1: DSK6:)");
            }
            m_out.absent.push_back(CanonicalDevice(device));
        }
        return true;
    }

    bool ParseMcuFault(std::string_view value) {
        if (value == "none") {
            m_out.mcuFault = McuFault::None;
        } else if (value == "silent") {
            m_out.mcuFault = McuFault::Silent;
        } else if (value == "busy") {
            m_out.mcuFault = McuFault::Busy;
        } else if (value.starts_with("every:")) {
            // Skips the six characters of "every:", so "every:3" leaves "3". With zero refused,
            // EveryNth is stored together with an N of at least 1.
            auto n = ParseNumber(value.substr(6), 0xFFFFFFFF);
            if (!n || *n == 0) {
                return Fail("expected every:N with N at least 1, got '" + std::string(value) + "'");
            }
            m_out.mcuFault = McuFault::EveryNth;
            m_out.mcuFaultEvery = static_cast<uint32_t>(*n);
        } else {
            return Fail("expected none, silent, busy or every:N, got '" + std::string(value) + "'");
        }
        return true;
    }

    bool ParseBatteryAt(std::string_view value) {
        std::vector<std::string_view> words;
        // Runs of spaces give empty pieces, which are dropped so that words[0] is the time.
        for (std::string_view w : Split(value, ' ')) {
            if (!w.empty()) {
                words.push_back(w);
            }
        }
        if (words.empty()) {
            return Fail("expected 'battery_at = TIME [percent=P] [ac=A] [flag=F] [low=W]'");
        }
        BatteryChange change;
        auto time = ParseNumber(words[0], UINT64_MAX);
        if (!time) {
            return Fail("expected a clock time in ms, got '" + std::string(words[0]) + "'");
        }
        change.time = *time;
        for (size_t i = 1; i < words.size(); ++i) {
            size_t eq = words[i].find('=');
            std::string_view name = words[i].substr(0, eq);
            // A word without '=' is all name and gets an empty value, so "percent" alone fails as
            // a bad percentage.
            std::string_view v = eq == std::string_view::npos ? std::string_view() : words[i].substr(eq + 1);
            if (name == "percent") {
                // This tests whether the optional holds a value, not the value itself, so
                // percent=0 is accepted.
                if (!(change.percent = ParsePercent(v))) {
                    return false;
                }
            } else if (name == "ac") {
                if (!(change.acLine = ParseAcLine(v))) {
                    return false;
                }
            } else if (name == "flag") {
                if (!(change.flag = ParseByte(v, "battery flag"))) {
                    return false;
                }
            } else if (name == "low") {
                auto n = ParseNumber(v, 0xFFFFFFFF);
                if (!n) {
                    return Fail("expected low=W with a 32-bit number, got '" + std::string(words[i]) + "'");
                }
                change.lowWord = static_cast<DWORD>(*n);
            } else {
                return Fail("unknown battery field '" + std::string(words[i]) +
                            "' (percent=, ac=, flag=, low=)");
            }
        }
        // Fields that were not named stay empty, which keeps "not given" apart from a given 0.
        m_out.batteryChanges.push_back(change);
        return true;
    }

    DeviceSettings& m_out;
    std::string_view m_source;
    size_t m_line;
    std::string* m_error = nullptr;
};

} // namespace

bool DeviceSettings::IsAbsent(std::u16string_view device) const {
    return std::any_of(absent.begin(), absent.end(),
                       [&](const std::u16string& a) { return platform::EqualNoCase(a, device); });
}

std::optional<DeviceSettings> DeviceSettings::Parse(std::string_view text, std::string_view source,
                                                    std::string* error) {
    std::string ignored;
    std::string* err = error != nullptr ? error : &ignored;
    DeviceSettings out;
    size_t lineNo = 0;
    while (!text.empty()) {
        size_t cut = text.find('\n');
        std::string_view line = text.substr(0, cut);
        // Steps past the newline before the line is examined, so the `continue` below cannot stall
        // the loop.
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        // Counted before blank and comment lines are skipped, so the number matches the position
        // in the file.
        ++lineNo;
        // The comment is cut before trimming, so a '#' ends the line even inside a value. Trim
        // also removes the '\r' of a CRLF ending.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        // Splits at the first '=', so "battery_at = 5000 low=1" gives the value "5000 low=1" with
        // its inner '=' intact.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            *err = std::string(source) + " line " + std::to_string(lineNo) + ": expected 'key = value'";
            return std::nullopt;
        }
        LineParser parser(out, source, lineNo);
        if (!parser.Apply(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), err)) {
            return std::nullopt;
        }
    }
    // The sort is stable, so changes with the same time keep their order in the file.
    std::stable_sort(out.batteryChanges.begin(), out.batteryChanges.end(),
                     [](const BatteryChange& a, const BatteryChange& b) { return a.time < b.time; });
    return out;
}

std::optional<DeviceSettings> DeviceSettings::Load(const std::filesystem::path& deviceDir,
                                                   std::string* error) {
    std::filesystem::path file = deviceDir / "device.ini";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return DeviceSettings{};
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Streaming from rdbuf() does not alter the state of `in`, so this catches a file that exists
    // but did not open. An empty file sets the fail bit on `text` instead and goes on to parse as
    // the defaults.
    if (!in) {
        if (error != nullptr) {
            *error = file.string() + ": cannot be read";
        }
        return std::nullopt;
    }
    return Parse(text.str(), file.string(), error);
}

// Carries over just the screen size and the module path; battery, fault, orientation and absent
// devices have to be read from the settings themselves.
platform::BootConfig DeviceSettings::BootConfigFor(const std::filesystem::path& deviceDir) const {
    platform::BootConfig config;
    config.deviceDir = deviceDir;
    config.screenWidth = screenWidth;
    config.screenHeight = screenHeight;
    config.modulePath = modulePath;
    return config;
}

} // namespace sim

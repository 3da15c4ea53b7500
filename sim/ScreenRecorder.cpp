#include "sim/ScreenRecorder.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace sim {

ScreenRecorder::ScreenRecorder(platform::Screen& screen, std::filesystem::path outDir)
    : m_screen(screen), m_outDir(std::move(outDir)) {
    if (!m_outDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(m_outDir, ec);
        if (ec) {
            m_error = "cannot create " + m_outDir.string() + ": " + ec.message();
            m_outDir.clear();
        }
    }
}

ScreenRecorder::Digest ScreenRecorder::DigestOf(std::span<const uint8_t> rgb) {
    // Two independent multiply-rotate chains over the pixel bytes, eight at a time: two pictures
    // that differ give the same pair of chains with a chance too small to meet in any run. Four
    // pairs of chains take every fourth word, so that the multiplications of one word need not
    // wait for the last; at the end the other three pairs are folded into the first.
    std::array<Digest, 4> lanes;
    for (size_t k = 0; k < lanes.size(); ++k) {
        lanes[k] = Digest{0x243F6A8885A308D3ull + k, 0x13198A2E03707344ull + k};
    }
    auto mix = [](Digest& d, uint64_t w) {
        d.a = std::rotl((d.a ^ w) * 0x9E3779B97F4A7C15ull, 29);
        d.b = std::rotl((d.b + w) * 0xC2B2AE3D27D4EB4Full, 37) ^ w;
    };
    const size_t n = rgb.size();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (size_t k = 0; k < lanes.size(); ++k) {
            uint64_t w = 0;
            std::memcpy(&w, rgb.data() + i + 8 * k, 8);
            mix(lanes[k], w);
        }
    }
    Digest& d = lanes[0];
    for (; i + 8 <= n; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, rgb.data() + i, 8);
        mix(d, w);
    }
    uint64_t last = 0;
    if (i < n) {
        std::memcpy(&last, rgb.data() + i, n - i);
    }
    mix(d, last);
    for (size_t k = 1; k < lanes.size(); ++k) {
        mix(d, lanes[k].a);
        mix(d, lanes[k].b);
    }
    mix(d, n);
    return d;
}

bool ScreenRecorder::PictureChanged() {
    const uint64_t changes = m_screen.Changes();
    const auto [first, last] = m_screen.TakeChangedRows();
    if (m_hasDigest && changes == m_seenChanges) {
        return false;
    }
    m_seenChanges = changes;
    const auto height = static_cast<size_t>(m_screen.Height());
    const size_t rowBytes = 3 * static_cast<size_t>(m_screen.Width());
    std::span<const uint8_t> rgb = m_screen.Rgb();
    auto digestOfRow = [&](size_t y) { return DigestOf(rgb.subspan(y * rowBytes, rowBytes)); };
    // A new display mode changes every row (and a row's digest holds its length).
    if (!m_hasDigest || m_rowDigests.size() != height) {
        m_hasDigest = true;
        m_rowDigests.resize(height);
        for (size_t y = 0; y < height; ++y) {
            m_rowDigests[y] = digestOfRow(y);
        }
        return true;
    }
    // Pixels written and written back since the last frame leave their rows as they were.
    bool changed = false;
    for (auto y = static_cast<size_t>(first); y < static_cast<size_t>(last); ++y) {
        const Digest digest = digestOfRow(y);
        if (digest != m_rowDigests[y]) {
            m_rowDigests[y] = digest;
            changed = true;
        }
    }
    return changed;
}

void ScreenRecorder::Capture(uint64_t time, int progress) {
    const bool changed = PictureChanged();
    if (!m_frames.empty() && !changed && m_frames.back().screenBitmap == m_screen.shownBitmap) {
        return;
    }
    Frame f;
    f.time = time;
    f.screenBitmap = m_screen.shownBitmap;
    f.progress = progress;
    if (m_keepPixels) {
        f.pixels = m_screen.Pixels();
    }
    if (!m_outDir.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "screen-%04zu-%06llums-%d.png", m_frames.size() + 1,
                      static_cast<unsigned long long>(time), f.screenBitmap);
        f.file = m_outDir / name;
        std::string error;
        if (!platform::WritePng(m_screen, f.file, &error) && m_error.empty()) {
            m_error = error;
        }
    }
    m_frames.push_back(std::move(f));
}

std::vector<int> ScreenRecorder::ScreensShown() const {
    std::vector<int> ids;
    for (const Frame& f : m_frames) {
        if (f.screenBitmap != 0 && (ids.empty() || ids.back() != f.screenBitmap)) {
            ids.push_back(f.screenBitmap);
        }
    }
    return ids;
}

bool ScreenRecorder::WriteFinal(std::string* error) {
    if (m_outDir.empty()) {
        return true;
    }
    return platform::WritePng(m_screen, m_outDir / "final.png", error);
}

} // namespace sim

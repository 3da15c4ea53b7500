#include "sim/ScreenRecorder.h"

#include <cstdio>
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

void ScreenRecorder::Capture(uint64_t time, int progress) {
    const std::vector<COLORREF>& pixels = m_screen.Pixels();
    if (!m_frames.empty() && m_lastPixels == pixels && m_frames.back().screenBitmap == m_screen.shownBitmap) {
        return;
    }
    Frame f;
    f.time = time;
    f.screenBitmap = m_screen.shownBitmap;
    f.progress = progress;
    m_lastPixels = pixels;
    if (m_keepPixels) {
        f.pixels = pixels;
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

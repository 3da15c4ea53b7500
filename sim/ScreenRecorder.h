// Keeps every screen the device showed: after each dispatched message the framebuffer is compared
// with the last frame kept, and a changed one is kept with its clock time and the screen bitmap on
// show; written as numbered PNG files when an output folder is given. Only the last frame's pixels
// are held (to compare the next one with), unless every frame's are asked for: a full update shows
// hundreds of frames, each a whole screen of pixels.
#pragma once

#include "platform/Gdi.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sim {

struct Frame {
    uint64_t time = 0;
    int screenBitmap = 0;         // the full-screen bitmap on show, 0 for none
    int progress = -1;            // the progress bar's value as the screen shows it, -1 when no bar shows
    std::vector<COLORREF> pixels; // only while the recorder keeps every frame's pixels
    std::filesystem::path file;   // the PNG written, if any
};

class ScreenRecorder {
public:
    ScreenRecorder(platform::Screen& screen, std::filesystem::path outDir);

    // Compares the screen with the last frame kept and keeps it when it changed; `progress` is the
    // bar's value on the screen (-1: none shows).
    void Capture(uint64_t time, int progress = -1);
    // Every frame kept from now on keeps its pixels too (tests that look at earlier frames).
    void KeepPixels(bool keep) { m_keepPixels = keep; }
    // The pixels of the last frame kept (empty before the first).
    const std::vector<COLORREF>& LastPixels() const { return m_lastPixels; }
    const std::vector<Frame>& Frames() const { return m_frames; }
    // The bitmap ids of the screens shown, in order, each once per change of bitmap.
    std::vector<int> ScreensShown() const;
    const Frame* Last() const { return m_frames.empty() ? nullptr : &m_frames.back(); }
    // Writes the last frame again as "final.png" in the output folder (when one was given).
    bool WriteFinal(std::string* error);
    const std::string& Error() const { return m_error; }

private:
    platform::Screen& m_screen;
    std::filesystem::path m_outDir;
    std::vector<Frame> m_frames;
    std::vector<COLORREF> m_lastPixels;
    bool m_keepPixels = false;
    std::string m_error;
};

} // namespace sim

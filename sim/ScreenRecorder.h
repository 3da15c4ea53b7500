// Keeps every screen the device showed: after each dispatched message, and after each drawing made
// outside painting (a progress bar moved inside a step), the framebuffer is compared with the last
// frame kept, and a changed one is kept with its clock time and the screen bitmap on
// show; written as numbered PNG files when an output folder is given. No frame's pixels are held
// unless asked for (a full update shows hundreds of frames, each a whole screen of pixels): the
// screen counts the writes that change a pixel, and only when that count moved is the picture
// compared with the last frame kept, by a 128-bit digest of each row that a change touched.
#pragma once

#include "platform/Gdi.h"

#include <cstdint>
#include <filesystem>
#include <span>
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
    const std::vector<Frame>& Frames() const { return m_frames; }
    // The bitmap ids of the screens shown, in order, each once per change of bitmap.
    std::vector<int> ScreensShown() const;
    const Frame* Last() const { return m_frames.empty() ? nullptr : &m_frames.back(); }
    // Writes the last frame again as "final.png" in the output folder (when one was given).
    bool WriteFinal(std::string* error);
    const std::string& Error() const { return m_error; }

private:
    struct Digest {
        uint64_t a = 0;
        uint64_t b = 0;
        bool operator==(const Digest&) const = default;
    };
    static Digest DigestOf(std::span<const uint8_t> rgb);
    // Whether the picture differs from the last frame kept (always true before the first).
    bool PictureChanged();

    platform::Screen& m_screen;
    std::filesystem::path m_outDir;
    std::vector<Frame> m_frames;
    bool m_hasDigest = false;
    std::vector<Digest> m_rowDigests; // of the last frame kept, one per row
    uint64_t m_seenChanges = 0;       // the screen's change count when it was last compared
    bool m_keepPixels = false;
    std::string m_error;
};

} // namespace sim

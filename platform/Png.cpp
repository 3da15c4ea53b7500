/*
 * Saves a screen's pixels as an RGB PNG through libpng's simplified API. The image goes to a
 * temporary file, which takes the target's name only once it is written and closed; a failure
 * after the file was opened removes it. Each failure returns false and leaves a message if the
 * caller gave a place for one.
 */
#include "platform/Gdi.h"

#include <cstdio>
#include <memory>
#include <png.h>
#include <system_error>

namespace platform {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void SetError(std::string* error, std::string message) {
    if (error != nullptr) {
        *error = std::move(message);
    }
}

} // namespace

bool WritePng(const Screen& screen, const std::filesystem::path& file, std::string* error) {
    const int width = screen.Width();
    const int height = screen.Height();
    if (width <= 0 || height <= 0) {
        SetError(error, "cannot write an empty screen to " + file.string());
        return false;
    }
    // The screen holds its pixels as the PNG's rows already: written from where they lie.
    const std::span<const uint8_t> rgb = screen.Rgb();

    // Written beside the target and renamed over it, so a reader never sees half a file.
    std::filesystem::path temporary = file;
    // += adds no separator: frame.png gives frame.png.tmp in the same folder, so the rename stays
    // within one file system.
    temporary += ".tmp";
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(temporary.c_str(), "wb"));
    if (!out) {
        SetError(error, "cannot create " + temporary.string());
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng that the rows are packed, width * 3 bytes each.
    const bool written = png_image_write_to_stdio(&image, out.get(), 0, rgb.data(), 0, nullptr) != 0;
    std::string message = written ? std::string() : std::string(image.message);
    png_image_free(&image);
    // Closing flushes what stdio still buffers, so a full disk may show only here. release() keeps
    // FileCloser from closing the file again.
    const bool closed = std::fclose(out.release()) == 0;
    std::error_code ec;
    if (!written || !closed) {
        std::filesystem::remove(temporary, ec);
        SetError(error, "cannot write " + file.string() + (message.empty() ? std::string() : ": " + message));
        return false;
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        SetError(error, "cannot rename " + temporary.string() + " to " + file.string());
        return false;
    }
    return true;
}

} // namespace platform

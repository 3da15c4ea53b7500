// The bitmap resources of the program: the OK and X marks of the step screens and the full-screen
// message bitmaps, with the ids, sizes and depths the program uses.
#pragma once

#include "platform/Gdi.h"
#include "tools/qxart/Typeface.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qxart {

struct ArtworkSpec {
    int id;
    int width;
    int height;
    int bitCount;
};

// Every bitmap resource, in id order.
std::span<const ArtworkSpec> AllArtwork();

// The BMP file image of one bitmap; empty when it could not be drawn (a screen needs the face).
std::vector<BYTE> DrawArtwork(const ArtworkSpec& art, const Typeface* face);

// The first character of the screens' text that the face lacks, as "U+XXXX".
std::optional<std::string> CheckGlyphs(const Typeface& face);

// Why `dir` cannot take the bitmaps: it does not exist, cannot be reached (with the host's reason)
// or is no folder. Empty when it is a folder.
std::string OutputFolderProblem(const std::filesystem::path& dir);

// Writes every bitmap as OUTDIR/<id>.bmp and, with a preview folder, each as <id>.png there too.
// Each file is written under a fresh name beside its own and renamed, so no half-written file is
// left. False with a message on failure.
bool WriteArtwork(const std::filesystem::path& outDir, const Typeface& face,
                  const std::filesystem::path& previewDir, std::string* error);

} // namespace qxart

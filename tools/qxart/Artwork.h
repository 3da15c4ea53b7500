// The bitmap resources of the program, drawn as placeholders: the OK and X marks of the step
// screens and the full-screen message bitmaps, with the ids, sizes and depths the program uses.
#pragma once

#include "platform/Gdi.h"

#include <filesystem>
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

// The BMP file image of one bitmap; empty when it could not be drawn.
std::vector<BYTE> DrawArtwork(const ArtworkSpec& art);

// Writes every bitmap as OUTDIR/<id>.bmp. Each file is written beside its name and renamed, so no
// half-written file is left. False with a message on failure.
bool WriteArtwork(const std::filesystem::path& outDir, std::string* error);

} // namespace qxart

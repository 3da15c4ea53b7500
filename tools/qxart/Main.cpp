// qxart OUTDIR: writes the placeholder bitmap resources as OUTDIR/<id>.bmp.
#include "tools/qxart/Artwork.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: qxart OUTDIR\n"
    "\n"
    "Draws the placeholder bitmap resources of qxupdate and writes them as OUTDIR/<id>.bmp:\n"
    "  132, 133            the OK and X marks (1 bit per pixel)\n"
    "  151, 153            480 x 320 screens (151 24 bits, 153 8 bits)\n"
    "  152, 154-160, 172, 173  800 x 480 screens (8 bits, palettized)\n"
    "OUTDIR must exist. Each file is written whole or not at all.\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || std::string_view(argv[1]).empty() || argv[1][0] == '-') {
        std::fputs("qxart: expected one argument, the output folder (qxart --help)\n", stderr);
        return 2;
    }
    std::string error;
    if (!qxart::WriteArtwork(argv[1], &error)) {
        std::fprintf(stderr, "qxart: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// qxart [--font FILE] [--preview PNGDIR] OUTDIR: draws the bitmap resources as OUTDIR/<id>.bmp.
#include "tools/qxart/Artwork.h"
#include "tools/qxart/Typeface.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr const char* kUsage =
    "usage: qxart [--font FILE] [--preview PNGDIR] OUTDIR\n"
    "\n"
    "Draws the bitmap resources of qxupdate and writes them as OUTDIR/<id>.bmp:\n"
    "  132, 133            the OK and X marks (1 bit per pixel)\n"
    "  151, 153            480 x 320 screens (151 24 bits, 153 8 bits)\n"
    "  152, 154-160, 172, 173  800 x 480 screens (8 bits, palettized)\n"
    "The screens' Japanese text is set in IPA P Gothic from the Debian package fonts-ipafont-gothic\n"
    "(/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf); --font names another font file.\n"
    "--preview also writes each bitmap as PNGDIR/<id>.png. The folders must exist. Each file is\n"
    "written whole or not at all. The program's build embeds the committed resources/bitmaps/:\n"
    "scripts/artwork.sh redraws them.\n";

// Returns 2, the exit status for a wrong command line, so main can pass it straight on. Failures
// of the folders, the font or the drawing end with 1 instead.
int BadUsage(const char* what) {
    std::fprintf(stderr, "qxart: %s (qxart --help)\n", what);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string fontFile = qxart::kDefaultFontFile.string();
    std::string previewDir;
    std::string outDir;
    // The first error ends the run, and --help wins only over what stands after it: arguments
    // before it have already been checked.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--font" || arg == "--preview") {
            // An empty value is refused here because an empty previewDir later means that no
            // preview was asked for.
            if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
                return BadUsage(arg == "--font" ? "--font needs a font file" : "--preview needs a folder");
            }
            (arg == "--font" ? fontFile : previewDir) = argv[++i];
        } else if (arg.empty() || arg[0] == '-') {
            // The joined string lives until the end of the full expression, so the pointer from
            // c_str() stays valid while BadUsage prints it.
            return BadUsage(("unknown option " + std::string(arg)).c_str());
        } else if (!outDir.empty()) {
            return BadUsage("expected one output folder");
        } else {
            outDir = arg;
        }
    }
    if (outDir.empty()) {
        return BadUsage("expected one argument, the output folder");
    }
    std::error_code ec;
    // Both folders are checked before the font is opened. Only previewDir can still be empty here,
    // and it is then skipped. With the error_code overload a failed lookup counts as "not a
    // folder" and does not throw.
    for (const std::string& dir : {outDir, previewDir}) {
        if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
            std::fprintf(stderr, "qxart: output folder %s does not exist or is not a folder\n", dir.c_str());
            return 1;
        }
    }
    std::string error;
    std::unique_ptr<qxart::Typeface> face = qxart::Typeface::Open(fontFile, &error);
    // The order of the test matters: WriteArtwork gets *face only once Open has returned a face.
    if (face == nullptr || !qxart::WriteArtwork(outDir, *face, previewDir, &error)) {
        std::fprintf(stderr, "qxart: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

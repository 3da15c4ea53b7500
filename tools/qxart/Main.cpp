// qxart [--font FILE] [--preview PNGDIR] OUTDIR: draws the bitmap resources as OUTDIR/<id>.bmp.
#include "tools/qxart/Artwork.h"
#include "tools/qxart/Typeface.h"
#include "tools/qxpkg/CommandLine.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

constexpr const char* kSynopsis = "qxart [--font FILE] [--preview PNGDIR] OUTDIR";
constexpr const char* kHelp =
    "Draws the bitmap resources of qxupdate and writes them as OUTDIR/<id>.bmp:\n"
    "  132, 133            the OK and X marks (1 bit per pixel)\n"
    "  151, 153            480 x 320 screens (151 24 bits, 153 8 bits)\n"
    "  152, 154-160, 172, 173  800 x 480 screens (8 bits, palettized)\n"
    "The screens' Japanese text is set in IPA P Gothic from the Debian package fonts-ipafont-gothic\n"
    "(/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf); --font names another font file.\n"
    "--preview also writes each bitmap as PNGDIR/<id>.png. The folders must exist. Each file is\n"
    "written whole or not at all. The program's build embeds the committed resources/bitmaps/:\n"
    "scripts/artwork.sh redraws them.\n";
constexpr const char* kExit =
    "Exit status:\n"
    "  0  every bitmap is written\n"
    "  2  a bad command line, a folder or font the tool cannot use, or a file it cannot write";

// Reports a failure found after the command line is parsed and gives main the status to return.
// The message must hold no line break of its own, since a failure is one line.
int Fail(const std::string& message) {
    std::fprintf(stderr, "qxart: %s\n", message.c_str());
    return qxpkg::kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app(kHelp, "qxart");
    qxpkg::SetHelp(app, kSynopsis, kHelp, kExit);
    app.set_help_flag("-h,--help", "show this help and exit");
    qxpkg::SetVersionFlag(app);
    // Set before parsing, so a run without --font keeps the default path.
    std::string fontFile = qxart::kDefaultFontFile.string();
    std::string previewDir;
    std::string outDir;
    // A check returns the error text; an empty text accepts the value.
    app.add_option("--font", fontFile, "the font of the screens' text (default IPA P Gothic)")
        ->type_name("FILE")
        ->check([](const std::string& v) { return v.empty() ? "the name is empty" : ""; });
    // Further down an empty previewDir means that no preview is wanted, so an empty name given
    // here is refused instead of passing for an option left out.
    app.add_option("--preview", previewDir, "also write each bitmap as PNGDIR/<id>.png")
        ->type_name("PNGDIR")
        ->check([](const std::string& v) { return v.empty() ? "the name is empty" : ""; });
    app.add_option("OUTDIR", outDir, "the folder for the bitmaps")->required()->type_name("");
    // A value means the run ends here: status 0 after --help or --version, 2 for a bad command
    // line.
    if (std::optional<int> exit = qxpkg::ParseCommandLine(app, argc, argv)) {
        return *exit;
    }
    // OUTDIR comes first, so its problem is the one reported when both folders are bad. Without
    // --preview the second name is empty and is skipped.
    for (const std::string& dir : {outDir, previewDir}) {
        if (std::string problem = dir.empty() ? "" : qxart::OutputFolderProblem(dir); !problem.empty()) {
            return Fail(problem);
        }
    }
    std::error_code ec;
    // The font is read while the bitmaps are written: a bitmap must not take its place.
    for (const qxart::ArtworkSpec& art : qxart::AllArtwork()) {
        const std::string name = std::to_string(art.id);
        for (const std::filesystem::path& out : {std::filesystem::path(outDir) / (name + ".bmp"),
                                                 std::filesystem::path(previewDir) / (name + ".png")}) {
            // Compares the files themselves, not their names, so a symbolic link to OUTDIR/155.bmp
            // is caught too. With ec the call returns false instead of throwing when it cannot
            // compare, as when the font is missing; Open then reports that.
            if (std::filesystem::equivalent(fontFile, out, ec)) {
                return Fail("the font " + fontFile + " is the output " + out.string() +
                            "; give another folder");
            }
        }
    }
    std::string error;
    std::unique_ptr<qxart::Typeface> face = qxart::Typeface::Open(fontFile, &error);
    if (face == nullptr) {
        return Fail(error);
    }
    if (!qxart::WriteArtwork(outDir, *face, previewDir, &error)) {
        return Fail(error);
    }
    return qxpkg::kExitOk;
}

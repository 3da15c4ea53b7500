#include "tools/qxpkg/Commands.h"

#include "tools/qxpkg/AtomicFile.h"
#include "tools/qxpkg/CommandLine.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PackageReport.h"
#include "tools/qxpkg/PatchTree.h"

#include <charconv>
#include <cstdio>
#include <filesystem>

namespace qxpkg {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMcuHelp =
    "usage: qxpkg mcu --firmware FW.bin --version 1.23 -o m.dat\n"
    "\n"
    "Builds the MCU firmware package. The firmware (1 to 14336 bytes) fills bytes 0..14335, padded\n"
    "with 0xFF; its bytes 0x37F0, 0x37F1 (version) and 0x37FA, 0x37FB (sum) are set by the tool. The\n"
    "version is a digit, a dot and 1 to 3 digits, stored as four nibbles (1.23 is 0x12 0x30). The sum\n"
    "of all 16384 bytes is closed in bytes 0x3FFE, 0x3FFF, which the MCU never receives.\n";

constexpr const char* kDiagHelp =
    "usage: qxpkg diag --version 1.05 [--image IMG] [--seed N] -o b.dat\n"
    "\n"
    "Builds the DIAG image package: exactly 12 MB. IMG (262144 to 12582912 bytes) is the image; its\n"
    "header at 0x1000 gets \"TALVO\", the model \"QX-TM5 \", the version, its length and the sum. Without\n"
    "IMG the tool makes a 1 MB image from the seed. The bytes after the image are zero, so the\n"
    "package check and the read-back check after writing find the same sum. The version is a digit,\n"
    "a dot and 1 to 5 digits (1.05 is stored as 105000).\n";

constexpr const char* kOsHelp =
    "usage: qxpkg os --version 1.05 [--boot BOOT] [--image IMG] [--seed N] -o o.dat\n"
    "\n"
    "Builds the OS package: the boot block (BOOT, exactly 512000 bytes) and the OS image of exactly\n"
    "31 MB (IMG, 4608 to 31457280 bytes, padded with zeros). The boot block gets the version at\n"
    "0x7CFF5 and its sum word at 511996; the image gets its header at 0x1000 (length 0x1E00000), the\n"
    "trailer \"06732754\" in its sector 61439, and a last word that closes its 31 MB sum. What is not\n"
    "given is made from the seed.\n";

constexpr const char* kDicHelp =
    "usage: qxpkg dic --old DIR --new DIR --version 1.10000 --base 1.00000\n"
    "                 [--prefix TM5_] [--folder QXTM5] -o d.dat\n"
    "\n"
    "Builds a dictionary data patch from two folder trees, the data before and after the update; a\n"
    "file DIR/A/B.DIC is the device file \\Nand\\A\\B.DIC. The patch writes each new or changed file,\n"
    "deletes each removed one, and writes a new \\Nand\\version.txt naming VERSION with the package\n"
    "prefix and folder (defaults TM5_ and QXTM5) under which the next update is searched. It applies\n"
    "to devices from version BASE up to, not including, VERSION. The trees' own version.txt and\n"
    "version_.txt are not compared; links to files and folders are followed. Versions: a digit, a\n"
    "dot and 3 to 5 digits.\n";

constexpr const char* kDicChainHelp =
    "usage: qxpkg dic-chain -o d.dat PATCH.dat [PATCH.dat ...]\n"
    "\n"
    "Chains dictionary packages made by qxpkg dic into one, oldest first, so that a device at any\n"
    "version of the chain is brought to the newest in one update. Refuses a chain that the device's\n"
    "updater would apply wrongly.\n";

constexpr const char* kInspectHelp =
    "usage: qxpkg inspect [--kind mcu|diag|os|dic] FILE\n"
    "\n"
    "Shows what the device will see in a package: kind, versions, sizes, every stored sum and\n"
    "whether it holds, and for d.dat each patch and entry. The kind comes from the file name\n"
    "(m.dat, b.dat, o.dat, d.dat, any prefix and case) or the contents. Exit 0 for a sound package,\n"
    "1 with a line naming what is wrong for a damaged one, 2 for bad input.\n";

// A parsed command line, or the exit code that ends the command (help shown or an error).
struct Start {
    std::optional<CommandLine> line;
    int exit = kExitOk;
};

// A command that takes no files besides its options refuses a stray word: it is most likely an
// input whose option was left out, which the command would otherwise make up itself.
Start Begin(std::span<char* const> args, std::initializer_list<std::string_view> names, const char* help,
            std::initializer_list<std::string_view> required, bool takesFiles = false) {
    std::string error;
    std::span<const std::string_view> allowed(names.begin(), names.size());
    auto line = ParseCommandLine(args, allowed, &error);
    if (!line) {
        return {std::nullopt, Fail(error)};
    }
    if (line->help) {
        std::fputs(help, stdout);
        return {std::nullopt, kExitOk};
    }
    if (!takesFiles && !line->words.empty()) {
        return {std::nullopt, Fail("unexpected argument '" + line->words.front() + "' (see --help)")};
    }
    for (std::string_view name : required) {
        if (!line->Has(std::string(name))) {
            return {std::nullopt, Fail("--" + std::string(name) + " is missing (see --help)")};
        }
    }
    return {line, kExitOk};
}

std::optional<uint32_t> Seed(const CommandLine& line, std::string* error) {
    if (!line.Has("seed")) {
        return 1;
    }
    const std::string& text = line.Get("seed");
    uint32_t seed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (ec != std::errc() || end != text.data() + text.size()) {
        *error = "seed '" + text + "' is not a number from 0 to 4294967295";
        return std::nullopt;
    }
    return seed;
}

std::optional<std::vector<uint8_t>> OptionalFile(const CommandLine& line, const std::string& name,
                                                 std::string* error, bool* failed) {
    if (!line.Has(name)) {
        return std::nullopt;
    }
    auto bytes = ReadWholeFile(line.Get(name), error);
    *failed = !bytes;
    return bytes;
}

void PrintWarnings(const Inspection& inspection) {
    for (const std::string& w : inspection.warnings) {
        std::fprintf(stderr, "qxpkg: warning: %s\n", w.c_str());
    }
}

// Checks the package with the inspector before it is written: a package the tool itself would
// call damaged never reaches the card.
int Finish(const CommandLine& line, const std::vector<uint8_t>& package, PackageKind kind) {
    Inspection inspection = InspectPackage(package, kind);
    if (!inspection.Sound()) {
        return Fail("internal error, the built package is damaged: " + inspection.problems.front(),
                    kExitDamaged);
    }
    PrintWarnings(inspection);
    std::string error;
    if (!WriteFileAtomically(line.Get("output"), package, &error)) {
        return Fail(error);
    }
    std::printf("wrote %s (%s, %zu bytes)\n", line.Get("output").c_str(), std::string(KindName(kind)).c_str(),
                package.size());
    return kExitOk;
}

} // namespace

int McuCommand(std::span<char* const> args) {
    Start s = Begin(args, {"firmware", "version", "output"}, kMcuHelp, {"firmware", "version", "output"});
    if (!s.line) {
        return s.exit;
    }
    std::string error;
    auto firmware = ReadWholeFile(s.line->Get("firmware"), &error);
    auto package = firmware ? BuildMcuPackage(*firmware, s.line->Get("version"), &error) : std::nullopt;
    return package ? Finish(*s.line, *package, PackageKind::Mcu) : Fail(error);
}

int DiagCommand(std::span<char* const> args) {
    Start s = Begin(args, {"version", "image", "seed", "output"}, kDiagHelp, {"version", "output"});
    if (!s.line) {
        return s.exit;
    }
    std::string error;
    bool failed = false;
    DiagInput input;
    input.version = s.line->Get("version");
    input.image = OptionalFile(*s.line, "image", &error, &failed);
    auto seed = failed ? std::nullopt : Seed(*s.line, &error);
    if (!seed) {
        return Fail(error);
    }
    input.seed = *seed;
    auto package = BuildDiagPackage(input, &error);
    return package ? Finish(*s.line, *package, PackageKind::Diag) : Fail(error);
}

int OsCommand(std::span<char* const> args) {
    Start s = Begin(args, {"version", "boot", "image", "seed", "output"}, kOsHelp, {"version", "output"});
    if (!s.line) {
        return s.exit;
    }
    std::string error;
    bool failed = false;
    OsInput input;
    input.version = s.line->Get("version");
    input.boot = OptionalFile(*s.line, "boot", &error, &failed);
    if (!failed) {
        input.image = OptionalFile(*s.line, "image", &error, &failed);
    }
    auto seed = failed ? std::nullopt : Seed(*s.line, &error);
    if (!seed) {
        return Fail(error);
    }
    input.seed = *seed;
    auto package = BuildOsPackage(input, &error);
    return package ? Finish(*s.line, *package, PackageKind::Os) : Fail(error);
}

int DicCommand(std::span<char* const> args) {
    Start s = Begin(args, {"old", "new", "version", "base", "prefix", "folder", "output"}, kDicHelp,
                    {"old", "new", "version", "base", "output"});
    if (!s.line) {
        return s.exit;
    }
    const CommandLine& line = *s.line;
    TreePatchOptions options{line.Get("version"), line.Get("base")};
    if (line.Has("prefix")) {
        options.prefix = line.Get("prefix");
    }
    if (line.Has("folder")) {
        options.folder = line.Get("folder");
    }
    std::string error;
    auto patch = PatchFromTrees(line.Get("old"), line.Get("new"), options, &error);
    if (!patch) {
        return Fail(error);
    }
    if (patch->files.size() == 1) {
        std::fputs(
            "qxpkg: warning: no file differs between the trees; the patch writes only the version record\n",
            stderr);
    }
    auto package = BuildDicPackage(std::span(&*patch, 1), &error);
    return package ? Finish(line, *package, PackageKind::Dic) : Fail(error);
}

int DicChainCommand(std::span<char* const> args) {
    Start s = Begin(args, {"output"}, kDicChainHelp, {"output"}, true);
    if (!s.line) {
        return s.exit;
    }
    if (s.line->words.empty()) {
        return Fail("dic-chain needs the packages to chain (see --help)");
    }
    std::vector<Patch> chain;
    for (const std::string& file : s.line->words) {
        std::string error;
        auto bytes = ReadWholeFile(file, &error);
        if (!bytes) {
            return Fail(error);
        }
        Inspection inspection = InspectPackage(*bytes, PackageKind::Dic);
        if (!inspection.Sound()) {
            return Fail(file + ": " + inspection.problems.front());
        }
        auto patches = ReadPatches(*bytes, &error);
        if (!patches) {
            return Fail(file + ": " + error);
        }
        chain.insert(chain.end(), patches->begin(), patches->end());
    }
    std::string error;
    auto package = BuildDicPackage(chain, &error);
    return package ? Finish(*s.line, *package, PackageKind::Dic) : Fail(error);
}

int InspectCommand(std::span<char* const> args) {
    Start s = Begin(args, {"kind"}, kInspectHelp, {}, true);
    if (!s.line) {
        return s.exit;
    }
    if (s.line->words.size() != 1) {
        return Fail("inspect takes one package file (see --help)");
    }
    const std::string& file = s.line->words.front();
    std::optional<PackageKind> kind;
    if (s.line->Has("kind")) {
        kind = KindFromText(s.line->Get("kind"));
        if (!kind) {
            return Fail("--kind '" + s.line->Get("kind") + "' is not mcu, diag, os or dic");
        }
    }
    std::string error;
    auto bytes = ReadWholeFile(file, &error);
    if (!bytes) {
        return Fail(error);
    }
    if (!kind) {
        kind = KindFromName(fs::path(file).filename().string());
    }
    if (!kind) {
        kind = KindFromContent(*bytes);
    }
    if (!kind) {
        return Fail("cannot tell which package " + file +
                    " is; name it m.dat, b.dat, o.dat or d.dat, or give --kind");
    }
    Inspection inspection = InspectPackage(*bytes, *kind);
    std::printf("file              %s\n", file.c_str());
    for (const std::string& l : inspection.lines) {
        std::printf("%s\n", l.c_str());
    }
    for (const std::string& w : inspection.warnings) {
        std::printf("warning: %s\n", w.c_str());
    }
    for (const std::string& p : inspection.problems) {
        std::printf("problem: %s\n", p.c_str());
    }
    if (!inspection.Sound()) {
        std::string more = inspection.problems.size() > 1
                               ? " (and " + std::to_string(inspection.problems.size() - 1) + " more)"
                               : "";
        return Fail(file + ": " + inspection.problems.front() + more, kExitDamaged);
    }
    std::printf("result            sound\n");
    return kExitOk;
}

} // namespace qxpkg

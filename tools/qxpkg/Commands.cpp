#include "tools/qxpkg/Commands.h"

#include "tools/qxpkg/AtomicFile.h"
#include "tools/qxpkg/CommandLine.h"
#include "tools/qxpkg/PackageBuilder.h"
#include "tools/qxpkg/PackageReport.h"
#include "tools/qxpkg/PatchTree.h"
#include "tools/qxpkg/Progress.h"
#include "tools/qxpkg/ReportJson.h"
#include "tools/qxpkg/SigningCommands.h"

#include <charconv>
#include <cstdio>
#include <filesystem>

namespace qxpkg {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMcuSynopsis = "qxpkg mcu --firmware FW.bin --version 1.23 -o m.dat";
constexpr const char* kMcuHelp =
    "Builds the MCU firmware package. The firmware (1 to 14336 bytes) fills bytes 0..14335, padded\n"
    "with 0xFF; its bytes 0x37F0, 0x37F1 (version) and 0x37FA, 0x37FB (sum) are set by the tool. The\n"
    "version is a digit, a dot and 1 to 3 digits, stored as four nibbles (1.23 is 0x12 0x30). The sum\n"
    "of all 16384 bytes is closed in bytes 0x3FFE, 0x3FFF, which the MCU never receives.\n";

constexpr const char* kDiagSynopsis = "qxpkg diag --version 1.05 [--image IMG] [--seed N] -o b.dat";
constexpr const char* kDiagHelp =
    "Builds the DIAG image package: exactly 12 MB. IMG (262144 to 12582912 bytes) is the image; its\n"
    "header at 0x1000 gets \"TALVO\", the model \"QX-TM5 \", the version, its length and the sum. Without\n"
    "IMG the tool makes a 1 MB image from the seed. The bytes after the image are zero, so the\n"
    "package check and the read-back check after writing find the same sum. The version is a digit,\n"
    "a dot and 1 to 5 digits (1.05 is stored as 105000).\n";

constexpr const char* kOsSynopsis = "qxpkg os --version 1.05 [--boot BOOT] [--image IMG] [--seed N] -o o.dat";
constexpr const char* kOsHelp =
    "Builds the OS package: the boot block (BOOT, exactly 512000 bytes) and the OS image of exactly\n"
    "31 MB (IMG, 4608 to 31457280 bytes, padded with zeros). The boot block gets the version at\n"
    "0x7CFF5 and its sum word at 511996; the image gets its header at 0x1000 (length 0x1E00000), the\n"
    "trailer \"06732754\" in its sector 61439, and a last word that closes its 31 MB sum. What is not\n"
    "given is made from the seed.\n";

constexpr const char* kDicSynopsis = "qxpkg dic --old DIR --new DIR --version 1.10000 --base 1.00000\n"
                                     "                 [--prefix TM5_] [--folder QXTM5] [--quiet] -o d.dat";
constexpr const char* kDicHelp =
    "Builds a dictionary data patch from two folder trees, the data before and after the update; a\n"
    "file DIR/A/B.DIC is the device file \\Nand\\A\\B.DIC. The patch writes each new or changed file,\n"
    "deletes each removed one, and writes a new \\Nand\\version.txt naming VERSION with the package\n"
    "prefix and folder (defaults TM5_ and QXTM5) under which the next update is searched. It applies\n"
    "to devices from version BASE up to, not including, VERSION. The trees' own version.txt and\n"
    "version_.txt are not compared; links to files and folders are followed. Versions: a digit, a\n"
    "dot and 3 to 5 digits. On trees of 1000 files or 64 MB and more it shows how far the comparison\n"
    "has come on stderr: on a terminal in one line, else in a line per tenth; --quiet shows nothing.\n";

constexpr const char* kDicChainSynopsis = "qxpkg dic-chain -o d.dat PATCH.dat [PATCH.dat ...]";
constexpr const char* kDicChainHelp =
    "Chains dictionary packages made by qxpkg dic into one, oldest first, so that a device at any\n"
    "version of the chain is brought to the newest in one update. Refuses a chain that the device's\n"
    "updater would apply wrongly.\n";

constexpr const char* kInspectSynopsis =
    "qxpkg inspect [--kind mcu|diag|os|dic] [--pub PUBLIC] [--json] FILE";
constexpr const char* kInspectHelp =
    "Shows what the device will see in a package: kind, versions, sizes, every stored sum and\n"
    "whether it holds, and for d.dat each patch and entry. The kind comes from the file name\n"
    "(m.dat, b.dat, o.dat, d.dat, any prefix and case) or the contents. It says whether FILE.sig\n"
    "is there and which key made it; with --pub, whether it holds (a signature that does not is a\n"
    "problem of the package).\n";

constexpr const char* kKeygenSynopsis = "qxpkg keygen OUT";
constexpr const char* kKeygenHelp =
    "Makes a key pair for signing packages (Ed25519): OUT.key, the secret key, readable by its owner\n"
    "alone (mode 0600), and OUT.pub, the public key a device trusts. Neither replaces a file that\n"
    "is there.\n";

constexpr const char* kSignSynopsis = "qxpkg sign --key SECRET FILE [FILE ...]";
constexpr const char* kSignHelp =
    "Signs each package with the secret key: FILE.sig beside FILE, a detached signature (Ed25519\n"
    "over the SHA-256 of exactly the file's bytes, read once in pieces) naming the key's id.\n";

constexpr const char* kVerifySynopsis = "qxpkg verify --pub PUBLIC FILE [FILE ...]";
constexpr const char* kVerifyHelp =
    "Checks FILE.sig beside each package against the public key: it holds when that key signed\n"
    "exactly these bytes. Says for each package that it holds, or on stderr why not.\n";

constexpr const char* kSignExit = "Exit status:\n"
                                  "  0  every signature is written\n"
                                  "  2  a bad command line, a key or a package the tool cannot use";

constexpr const char* kVerifyExit =
    "Exit status:\n"
    "  0  every signature holds\n"
    "  1  a signature is missing, damaged, by another key or not of these bytes\n"
    "  2  a bad command line, a key or a package the tool cannot use";

constexpr const char* kBuildExit =
    "Exit status:\n"
    "  0  the package is written\n"
    "  1  internal error: the package built fails the tool's own check; nothing is written\n"
    "  2  a bad command line, or an input or output the tool cannot use; nothing is written";

constexpr const char* kInspectExit = "Exit status:\n"
                                     "  0  the package is sound\n"
                                     "  1  the package is damaged; a line on stderr names what is wrong\n"
                                     "  2  a bad command line, or a file the tool cannot read";

constexpr const char* kSynopsis = "qxpkg COMMAND [OPTIONS]";
constexpr const char* kHelp =
    "Builds the update packages of the QX-TM5 with every version field and stored sum filled in,\n"
    "and inspects them before they go onto a card. Outputs are written whole or not at all.\n";
constexpr const char* kExit =
    "qxpkg COMMAND --help shows a command's options.\n"
    "\n"
    "Exit status:\n"
    "  0  the package is written, or inspect finds it sound, or every signature holds\n"
    "  1  inspect: the package is damaged; verify: a signature does not hold; a line on stderr\n"
    "     names what is wrong\n"
    "  2  a bad command line, or an input or output the tool cannot use; nothing is written";

// Trees from which on `dic` shows its progress.
constexpr size_t kProgressFiles = 1000;
constexpr uint64_t kProgressBytes = uint64_t{64} << 20;

// What a command line names; an option left out is empty.
struct Args {
    std::string firmware, version, image, boot, seed, output;
    std::string oldTree, newTree, base, prefix, folder;
    std::string kind, file, key, pub;
    bool json = false;
    bool quiet = false;
    std::vector<std::string> files;
};

std::optional<uint32_t> Seed(const Args& args, std::string* error) {
    if (args.seed.empty()) {
        return 1;
    }
    const std::string& text = args.seed;
    uint32_t seed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (ec != std::errc() || end != text.data() + text.size()) {
        *error = "seed '" + text + "' is not a number from 0 to 4294967295";
        return std::nullopt;
    }
    return seed;
}

// A file named by an option that was given; nullopt when it was not or could not be read.
std::optional<std::vector<uint8_t>> OptionalFile(const std::string& file, std::string* error, bool* failed) {
    if (file.empty()) {
        return std::nullopt;
    }
    auto bytes = ReadWholeFile(file, error);
    *failed = !bytes;
    return bytes;
}

// Why the output must not be written: it is one of the input files given, by name or through a
// link. Checked before anything is read, so that nothing is written over what a package is built
// from.
std::optional<int>
RefuseInputAsOutput(const Args& args,
                    std::initializer_list<std::pair<const char*, const std::string*>> inputs) {
    for (const auto& [option, file] : inputs) {
        if (file->empty()) {
            continue;
        }
        std::string problem = OutputIsInput(args.output, *file, option);
        if (!problem.empty()) {
            return Fail(problem);
        }
    }
    return std::nullopt;
}

// Warnings go to stderr and leave the exit code alone, so a package with warnings is still
// written.
void PrintWarnings(const Inspection& inspection) {
    for (const std::string& w : inspection.warnings) {
        std::fprintf(stderr, "qxpkg: warning: %s\n", w.c_str());
    }
}

// Checks the package with the inspector before it is written: a package the tool itself would
// call damaged never reaches the card.
int Finish(const Args& args, const std::vector<uint8_t>& package, PackageKind kind) {
    Inspection inspection = InspectPackage(package, kind);
    if (!inspection.Sound()) {
        return Fail("internal error, the built package is damaged: " + inspection.problems.front(),
                    kExitDamaged);
    }
    PrintWarnings(inspection);
    std::string error;
    if (!WriteFileAtomically(args.output, package, &error)) {
        return Fail(error);
    }
    std::printf("wrote %s (%s, %zu bytes)\n", args.output.c_str(), std::string(KindName(kind)).c_str(),
                package.size());
    return kExitOk;
}

int McuCommand(const Args& args) {
    if (auto refused = RefuseInputAsOutput(args, {{"--firmware", &args.firmware}})) {
        return *refused;
    }
    std::string error;
    auto firmware = ReadWholeFile(args.firmware, &error);
    auto package = firmware ? BuildMcuPackage(*firmware, args.version, &error) : std::nullopt;
    return package ? Finish(args, *package, PackageKind::Mcu) : Fail(error);
}

int DiagCommand(const Args& args) {
    if (auto refused = RefuseInputAsOutput(args, {{"--image", &args.image}})) {
        return *refused;
    }
    std::string error;
    bool failed = false;
    DiagInput input;
    input.version = args.version;
    input.image = OptionalFile(args.image, &error, &failed);
    auto seed = failed ? std::nullopt : Seed(args, &error);
    if (!seed) {
        return Fail(error);
    }
    input.seed = *seed;
    auto package = BuildDiagPackage(input, &error);
    return package ? Finish(args, *package, PackageKind::Diag) : Fail(error);
}

int OsCommand(const Args& args) {
    if (auto refused = RefuseInputAsOutput(args, {{"--boot", &args.boot}, {"--image", &args.image}})) {
        return *refused;
    }
    std::string error;
    bool failed = false;
    OsInput input;
    input.version = args.version;
    input.boot = OptionalFile(args.boot, &error, &failed);
    if (!failed) {
        input.image = OptionalFile(args.image, &error, &failed);
    }
    auto seed = failed ? std::nullopt : Seed(args, &error);
    if (!seed) {
        return Fail(error);
    }
    input.seed = *seed;
    auto package = BuildOsPackage(input, &error);
    return package ? Finish(args, *package, PackageKind::Os) : Fail(error);
}

int DicCommand(const Args& args) {
    TreePatchOptions options{args.version, args.base};
    if (!args.prefix.empty()) {
        options.prefix = args.prefix;
    }
    if (!args.folder.empty()) {
        options.folder = args.folder;
    }
    options.output = args.output;
    Progress progress(stderr, Progress::ModeFor(stderr, args.quiet), "qxpkg: comparing the trees");
    options.progress = [&](size_t files, size_t allFiles, uint64_t bytes, uint64_t allBytes) {
        // Only work that takes a while is shown: a small tree is done before a line could be read.
        if (allFiles >= kProgressFiles || allBytes >= kProgressBytes) {
            progress.Update(bytes, allBytes,
                            std::to_string(files) + " of " + std::to_string(allFiles) + " files");
        }
    };
    std::string error;
    auto patch = PatchFromTrees(args.oldTree, args.newTree, options, &error);
    progress.Finish();
    if (!patch) {
        return Fail(error);
    }
    if (patch->files.size() == 1) {
        std::fputs(
            "qxpkg: warning: no file differs between the trees; the patch writes only the version record\n",
            stderr);
    }
    auto package = BuildDicPackage(std::span(&*patch, 1), &error);
    return package ? Finish(args, *package, PackageKind::Dic) : Fail(error);
}

int DicChainCommand(const Args& args) {
    for (const std::string& file : args.files) {
        if (auto refused = RefuseInputAsOutput(args, {{"", &file}})) {
            return *refused;
        }
    }
    std::vector<Patch> chain;
    for (const std::string& file : args.files) {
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
    return package ? Finish(args, *package, PackageKind::Dic) : Fail(error);
}

int InspectCommand(const Args& args) {
    const std::string& file = args.file;
    std::optional<PackageKind> kind;
    if (!args.kind.empty()) {
        kind = KindFromText(args.kind);
        if (!kind) {
            return Fail("--kind '" + args.kind + "' is not mcu, diag, os or dic");
        }
    }
    std::string error;
    std::optional<signing::PublicKey> key;
    if (!args.pub.empty() && !(key = LoadPublicKey(args.pub, &error))) {
        return Fail(error);
    }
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
    const SignatureState signature = SignatureOf(file, key);
    if (signature.holds == false) {
        inspection.problems.push_back("signature: " + signature.problem);
    }
    if (args.json) {
        nlohmann::json out = InspectionJson(file, inspection);
        out["signature"] = {
            {"present", signature.present},
            {"keyId", signature.keyId.empty() ? nlohmann::json(nullptr) : nlohmann::json(signature.keyId)},
            {"holds", signature.holds ? nlohmann::json(*signature.holds) : nlohmann::json(nullptr)}};
        // A host file name need not be UTF-8: what is not comes out as U+FFFD.
        std::string json = out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        std::printf("%s\n", json.c_str());
        return inspection.Sound() ? kExitOk : Fail(file + ": " + inspection.problems.front(), kExitDamaged);
    }
    std::printf("file              %s\n", file.c_str());
    for (const std::string& l : inspection.lines) {
        std::printf("%s\n", l.c_str());
    }
    std::printf("signature         %s\n",
                !signature.present         ? "none"
                : signature.keyId.empty()  ? ("unreadable: " + signature.problem).c_str()
                : signature.holds == true  ? ("by key " + signature.keyId + ", holds").c_str()
                : signature.holds == false ? ("by key " + signature.keyId + ", does not hold").c_str()
                                           : ("by key " + signature.keyId).c_str());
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

CLI::App* AddCommand(CLI::App& app, const char* name, const char* summary, const char* synopsis,
                     const char* help, const char* exit) {
    CLI::App* command = app.add_subcommand(name, summary);
    SetHelp(*command, synopsis, help, exit);
    command->group("Commands");
    return command;
}

CLI::Option* Required(CLI::Option* option) {
    return option->required();
}

} // namespace

int Main(int argc, char** argv) {
    CLI::App app(kHelp, "qxpkg");
    SetHelp(app, kSynopsis, kHelp, kExit);
    app.set_help_flag("-h,--help", "show this help and exit");
    SetVersionFlag(app);
    app.require_subcommand(1);
    Args args;
    // The building commands take no word besides their options: a stray word is most likely an
    // input whose option was left out, which the command would otherwise make up itself.
    CLI::App* mcu =
        AddCommand(app, "mcu", "build m.dat from a firmware binary", kMcuSynopsis, kMcuHelp, kBuildExit);
    Required(mcu->add_option("--firmware", args.firmware, "the firmware binary, 1 to 14336 bytes"))
        ->type_name("FW.bin");
    Required(mcu->add_option("--version", args.version, "the firmware version, 1.23"))->type_name("VERSION");
    Required(mcu->add_option("-o,--output", args.output, "the package to write"))->type_name("FILE");

    CLI::App* diag =
        AddCommand(app, "diag", "build b.dat, the DIAG image", kDiagSynopsis, kDiagHelp, kBuildExit);
    Required(diag->add_option("--version", args.version, "the image version, 1.05"))->type_name("VERSION");
    diag->add_option("--image", args.image, "the image, 262144 to 12582912 bytes")->type_name("IMG");
    diag->add_option("--seed", args.seed, "the seed of a made image (default 1)")->type_name("N");
    Required(diag->add_option("-o,--output", args.output, "the package to write"))->type_name("FILE");

    CLI::App* os = AddCommand(app, "os", "build o.dat, the boot block and the OS image", kOsSynopsis, kOsHelp,
                              kBuildExit);
    Required(os->add_option("--version", args.version, "the OS version, 1.05"))->type_name("VERSION");
    os->add_option("--boot", args.boot, "the boot block, 512000 bytes")->type_name("BOOT");
    os->add_option("--image", args.image, "the OS image, 4608 to 31457280 bytes")->type_name("IMG");
    os->add_option("--seed", args.seed, "the seed of what is made (default 1)")->type_name("N");
    Required(os->add_option("-o,--output", args.output, "the package to write"))->type_name("FILE");

    CLI::App* dic = AddCommand(app, "dic", "build d.dat, a dictionary patch from two folder trees",
                               kDicSynopsis, kDicHelp, kBuildExit);
    Required(dic->add_option("--old", args.oldTree, "the dictionary data before the update"))
        ->type_name("DIR");
    Required(dic->add_option("--new", args.newTree, "the dictionary data after the update"))
        ->type_name("DIR");
    Required(dic->add_option("--version", args.version, "the version the patch brings, 1.10000"))
        ->type_name("VERSION");
    Required(dic->add_option("--base", args.base, "the oldest installed version it applies to, 1.00000"))
        ->type_name("BASE");
    dic->add_flag("--quiet", args.quiet, "show no progress");
    dic->add_option("--prefix", args.prefix, "the package prefix of the next update (default TM5_)")
        ->type_name("PREFIX");
    dic->add_option("--folder", args.folder, "the card folder of the next update (default QXTM5)")
        ->type_name("FOLDER");
    Required(dic->add_option("-o,--output", args.output, "the package to write"))->type_name("FILE");

    CLI::App* chain = AddCommand(app, "dic-chain", "chain dictionary patches into one d.dat, oldest first",
                                 kDicChainSynopsis, kDicChainHelp, kBuildExit);
    Required(chain->add_option("-o,--output", args.output, "the package to write"))->type_name("FILE");
    Required(chain->add_option("PATCH", args.files, "the packages made by qxpkg dic, oldest first"))
        ->type_name("");

    CLI::App* inspect = AddCommand(app, "inspect", "show and check any package", kInspectSynopsis,
                                   kInspectHelp, kInspectExit);
    inspect
        ->add_option("--kind", args.kind, "the package's kind, when neither its name nor its contents tell")
        ->type_name("KIND");
    inspect->add_flag("--json", args.json,
                      "the report as JSON (docs/json/qxpkg-package-report.md) on stdout");
    inspect->add_option("--pub", args.pub, "a public key file: check the signature beside FILE with it")
        ->type_name("PUBLIC");
    Required(inspect->add_option("FILE", args.file, "the package"))->type_name("");

    CLI::App* keygen = AddCommand(app, "keygen", "make a key pair for signing packages", kKeygenSynopsis,
                                  kKeygenHelp, kSignExit);
    Required(keygen->add_option("OUT", args.output, "OUT.key and OUT.pub are written"))->type_name("");
    CLI::App* sign =
        AddCommand(app, "sign", "write a signature beside each package", kSignSynopsis, kSignHelp, kSignExit);
    Required(sign->add_option("--key", args.key, "the secret key file (from qxpkg keygen)"))
        ->type_name("SECRET");
    Required(sign->add_option("FILE", args.files, "the packages"))->type_name("");
    CLI::App* verify = AddCommand(app, "verify", "check the signature beside each package", kVerifySynopsis,
                                  kVerifyHelp, kVerifyExit);
    Required(verify->add_option("--pub", args.pub, "the public key file"))->type_name("PUBLIC");
    Required(verify->add_option("FILE", args.files, "the packages"))->type_name("");

    if (std::optional<int> exit = ParseCommandLine(app, argc, argv)) {
        return *exit;
    }
    const std::pair<CLI::App*, int (*)(const Args&)> commands[] = {
        {mcu, McuCommand}, {diag, DiagCommand},      {os, OsCommand},
        {dic, DicCommand}, {chain, DicChainCommand}, {inspect, InspectCommand}};
    for (const auto& [command, run] : commands) {
        if (command->parsed()) {
            return run(args);
        }
    }
    if (keygen->parsed()) {
        return KeygenCommand(args.output);
    }
    if (sign->parsed()) {
        return SignCommand(args.key, args.files);
    }
    if (verify->parsed()) {
        return VerifyCommand(args.pub, args.files);
    }
    return Fail("a command is needed (see qxpkg --help)");
}

} // namespace qxpkg

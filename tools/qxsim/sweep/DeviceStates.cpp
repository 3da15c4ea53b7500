/*
 * Builds the device folders that a sweep starts from, each from one row of a fixed table.
 * MakeState finds the row by name, makes a fresh device, appends extra settings, runs the earlier
 * updates the row asks for, writes the card for the update under test and, where the row says so,
 * signs its packages. The order matters, because each step works on what the one before left in
 * the folder. The first failure ends the work with a reason in `error` and leaves the folder as it
 * then stands.
 */
#include "tools/qxsim/sweep/DeviceStates.h"

#include "tools/qxsim/Commands.h"
#include "tools/qxsim/sweep/CaseRunner.h"
#include "tools/qxsim/sweep/Interrupt.h"

#include "signing/PackageSignature.h"
#include "sim/DeviceMaker.h"
#include "tools/qxpkg/SigningCommands.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qxsim::sweep {

namespace {

// The card command on `dir` with `options`, as if typed, with its report thrown away.
bool PutCard(const fs::path& dir, std::vector<std::string> options, std::string* error) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // The command's return value becomes the child's exit status. `_exit` skips the exit
        // handlers and stdio flushing that belong to the parent.
        _exit(PutPackages(dir, options));
    }
    int status = 0;
    // `status` means something only after a successful wait, and WEXITSTATUS only after WIFEXITED,
    // hence this order. A child killed by a signal counts as a failure too.
    if (pid < 0 || WaitChild(pid, &status) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != kExitOk) {
        *error = "the packages of " + dir.string() + " could not be made";
        return false;
    }
    return true;
}

// A clean update of `dir` with the user answering Y, which must end on the completion screen.
bool Update(const fs::path& dir, const std::function<void()>& program, std::string* error) {
    RunResult run = RunWithFaults(dir, {}, false, program);
    if (run.finalScreen != 156) {
        *error = "the update of " + dir.string() + " ends on screen " + std::to_string(run.finalScreen) +
                 ", not on the completion screen 156";
        return false;
    }
    return true;
}

bool AppendSettings(const fs::path& dir, std::string_view lines, std::string* error) {
    std::ofstream out(dir / "device.ini", std::ios::app);
    out << lines;
    if (!out) {
        *error = "cannot write " + (dir / "device.ini").string();
        return false;
    }
    return true;
}

// The versions a factory device holds, given to the card for the components not to update.
const std::vector<std::string> kKeepMcu = {"--mcu", "1.00"};
const std::vector<std::string> kKeepDiag = {"--diag", "1.00"};
const std::vector<std::string> kKeepOs = {"--os", "1.00"};
const std::vector<std::string> kKeepDic = {"--dic", "1.00000"};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct Recipe {
    DeviceState state;
    // An update writes the OS copy not in use, so this count picks the copy: after 2 updates the
    // use has gone from copy 1 to 2 and back to 1, and the next update writes copy 2.
    unsigned updatesBefore = 0;    // clean updates of all four before the one under test
    std::vector<std::string> card; // the card command's options for the update under test
    std::string settings;          // lines added to device.ini
    sim::DeviceOptions options = {};
    // The device trusts the maker's key (SignedStateKey) and every package on its card is signed
    // by it.
    bool signedCard = false;
};

// The key of the signed state, from a fixed seed: the state's device and card are the same bytes
// every time a sweep makes them, on every host.
std::optional<signing::KeyPair> SignedStateKey() {
    constexpr std::string_view kSeed = "qxsim sweep: signed state's key";
    // The text has 31 characters, so it fits and the last byte of the seed stays zero; a text
    // longer than the array would make the copy below run past its end.
    static_assert(kSeed.size() <= 32);
    std::array<uint8_t, 32> seed{};
    std::copy(kSeed.begin(), kSeed.end(), seed.begin());
    return signing::KeyPairFromSeed(seed);
}

// Signs every package on the card of `dir` with `key`.
bool SignCard(const fs::path& dir, const signing::SecretKey& key, std::string* error) {
    std::error_code ec;
    std::vector<fs::path> packages;
    // The paths are gathered before any package is signed, so the walk does not run over files
    // that are being changed. A failed step sets `ec` and ends the loop.
    for (fs::recursive_directory_iterator it(dir / "card", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".dat") {
            packages.push_back(it->path());
        }
    }
    // A card without packages is an error as well, since otherwise the state would pass as signed
    // with nothing signed on it.
    if (ec || packages.empty()) {
        *error = "no packages to sign on the card of " + dir.string();
        return false;
    }
    for (const fs::path& p : packages) {
        if (!qxpkg::SignPackage(p, key, error)) {
            return false;
        }
    }
    return true;
}

const std::vector<Recipe>& Recipes() {
    // Built at the first call from the kKeep lists above, so it must not be called while globals
    // are still being constructed.
    static const std::vector<Recipe> recipes = {
        {{"first", "first update of all four: OS copy 1 in use, the update writes copy 2"}, 0, {}, ""},
        {{"second", "second update of all four: OS copy 2 in use, the update writes copy 1"}, 1, {}, ""},
        {{"third", "third update of all four: OS copy 1 in use again, the update writes copy 2"}, 2, {}, ""},
        {{"mcu", "first update of the MCU firmware alone"}, 0, Concat({kKeepDiag, kKeepOs, kKeepDic}), ""},
        {{"diag", "first update of the DIAG image alone"}, 0, Concat({kKeepMcu, kKeepOs, kKeepDic}), ""},
        {{"os", "first update of the boot block and OS image alone"},
         0,
         Concat({kKeepMcu, kKeepDiag, kKeepDic}),
         ""},
        {{"dic", "first update of the dictionary data alone"}, 0, Concat({kKeepMcu, kKeepDiag, kKeepOs}), ""},
        {{"small-screen", "first update of all four on the 480 x 320 screen"},
         0,
         {},
         "screen_width = 480\nscreen_height = 320\n"},
        {{"large-dic",
          "first update of all four with a large dictionary: files that grow, shrink, come and go"},
         0,
         {},
         "",
         {.dictionary = sim::DictionaryData::Large}},
        {{"moved-layout",
          "first update of all four on the moved partition table (qxsim init --layout moved)"},
         0,
         {},
         "",
         {.partitions = sim::NandPartitions::Moved}},
        {{"signed", "first update of all four on a device that trusts a key, every package signed by it"},
         0,
         {},
         "",
         {},
         true},
    };
    return recipes;
}

} // namespace

// Taken from the recipes, so a new row there shows up here in the same order. The list lives until
// the program ends, which keeps the pointers from FindState valid.
const std::vector<DeviceState>& DeviceStates() {
    static const std::vector<DeviceState> states = [] {
        std::vector<DeviceState> out;
        for (const Recipe& r : Recipes()) {
            out.push_back(r.state);
        }
        return out;
    }();
    return states;
}

const DeviceState* FindState(std::string_view name) {
    for (const DeviceState& s : DeviceStates()) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

bool MakeState(const DeviceState& state, const fs::path& dir, const std::function<void()>& program,
               std::string* error) {
    const Recipe* recipe = nullptr;
    // Only the name is compared. Names in the table must be distinct, as the last match would win.
    for (const Recipe& r : Recipes()) {
        if (r.state.name == state.name) {
            recipe = &r;
        }
    }
    if (recipe == nullptr) {
        *error = "unknown device state '" + state.name + "'";
        return false;
    }
    sim::DeviceOptions options = recipe->options;
    std::optional<signing::KeyPair> key;
    if (recipe->signedCard) {
        if (!(key = SignedStateKey())) {
            *error = "libsodium cannot start";
            return false;
        }
        options.trustedKeys = signing::PublicKeyFile(key->publicKey);
    }
    if (!sim::MakeDevice(dir, options, error)) {
        return false;
    }
    if (!recipe->settings.empty() && !AppendSettings(dir, recipe->settings, error)) {
        return false;
    }
    // For "third" this runs twice. The card is written anew before each update, with no options,
    // so the earlier updates cover all four components even where `card` would limit the last one.
    for (unsigned i = 0; i < recipe->updatesBefore; ++i) {
        if (!PutCard(dir, {}, error) || !Update(dir, program, error)) {
            return false;
        }
    }
    if (!PutCard(dir, recipe->card, error)) {
        return false;
    }
    // Signing comes last because PutCard writes the packages that get signed. `key` is empty for
    // an unsigned state, and then the result is true without a call to SignCard.
    return !key || SignCard(dir, key->secretKey, error);
}

} // namespace qxsim::sweep

/*
 * Makes a new simulated device folder from the arguments of init. MakeDeviceOptions first turns
 * the arguments into sim::DeviceOptions, then InitCommand locks the folder, has sim::MakeDevice
 * fill it and prints what was made. The arguments are checked before the lock is taken, so a wrong
 * one is reported before the folder is touched. Each step reports failure through the same error
 * text, which InitCommand prefixes with "init: ".
 */
#include "Commands.h"
#include "DeviceLock.h"
#include "VersionText.h"
#include "packages/PackageTrust.h"
#include "sim/DeviceMaker.h"
#include "tools/qxpkg/SigningCommands.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qxsim {

namespace {

// Overwrites only what the arguments give; the rest keeps the defaults of DeviceOptions. On false,
// `error` holds the reason and `options` may be partly filled, so the caller must drop it.
bool MakeDeviceOptions(const InitArgs& args, sim::DeviceOptions& options, std::string* error) {
    const std::pair<const Text*, std::string*> texts[] = {
        {&args.mcu, &options.mcuVersion},   {&args.diag, &options.diagVersion},
        {&args.os, &options.osVersion},     {&args.dic, &options.dicVersion},
        {&args.prefix, &options.pkgPrefix}, {&args.folder, &options.pkgFolder},
    };
    for (const auto& [given, target] : texts) {
        // Tests whether the argument was given, not whether it has text: an empty one still
        // replaces the default.
        if (*given) {
            *target = **given;
        }
    }
    // The versions in the forms card and qxpkg take, kept as the device's records show them.
    options.mcuVersion = ShownVersion(VersionKind::Mcu, options.mcuVersion);
    options.diagVersion = ShownVersion(VersionKind::Image, options.diagVersion);
    options.osVersion = ShownVersion(VersionKind::Image, options.osVersion);
    options.dicVersion = ShownVersion(VersionKind::Dictionary, options.dicVersion);
    // An absent value means the first choice. With "standard" and "moved", no --layout gives
    // false, "moved" gives true, and any other word fails with `isSecond` left as it was.
    auto choice = [&](const Text& value, const char* name, const char* first, const char* second,
                      bool& isSecond) {
        if (value && *value != first && *value != second) {
            *error = std::string(name) + " takes " + first + " or " + second + ", not '" + *value + "'";
            return false;
        }
        isSecond = value && *value == second;
        return true;
    };
    bool moved = false, large = false;
    if (!choice(args.layout, "--layout", "standard", "moved", moved) ||
        !choice(args.dictionary, "--dictionary", "sample", "large", large)) {
        return false;
    }
    options.partitions = moved ? sim::NandPartitions::Moved : sim::NandPartitions::Standard;
    options.dictionary = large ? sim::DictionaryData::Large : sim::DictionaryData::Sample;
    // Checked before any key file is read, so too long a list is reported even when some of its
    // files are bad.
    if (args.trust.size() > kMaxTrustedKeys) {
        *error = "--trust takes at most " + std::to_string(kMaxTrustedKeys) + " keys";
        return false;
    }
    // The list is the public key files themselves, back to back, each checked to be one.
    for (const std::string& file : args.trust) {
        std::optional<signing::PublicKey> key = qxpkg::LoadPublicKey(file, error);
        if (!key) {
            return false;
        }
        // The key is written out again from its parsed form. Keys are appended in the order given,
        // and one given twice is appended twice.
        const std::vector<uint8_t> bytes = signing::PublicKeyFile(*key);
        options.trustedKeys.insert(options.trustedKeys.end(), bytes.begin(), bytes.end());
    }
    if (args.seed) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long seed = std::strtoull(args.seed->c_str(), &end, 10);
        // strtoull alone is too lenient. It reads empty text as 0, stops quietly at the first
        // character that is no digit ("12x" gives 12), and wraps negative numbers, so that
        // "-18446744073709551615" would come out as 1. errno catches what overflows 64 bits, and
        // the last test what overflows 32: 4294967295 is taken, 4294967296 is not.
        if (args.seed->empty() || *end != '\0' || errno != 0 || (*args.seed)[0] == '-' || seed > UINT32_MAX) {
            *error = "--seed needs a number from 0 to " + std::to_string(UINT32_MAX);
            return false;
        }
        options.seed = static_cast<uint32_t>(seed);
    }
    return true;
}

} // namespace

int InitCommand(const InitArgs& args) {
    sim::DeviceOptions options;
    std::string error;
    if (!MakeDeviceOptions(args, options, &error)) {
        return Fail("init: " + error);
    }
    // An empty folder given is held while it is filled; a new one is made whole under another name
    // and renamed into place, which a second init cannot do at the same time.
    auto lock = DeviceLock::Take(args.dir, DeviceLock::Mode::Exclusive, &error);
    // The lock object lives to the end of the function, so the folder stays locked while
    // MakeDevice works and the result is printed.
    if (!lock) {
        return Fail("init: " + error);
    }
    if (!sim::MakeDevice(args.dir, options, &error)) {
        return Fail("init: " + error);
    }
    // The versions are printed as ShownVersion left them, defaults included, which may differ from
    // what was typed.
    std::printf("made device %s (MCU %s, DIAG %s, OS %s, dictionary %s)\n", args.dir.c_str(),
                options.mcuVersion.c_str(), options.diagVersion.c_str(), options.osVersion.c_str(),
                options.dicVersion.c_str());
    if (!args.trust.empty()) {
        std::printf("it takes only packages signed by key");
        for (const std::string& file : args.trust) {
            std::printf(" %s",
                        signing::KeyIdText(signing::KeyIdOf(*qxpkg::LoadPublicKey(file, &error))).c_str());
        }
        std::printf("\n");
    }
    return kExitOk;
}

} // namespace qxsim

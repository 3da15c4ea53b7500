#include "Commands.h"
#include "sim/DeviceMaker.h"

#include <cstdio>
#include <functional>

namespace qxsim {

const char* const kInitHelp =
    "usage: qxsim init DIR [OPTIONS]\n"
    "\n"
    "Makes a new device folder DIR as the factory leaves a QX-TM5: NAND store with boot block,\n"
    "OS and DIAG images, dictionary data, settings file, MCU firmware, registry. No card is\n"
    "inserted. DIR must not exist or be empty.\n"
    "\n"
    "options:\n"
    "  --mcu V       installed MCU firmware version, e.g. 1.23 (default 1.00)\n"
    "  --diag V      installed DIAG image version, e.g. 1.05000 (default 1.00000)\n"
    "  --os V        installed OS image version (default 1.00000)\n"
    "  --dic V       installed dictionary data version (default 1.00000)\n"
    "  --prefix P    file-name prefix of the update packages (default TM5_)\n"
    "  --folder F    card folder of the update packages (default QXTM5)\n"
    "  --seed N      seed of the generated image contents (default 1)\n"
    "  --dictionary D  sample (default: a few files) or large (about 300 files in 36 folders of\n"
    "                Japanese names, 8 MB)\n"
    "  --layout L    the NAND partition table: standard (default: boot partition from sector 64,\n"
    "                image partition from 4096) or moved (a FAT partition first, the boot partition\n"
    "                in the second entry from sector 256, the image partition from 8192)\n";

bool ParseDeviceOptions(Args& args, sim::DeviceOptions& options, std::string* error) {
    for (bool progress = true; progress && !args.Empty();) {
        progress = false;
        // Each option that takes a value, and what its value sets; false with `error` set for a
        // value it does not take.
        auto text = [](std::string& target) {
            return [&target](const std::string& v, std::string*) {
                target = v;
                return true;
            };
        };
        auto choice = [](const char* name, const char* first, const char* second, auto set) {
            return [=](const std::string& v, std::string* why) {
                if (v != first && v != second) {
                    *why = std::string(name) + " takes " + first + " or " + second + ", not '" + v + "'";
                    return false;
                }
                set(v == second);
                return true;
            };
        };
        struct Valued {
            const char* name;
            std::function<bool(const std::string&, std::string*)> take;
        };
        const Valued valued[] = {
            {"--mcu", text(options.mcuVersion)},
            {"--diag", text(options.diagVersion)},
            {"--os", text(options.osVersion)},
            {"--dic", text(options.dicVersion)},
            {"--prefix", text(options.pkgPrefix)},
            {"--folder", text(options.pkgFolder)},
            {"--layout", choice("--layout", "standard", "moved",
                                [&](bool moved) {
                                    options.partitions =
                                        moved ? sim::NandPartitions::Moved : sim::NandPartitions::Standard;
                                })},
            {"--dictionary", choice("--dictionary", "sample", "large",
                                    [&](bool large) {
                                        options.dictionary =
                                            large ? sim::DictionaryData::Large : sim::DictionaryData::Sample;
                                    })},
        };
        for (const Valued& o : valued) {
            error->clear();
            if (auto v = args.Option(o.name, error)) {
                if (!o.take(*v, error)) {
                    return false;
                }
                progress = true;
                break;
            }
            if (!error->empty()) {
                return false;
            }
        }
        if (progress) {
            continue;
        }
        if (auto v = args.Option("--seed", error)) {
            try {
                options.seed = static_cast<uint32_t>(std::stoul(*v));
            } catch (...) {
                *error = "--seed needs a number";
                return false;
            }
            progress = true;
        } else if (!error->empty()) {
            return false;
        }
    }
    return true;
}

int InitCommand(Args& args) {
    auto dir = args.Positional();
    if (!dir) {
        return Fail("init: no device folder given (see qxsim init --help)");
    }
    sim::DeviceOptions options;
    std::string error;
    if (!ParseDeviceOptions(args, options, &error)) {
        return Fail("init: " + error);
    }
    if (!args.Empty()) {
        return Fail("init: unknown option '" + args.Peek() + "'");
    }
    if (!sim::MakeDevice(*dir, options, &error)) {
        return Fail("init: " + error);
    }
    std::printf("made device %s (MCU %s, DIAG %s, OS %s, dictionary %s)\n", dir->c_str(),
                options.mcuVersion.c_str(), options.diagVersion.c_str(), options.osVersion.c_str(),
                options.dicVersion.c_str());
    return kExitOk;
}

} // namespace qxsim

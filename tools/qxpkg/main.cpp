// qxpkg: builds the update packages of the QX-TM5 and inspects them.
#include "tools/qxpkg/CommandLine.h"
#include "tools/qxpkg/Commands.h"

#include <cstdio>
#include <cstring>
#include <span>

namespace {

const char* const kHelp =
    "usage: qxpkg COMMAND [OPTIONS]\n"
    "\n"
    "Builds the update packages of the QX-TM5 with every version field and stored sum filled in,\n"
    "and inspects them before they go onto a card.\n"
    "\n"
    "commands:\n"
    "  mcu         build m.dat from a firmware binary\n"
    "  diag        build b.dat, the DIAG image\n"
    "  os          build o.dat, the boot block and the OS image\n"
    "  dic         build d.dat, a dictionary patch from two folder trees\n"
    "  dic-chain   chain dictionary patches into one d.dat, oldest first\n"
    "  inspect     show and check any package\n"
    "\n"
    "qxpkg COMMAND --help shows a command's options. Outputs are written whole or not at all.\n";

} // namespace

// Picks a command by the first word and returns its result as the exit status. Help that was asked
// for goes to stdout with kExitOk; a call without a command prints the same text to stderr and
// returns kExitUsage.
int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? qxpkg::kExitUsage : qxpkg::kExitOk;
    }
    struct Command {
        const char* name;
        int (*run)(std::span<char* const>);
    };
    // Names are compared exactly, case included. A new command needs a row here and a line in
    // kHelp.
    const Command commands[] = {{"mcu", qxpkg::McuCommand},
                                {"diag", qxpkg::DiagCommand},
                                {"os", qxpkg::OsCommand},
                                {"dic", qxpkg::DicCommand},
                                {"dic-chain", qxpkg::DicChainCommand},
                                {"inspect", qxpkg::InspectCommand}};
    // argc is at least 2 here, so the count cannot go negative: "qxpkg mcu" gives an empty span,
    // and "qxpkg mcu --help" passes "--help" on to the command.
    std::span<char* const> args(argv + 2, static_cast<size_t>(argc - 2));
    for (const Command& c : commands) {
        if (std::strcmp(argv[1], c.name) == 0) {
            return c.run(args);
        }
    }
    return qxpkg::Fail(std::string("unknown command '") + argv[1] + "' (see qxpkg --help)");
}

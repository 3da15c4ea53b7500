/*
 * Turns the words of a qxsim command line into one call of a command function and the exit status
 * it returns. Main builds a CLI11 app; one Add function per command declares the options, hands
 * the long help text to the shared formatter and files a record in a map keyed by the command's
 * CLI11 object. Parsing fills an argument struct that the record's closure also holds, so Main can
 * run the chosen command without knowing its options. App-wide settings come before the Add calls,
 * because CLI11 copies them into a subcommand when it is created. Refused or leftover words end in
 * Fail before a command runs.
 */
#include "CommandLine.h"

#include "Commands.h"
#include "tools/common/Version.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace qxsim {

// Returns the code it is given, so that a caller can print and leave in one statement, as in
// return Fail(...). The message goes in as an argument of %s and not as the format, because it may
// hold words typed by the user: a percent sign in one is printed as it stands.
int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "qxsim: %s\n", message.c_str());
    return code;
}

namespace {

constexpr const char* kAbout =
    "Runs the QX-TM5 update tool on a simulated device held in a device folder, makes such\n"
    "folders and puts update packages on their card.";

constexpr const char* kDeviceExit = "exit status: 0 when done, 2 for bad input (nothing is changed).";

// The usage line first, then what the command does, its arguments and options, and the exit status.
// A command's own help tells at length what it does; the list of commands gives each in a line.
class HelpFormatter : public CLI::Formatter {
public:
    // The labels replace CLI11's own words in the parts of the help that the base class writes.
    // Column 26 is where the option texts start. The texts in the Add functions carry their own
    // line breaks, set by hand, so another width means wrapping them anew.
    HelpFormatter() {
        label("Usage", "usage");
        label("SUBCOMMAND", "COMMAND");
        label("Subcommands", "Commands");
        label("Positionals", "Arguments");
        column_width(26);
    }
    // Keeps the long text apart from the CLI11 description of the same command: the description is
    // the single line in the list of commands, this text is what the command's own help shows. A
    // second call for the same app replaces the first text.
    void About(const CLI::App* app, std::string text) { m_about[app] = std::move(text); }
    // CLI11 calls this for the app and, when a command was chosen before --help, for that command;
    // name is then the path so far, such as "qxsim init". The order of the parts is fixed here,
    // while the parts themselves come from the base class.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) {
            return make_expanded(app);
        }
        // Every command registers a long text, so the fallback to make_description serves the
        // top-level app, which has only kAbout. The top level also gets a usage line written by
        // hand, told by its having no parent; the commands get the one that CLI11 derives from
        // their options.
        auto about = m_about.find(app);
        std::stringstream out;
        out << (app->get_parent() == nullptr ? "usage: " + name + " COMMAND [OPTIONS]\n"
                                             : make_usage(app, name))
            << '\n'
            << (about != m_about.end() ? about->second + "\n" : make_description(app))
            << make_positionals(app) << make_groups(app, mode) << make_subcommands(app, mode) << '\n'
            << make_footer(app);
        return out.str();
    }

private:
    // Keyed by address. The pointers stay good because the app owns its subcommands and does not
    // move them when more are added.
    std::map<const CLI::App*, std::string> m_about;
};

// Each subcommand: what it parses into, what it runs, and what its missing positional is called
// in the error.
struct Subcommand {
    // Calls the command with its parsed arguments and gives the exit status. The closure shares
    // ownership of the argument struct, and that keeps alive the fields which the options write
    // into; it must therefore exist before parsing starts.
    std::function<int()> run;
    // Takes the place of CLI11's own message when a required positional is absent. It is empty for
    // demo and sweep, which have none that is required.
    std::string missing;
};

CLI::Option* Value(CLI::App& sub, const std::string& name, Text& target, const std::string& help,
                   const std::string& type = "TEXT") {
    return sub
        .add_option_function<std::string>(
            name, [&target](const std::string& v) { target = v; }, help)
        ->type_name(type);
}

// The caller's text brings its own leading space, or is empty: " to make" gives "the device folder
// to make".
std::string DirHelp(const char* what) {
    return std::string("the device folder") + what;
}

// The other Add functions follow the same pattern: create the argument struct, add the subcommand
// with its one-line description, register the long help, bind the options to the struct, set the
// footer, and last store the record in subs. A command that skips the last step would parse but
// have nothing to run.
void AddInit(CLI::App& app, HelpFormatter& help, std::map<CLI::App*, Subcommand>& subs) {
    // Shared and not local, because the options refer to its fields long after this function has
    // returned. The copy captured by the run closure below keeps it alive.
    auto args = std::make_shared<InitArgs>();
    CLI::App* sub = app.add_subcommand("init", "make a new device folder");
    help.About(sub, "Makes a new device folder DIR as the factory leaves a QX-TM5: NAND store with boot\n"
                    "block, OS and DIAG images, dictionary data, settings file, MCU firmware, registry. No\n"
                    "card is inserted. DIR must not exist or be empty.\n"
                    "Versions are a digit, a dot and digits, as qxsim card and qxpkg take them: the MCU's 1\n"
                    "to 3 (1.2 is 1.20), the DIAG and OS images' 1 to 5 (1.05 is 1.05000), the dictionary's\n"
                    "3 to 5 (1.050 is 1.05000).");
    // Marking it required makes CLI11 raise a RequiredError when the word is absent, which Main
    // turns into the text stored with the command. The empty type name keeps CLI11's TEXT out of
    // the help line.
    sub->add_option("DIR", args->dir, DirHelp(" to make"))->required()->type_name("");
    Value(*sub, "--mcu", args->mcu, "installed MCU firmware version, e.g. 1.23 (default 1.00)", "V");
    Value(*sub, "--diag", args->diag, "installed DIAG image version, e.g. 1.05 (default 1.00000)", "V");
    Value(*sub, "--os", args->os, "installed OS image version (default 1.00000)", "V");
    Value(*sub, "--dic", args->dic, "installed dictionary data version (default 1.00000)", "V");
    Value(*sub, "--prefix", args->prefix, "file-name prefix of the update packages (default TM5_)", "P");
    Value(*sub, "--folder", args->folder, "card folder of the update packages (default QXTM5)", "F");
    Value(*sub, "--seed", args->seed, "seed of the generated image contents (default 1)", "N");
    Value(*sub, "--dictionary", args->dictionary,
          "sample (default: a few files) or large (about 300 files\nin 36 folders of Japanese names, 8 MB)",
          "D");
    Value(*sub, "--layout", args->layout,
          "the NAND partition table: standard (default: boot\npartition from sector 64, image partition from "
          "4096)\nor moved (a FAT partition first, the boot partition in\nthe second entry from sector 256, "
          "the "
          "image partition\nfrom 8192)",
          "L");
    // Without extra arguments each --trust takes one word, so two keys are given as --trust a.pub
    // --trust b.pub, and in --trust a.pub dev the word dev is the device folder and not a second
    // key.
    sub->add_option(
           "--trust", args->trust,
           "public key files (qxpkg keygen's OUT.pub) the device\ntrusts: it then takes only "
           "packages signed by one\nof them (\\Nand2\\TRUSTED.KEYS); without, it checks no\nsignature")
        ->type_name("PUBLIC...")
        ->allow_extra_args(false);
    // The footer replaces the one copied from the app. A command that sets none would show the
    // app's general exit statuses instead.
    sub->footer(kDeviceExit);
    subs[sub] = {[args] { return InitCommand(*args); },
                 "init: no device folder given (see qxsim init --help)"};
}

void AddCard(CLI::App& app, HelpFormatter& help, std::map<CLI::App*, Subcommand>& subs) {
    auto args = std::make_shared<CardArgs>();
    CLI::App* sub =
        app.add_subcommand("card", "put a set of newer sample update packages on the device's card");
    help.About(
        sub,
        "Builds a full set of update packages for the device in DIR and puts them on its card, in the\n"
        "folder and under the prefix that the device's dictionary version record names:\n"
        "DIR/card/private/zuriviv/FOLDER/PREFIXm.dat, b.dat, o.dat, d.dat (card/ is made when there is\n"
        "none). The installed versions are read as the device reads them; each package is one step\n"
        "newer (1.00 gives 1.01) unless its version is given. d.dat is a patch from the installed\n"
        "dictionary data: it rewrites the files under DIC\\, replaces the menu file under MENU\\ with\n"
        "one named after the new version, and writes the new \\Nand\\version.txt. DIR is not changed\n"
        "outside card/. A version given is taken as given, also when it is older than the installed one.\n"
        "Packages of your own (built with qxpkg) go on the card with qxsim put.");
    sub->add_option("DIR", args->dir, DirHelp(""))->required()->type_name("");
    Value(*sub, "--mcu", args->mcu, "MCU firmware version, e.g. 1.23 (a digit, a dot, 1 to 3\ndigits)", "V");
    Value(*sub, "--diag", args->diag, "DIAG image version, e.g. 1.05 (a digit, a dot, 1 to 5\ndigits)", "V");
    Value(*sub, "--os", args->os, "OS image version, as --diag", "V");
    Value(
        *sub, "--dic", args->dic,
        "dictionary data version, e.g. 1.05000 (a digit, a dot,\n3 to 5 digits); one that is not newer than "
        "the\ninstalled data makes a patch that the device does not\napply",
        "V");
    // The list reaches CardCommand as one string, so mcu,os is still unsplit there. A blank after
    // the comma would make the shell pass two words, and the second would be refused as
    // unexpected.
    Value(*sub, "--only", args->only,
          "write only these packages (mcu,diag,os,dic); the\nothers on the card stay", "LIST");
    Value(*sub, "--damage", args->damage,
          "flip one byte covered by the sum of that package (mcu,\ndiag, os, dic), to try the damaged-data "
          "path",
          "KIND");
    sub->footer("exit status: 0 when the packages were written, 2 for bad input (nothing is written).");
    subs[sub] = {[args] { return CardCommand(*args); },
                 "card: no device folder given (see qxsim card --help)"};
}

void AddPut(CLI::App& app, HelpFormatter& help, std::map<CLI::App*, Subcommand>& subs) {
    auto args = std::make_shared<PutArgs>();
    CLI::App* sub = app.add_subcommand("put", "put update packages of your own on the device's card");
    help.About(
        sub,
        "Puts update packages built with qxpkg on the card of the device in DIR, in the folder and\n"
        "under the prefix that the device's dictionary version record names, as qxsim card does:\n"
        "DIR/card/private/zuriviv/FOLDER/PREFIXm.dat, b.dat, o.dat or d.dat. Each FILE's kind (MCU\n"
        "firmware, DIAG image, OS image, dictionary data) is told from its contents, whatever its name;\n"
        "a file that is no package of these kinds, or two files of one kind, are refused and nothing is\n"
        "written. A package on the card of the same kind is replaced; each file is written whole under\n"
        "a temporary name and then renamed into place. The packages are not checked beyond their kind:\n"
        "qxsim plan DIR says what the device makes of them.");
    sub->add_option("DIR", args->dir, DirHelp(""))->required()->type_name("");
    // CLI11 fills positionals in the order in which they are declared, so this has to come after
    // DIR: in put dev a.dat b.dat the folder is dev and the other two words are packages. With
    // only one word FILE is the one that is missing, which is why the error text below names both.
    sub->add_option("FILE", args->files, "the packages to put on the card")->required()->type_name("");
    sub->footer("exit status: 0 when the packages were written, 2 for bad input (nothing is written).");
    subs[sub] = {[args] { return PutCommand(*args); },
                 "put: give the device folder and at least one package (see qxsim put --help)"};
}

void AddPlan(CLI::App& app, HelpFormatter& help, std::map<CLI::App*, Subcommand>& subs) {
    auto args = std::make_shared<PlanArgs>();
    CLI::App* sub = app.add_subcommand("plan", "show what the update tool would do on DIR, changing nothing");
    help.About(
        sub,
        "Shows what the update tool would do on the device in DIR, without changing DIR: the installed\n"
        "versions as the device reads them, the update packages found on its card and their versions,\n"
        "which components it would update, the check of each package it would use (a damaged one is\n"
        "named with what is wrong), and for the dictionary data which patches apply and which files\n"
        "would be written or deleted. Then the run itself, with the user answering Y: the screens shown,\n"
        "each updater and its result, every file the run writes or deletes, the versions installed after\n"
        "it and the final screen. Each package that the device would leave aside (missing, unreadable,\n"
        "ignored, damaged, refused, or applied without effect) is named with why. The device is booted\n"
        "on copies of DIR, and the battery is as DIR/device.ini sets it.");
    // Bound through a callback, which assigns the word as a string, in the way Value does for
    // options. The callback holds its own share of args, so it does not depend on the run closure
    // for its lifetime.
    sub->add_option_function<std::string>(
           "DIR", [args](const std::string& v) { args->dir = v; }, DirHelp(""))
        ->required()
        ->type_name("");
    sub->add_flag("--json", args->json, "print one JSON object instead of the text");
    sub->footer(
        "exit status: 0 when the device would use every package on the card as it is and end on the\n"
        "completed or up-to-date screen, 1 when it would leave a package aside (also where it goes on\n"
        "without it) or end on any other screen, 2 for bad input.");
    subs[sub] = {[args] { return PlanCommand(*args); },
                 "plan: no device folder given (see qxsim plan --help)"};
}

void AddRun(CLI::App& app, HelpFormatter& help, std::map<CLI::App*, Subcommand>& subs) {
    auto args = std::make_shared<RunArgs>();
    CLI::App* sub = app.add_subcommand("run", "boot the device in DIR once and run the update tool on it");
    help.About(
        sub, "Boots the device in the device folder DIR once (as after a reset) and runs the update tool\n"
             "on it. The run changes DIR as the device would. It ends when the tool has nothing more to do\n"
             "without the user; the last line says which screen is left on show.");
    sub->add_option("DIR", args->dir, DirHelp(""))->required()->type_name("");
    // Bound to no variable: the run closure reads the results itself, because the order relative
    // to --enter matters. One word per use keeps the results in step with the parse order, and
    // TakeAll overrides the inherited TakeLast, which is meant for options where only the final
    // value counts.
    CLI::Option* key =
        sub->add_option("--key",
                        "the user presses K when the device waits (y, n, enter,\nesc, f10, shift+K or "
                        "rshift+K with the left or right\nShift key held); may be given more than "
                        "once, keys\nare pressed in order")
            ->type_name("K")
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The callback is empty on purpose, since a count would not tell where among the --key options
    // each --enter stood. Only its places in the parse order are used, in the closure below.
    CLI::Option* enter = sub->add_flag_function(
                                "--enter", [](int64_t) {}, "the same as --key enter")
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    Value(*sub, "--battery", args->battery, "the battery holds PCT percent (0 to 100) from boot on", "PCT");
    sub->add_flag("--ac", args->ac, "the AC adapter is plugged in from boot on");
    Value(*sub, "--screens", args->screens,
          "write every screen shown as a PNG file into OUT (the\nframes an earlier run wrote there go first)",
          "OUT");
    Value(*sub, "--log", args->log, "write the device's debug output into FILE", "FILE");
    Value(*sub, "--report", args->report,
          "write the run as one self-contained HTML file: versions\nbefore and after, the plan, every frame "
          "on a\n"
          "timeline, the updaters, the debug output",
          "FILE");
    sub->add_flag("--realtime", args->realtime, "run on the real clock instead of the simulated one");
    Value(*sub, "--simulator-window", args->simulatorWindow,
          "the desktop simulator's window is up for MS ms after\nboot", "MS");
    sub->add_flag("--json", args->json,
                  "print one JSON object at the end instead of the lines\n(docs/json/qxsim-run.md)");
    Value(
        *sub, "--fault", args->fault,
        "applies the sweep's case ID to DIR itself and stops:\neach run of the case (runs joined by '/', "
        "faults "
        "of one\nrun by '+', as qxsim sweep names them) boots the device\nwith the user answering Y and the "
        "fault layer applying\nits faults, and DIR is left as the last fault left it,\nfor qxsim plan, qxpkg "
        "inspect or the next run by hand.\nA card pulled by a fault goes back in after its run.\nTakes no "
        "other "
        "option.",
        "ID");
    sub->footer("exit status: 0 when the run ends on the completed or up-to-date screen, 1 on any other\n"
                "screen, 2 for bad input or a device folder in use by another qxsim. With --fault: 0 when\n"
                "every run went as the case plans it (each planned cut came), 1 when one did not, 2 for bad\n"
                "input.");
    // Besides args this captures raw pointers to CLI11 objects, so it must be called while the app
    // in Main still exists and after a parse that succeeded. It appends to args, so it is good for
    // one call per parse.
    subs[sub] = {[args, sub, key, enter] {
                     // The keys in the order typed, --enter among them.
                     size_t nextKey = 0;
                     // The parse order has one entry for each use of an option, repeats included,
                     // while the values of --key are held apart in its results. Walking both
                     // together restores what was typed: for --key y --enter --key n the order is
                     // key, enter, key and the results are y and n, so the keys become y, enter,
                     // n.
                     for (const CLI::Option* o : sub->parse_order()) {
                         // The bound on nextKey keeps the index inside the results should there be
                         // fewer values than uses of the option.
                         if (o == key && nextKey < key->results().size()) {
                             args->keys.push_back(key->results()[nextKey++]);
                         } else if (o == enter) {
                             args->keys.emplace_back("enter");
                         }
                         // DIR is in the parse order too and is left out by this test. What
                         // remains is the name of each option typed, once per use and including
                         // --fault itself, so RunCommand can tell an option that was given from
                         // one that has its default.
                         if (o->nonpositional()) {
                             args->given.push_back(o->get_name());
                         }
                     }
                     return RunCommand(*args);
                 },
                 "run: no device folder given (see qxsim run --help)"};
}

void AddDemo(CLI::App& app, HelpFormatter& help, std::map<CLI::App*, Subcommand>& subs) {
    auto args = std::make_shared<DemoArgs>();
    CLI::App* sub =
        app.add_subcommand("demo", "make a sample device with update packages and run the tool on it");
    help.About(
        sub,
        "Makes a fresh sample device in DIR/device (default out/demo) with every component at 1.00,\n"
        "puts newer packages of all four components on its card (as qxsim card does), and runs the\n"
        "update tool on it with the user answering Y: the whole update runs to the completion screen.\n"
        "Then it boots the device a second time, as the reset switch does, and the tool finds it up to\n"
        "date. Every screen shown goes into DIR/screens (first boot) and DIR/screens-2 (second boot) as\n"
        "PNG files, the device's debug output into DIR/debug.log and DIR/debug-2.log.\n"
        "DIR must be new, empty or a folder an earlier demo made (it leaves the file .qxsim-demo\n"
        "there); what an earlier demo made is replaced.");
    // The default named in the help is not set here: without --out the field keeps the value that
    // DemoArgs starts with, so the two have to be changed together.
    sub->add_option("--out", args->out, "the demo's folder (default out/demo)")->type_name("DIR");
    sub->footer("exit status: 0 when the update completed and the second boot is up to date, 1 otherwise,\n"
                "2 for bad input or a folder the demo did not make.");
    // No positional is declared, so no error text for a missing one is needed.
    subs[sub] = {[args] { return DemoCommand(*args); }, ""};
}

void AddServe(CLI::App& app, HelpFormatter& help, std::map<CLI::App*, Subcommand>& subs) {
    auto args = std::make_shared<ServeArgs>();
    CLI::App* sub = app.add_subcommand("serve", "run the device in a web page");
    help.About(sub,
               "Boots the device in DIR and shows it live on a local web page: its screen, its keys (as\n"
               "buttons and from the keyboard: Y, N, Enter, Shift+Enter, Esc, F10; a click is a tap), the\n"
               "reset switch, the power (a cut leaves DIR as the cut left it), the card, the AC adapter,\n"
               "the battery and the clock, with each screen, bar value, updater window and debug line as\n"
               "it comes. The page's address is printed on start. The server answers only on loopback\n"
               "(127.0.0.1) unless --host says otherwise, and only to requests made to that address.\n"
               "DIR is held against other qxsim commands while it runs; Ctrl-C stops it, leaving the\n"
               "device as a power cut would.");
    sub->add_option("DIR", args->dir, DirHelp(""))->required()->type_name("");
    // Passed on as text like the other values, so a word that is no number gets past the parser
    // and reaches ServeCommand.
    Value(*sub, "--port", args->port, "listen on port N (default: a free one)", "N");
    Value(*sub, "--host", args->host, "listen on address A (default 127.0.0.1, this machine only)", "A");
    sub->add_flag("--realtime", args->realtime, "run on the real clock (default: as fast as it goes)");
    sub->add_flag("--open", args->open, "open the page in the system's browser (xdg-open)");
    sub->footer(
        "exit status: 0 when stopped with Ctrl-C, 2 for bad input, a device folder in use by another\n"
        "qxsim or a port that cannot be had.");
    subs[sub] = {[args] { return ServeCommand(*args); },
                 "serve: no device folder given (see qxsim serve --help)"};
}

void AddSweep(CLI::App& app, HelpFormatter& help, std::map<CLI::App*, Subcommand>& subs) {
    auto args = std::make_shared<SweepArgs>();
    CLI::App* sub = app.add_subcommand(
        "sweep", "cut the power and fail operations at every step of an update, and check\n"
                 "that the device still starts and the next run finishes the job");
    // The names of the states come from SweepStates(), so this part of the help follows the code
    // that defines them. Its text has to end with a line break, as the sentence about DIR begins a
    // new line right after it. The string is put together whenever the commands are set up,
    // whichever of them is then run.
    help.About(
        sub,
        "Cuts the power and fails operations at every step of an update, on copies of a device state,\n"
        "and checks after each fault what the device's start-up needs (a boot block copy with a valid sum,\n"
        "an OS copy in use that passes its check, the MCU running a whole firmware or in its update mode,\n"
        "no damaged image or file that reads as installed, SYSTEM.BOX old or new with a valid sum); then\n"
        "the tool runs again with the same card and no fault, the user answering Y, and must end on\n"
        "screen 156 or 154 with every component at the package version.\n"
        "\n"
        "Depth 1 is every single fault of the update: the power cut before, during (torn) and after each\n"
        "write-like operation (a torn operation keeps half of its sectors or bytes, cut-torn-N, the first\n"
        "one only, cut-torn1-N, or all but the last, cut-tornlast-N; a NAND sector is never split); each\n"
        "NAND write and each NAND read failed once (fail-once-N) and for good (fail-good-N); each file\n"
        "read failed once; a bit flipped in what each NAND read and each file read brings (flip-N-BIT);\n"
        "the card pulled before each read of it (pull-card-N). Depth 2 adds, for each cut, cuts in the run\n"
        "that recovers from it (cut-after-203/cut-torn-92), and for each failed or flipped read and failed\n"
        "write, cuts later in the same run (fail-once-120+cut-after-305): the K first of them and K more\n"
        "picked with the seed.\n"
        "A chain is up to 5 cuts, each picked in the run that recovers from the one before. The device is\n"
        "checked after every run of a case, not only after the last.\n"
        "\n"
        "The device states (--state, a list separated by commas, or all; default first):\n" +
            SweepStates() +
            "DIR, when given, is a device folder with a card that is swept in place of the states; it is "
            "never\n"
            "changed.\n"
            "\n"
            "The copies go into the host's temporary folder (TMPDIR). Progress goes to stderr (a line that\n"
            "updates itself on a terminal, a line a tenth otherwise; --quiet: none), the table to stdout: "
            "per\n"
            "state and depth, the cases made, how many there are of that kind in all, the runs of the tool\n"
            "they took, what failed, and the runs per second (wall time) on the jobs used; for depth 2 with\n"
            "every cut also the distinct states of the device made and recovered.\n"
            "Ctrl-C, SIGTERM or SIGHUP stops the sweep: the cases running are ended and the copies removed.");
    // Not required, unlike the folder of the other commands: without it the states chosen with
    // --state are swept. This is also why the record below has no text for a missing positional.
    sub->add_option_function<std::string>(
        "DIR", [args](const std::string& v) { args->dir = v; }, "a device folder with a card to sweep");
    Value(*sub, "--state", args->state, "the device states to sweep (default first)", "LIST");
    Value(*sub, "--jobs", args->jobs, "cases run at once (default: one per core)", "N");
    Value(
        *sub, "--sample", args->sample,
        "depth 1: only the cases on the boot area, the one-sector\nNAND writes (the image markers and their "
        "clears), the\nversion files and SYSTEM.BOX, the card pulled before\nthe first read of each package, "
        "and N others picked\nwith the seed",
        "N");
    Value(*sub, "--seed", args->seed, "the seed of the sample, the picks and the bits flipped\n(default 1)",
          "S");
    Value(*sub, "--depth", args->depth, "1 (default) or 2", "D");
    // Held as text because the value may be a number or the word all. The same goes for --shard,
    // whose value may be K/N, env or env/N.
    Value(*sub, "--second", args->second,
          "depth 2: the K cuts right after each fault of depth 1\nand K more picked (default 2); all: every "
          "cut "
          "of the\nupdate and every cut of the run that recovers from it,\neach distinct state of the device "
          "made and recovered\nonce (a failed or flipped read or a failed write keeps\n2 cuts after it and 2 "
          "picked); the table counts the\ndistinct states, the failing list names one case of\neach failing "
          "state",
          "K|all");
    Value(*sub, "--chains", args->chains, "N seeded chains of cuts on each state (default 0)", "N");
    Value(*sub, "--shard", args->shard,
          "runs the K-th of N disjoint parts of the cases, for\nrunning one sweep on many machines or as the "
          "jobs "
          "of a\nbatch engine: the cases of depth 1 and the chains\nnumbered K-1 modulo N, and the cases of "
          "depth "
          "2 that\nextend them (with --second all, the distinct states of\nthe update numbered K-1 modulo N "
          "and "
          "the cases that\nstart with them). env takes K (counted from 0 there)\nfrom GTEST_SHARD_INDEX, "
          "SLURM_ARRAY_TASK_ID or\nJOB_COMPLETION_INDEX, and N from env/N or from\nGTEST_TOTAL_SHARDS or "
          "SLURM_ARRAY_TASK_COUNT",
          "K/N|env|env/N");
    Value(
        *sub, "--results", args->results,
        "writes every case's result to FILE, one JSON object a\nline (JSON Lines), for qxsim sweep-report to "
        "merge with\nthose of the other shards (with --second all, one for\neach distinct state of the "
        "update, "
        "with the cases that\nstart with it counted)",
        "FILE");
    Value(*sub, "--report", args->report,
          "also write the sweep as one self-contained HTML file:\nthe table, the failing cases with their "
          "replay\n"
          "commands, and a picture of the cases by operation\nand outcome",
          "FILE");
    // The case ID is stored in the field named only. It is a single ID here, unlike the package
    // list that the card command keeps in a field of that name.
    Value(*sub, "--case", args->only,
          "runs one case on one state (as the table names it) and\nsays what each check found", "ID");
    sub->add_flag(
        "--list", args->list,
        "lists the operations of the clean update of one state\nand the ids of their cases, and stops");
    // Takes two words after the option name, the state and the folder. That folder is not the
    // positional DIR, which is a device to sweep.
    sub->add_option(
           "--make-state", args->makeState,
           "makes the device folder of state S in DIR (with its\ncard) and stops, for replaying a case "
           "by hand with\nqxsim run DIR --fault ID")
        ->expected(2)
        ->type_name("S DIR");
    sub->add_flag("--json", args->json,
                  "print the table as one JSON object instead\n(docs/json/qxsim-sweep.md)");
    sub->add_flag("--quiet", args->quiet, "no progress on stderr");
    sub->footer(
        "exit status: 0 when every case passed, 1 when one failed, 2 for bad input, 128 + the signal's\n"
        "number when stopped by one.");
    subs[sub] = {[args] { return SweepCommand(*args); }, ""};
}

void AddSweepReport(CLI::App& app, HelpFormatter& help, std::map<CLI::App*, Subcommand>& subs) {
    auto args = std::make_shared<SweepReportArgs>();
    CLI::App* sub = app.add_subcommand(
        "sweep-report", "merge the results of a sweep run in shards and check that they cover it");
    help.About(
        sub,
        "Merges the results that qxsim sweep --results wrote, one file a shard (--shard K/N), into the\n"
        "table the sweep would have printed run whole, with its failing cases and the commands that\n"
        "replay them. Checks that every shard of every device state is there once, that they all started\n"
        "from the same device folder and card (a digest of the folder, and the clean update's operations)\n"
        "and ran the same sweep (seed, depth, sample, chains), and that every case of the case list is\n"
        "there exactly once; anything else is listed under \"gaps:\". The wall time is summed over the\n"
        "shards.");
    // Takes all the free words of the command line, one results file each, and at least one of
    // them.
    sub->add_option("FILE", args->files, "the results files of the shards")->required()->type_name("");
    Value(*sub, "--report", args->report,
          "also write the merged sweep as one self-contained HTML\nfile (as sweep --report does)", "OUT");
    sub->footer(
        "exit status: 0 when every case is there once and passed, 1 for a failing case or a gap, 2 for a\n"
        "file that cannot be read or a line that is not a sweep's result.");
    subs[sub] = {[args] { return SweepReportCommand(*args); },
                 "sweep-report: no results file given (see qxsim sweep-report --help)"};
}

// A one-line reason for a command line CLI11 refused, in the words of the commands' own errors.
std::string Reason(const CLI::ParseError& e) {
    std::string what = e.what();
    // "--dic: 1 required TEXT missing"
    if (e.get_name() == "ArgumentMismatch" && what.find("required") != std::string::npos &&
        what.find("missing") != std::string::npos) {
        // The option's name is what stands before the first colon: "--dic: 1 required V missing"
        // has it at index 5, so the first five characters give "--dic needs a value".
        return what.substr(0, what.find(':')) + " needs a value";
    }
    // Meant for the mismatches that the first test lets through, such as one word given where this
    // option takes two.
    if (e.get_name() == "ArgumentMismatch" && what.find("--make-state") == 0) {
        return "--make-state needs a state and a folder";
    }
    return what;
}

} // namespace

// Expects the program's name in words[0]. The steps depend on their order: settings, then
// commands, then a check of the first word, then the parse, then the leftover words, and the
// command itself last. A bad command line therefore returns before anything has been done to a
// device folder.
int Main(const std::vector<std::string>& words) {
    CLI::App app{kAbout, "qxsim"};
    auto help = std::make_shared<HelpFormatter>();
    // Must come before the Add calls, as must the help flag, the footer and the option defaults: a
    // subcommand takes over these settings from its parent at the moment it is added, and later
    // changes to the app would not reach it.
    app.formatter(help);
    app.set_help_flag("-h,--help", "show this help and exit");
    app.set_version_flag(
        "--version", std::string("qxsim ") + qxtools::kVersion + " (for the " + qxtools::kDeviceModel + ")",
        "show the tool's version and the device it builds for, and exit");
    // Exactly one command per call. A parse without one ends in a RequiredError, so once the parse
    // has succeeded there is a command to run.
    app.require_subcommand(1);
    // Makes CLI11 collect the words it does not know instead of raising its own error for them;
    // Main reports them after the parse, with a hint at the right help.
    app.allow_extras();
    // CLI11 by default refuses an option that is given twice. With this the last one counts, which
    // lets a script's options be overridden by adding more at the end.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer("qxsim COMMAND --help shows a command's options and exit status.\n"
               "exit status: 0 for success, 1 when the device would not end well (a screen that is not a\n"
               "success, a damaged card), 2 for bad input.");
    // Filled by the Add calls, whose order is also the order of the commands in the help. The
    // map's own order, by address, has no effect.
    std::map<CLI::App*, Subcommand> subs;
    AddInit(app, *help, subs);
    AddCard(app, *help, subs);
    AddPut(app, *help, subs);
    AddPlan(app, *help, subs);
    AddRun(app, *help, subs);
    AddDemo(app, *help, subs);
    AddSweep(app, *help, subs);
    AddSweepReport(app, *help, subs);
    AddServe(app, *help, subs);
    for (const auto& [sub, _] : subs) {
        sub->allow_extras();
        sub->group("Commands");
    }

    // Also guards the iterator arithmetic below, which needs at least the program's name. The help
    // goes to stderr here, since a call without a command is an error, while --help prints to
    // stdout.
    if (words.size() < 2) {
        std::fputs(app.help().c_str(), stderr);
        return kExitUsage;
    }
    // Checked before the parse because unknown words are allowed there: a mistyped "qxsim inti"
    // would be set aside as an extra and then reported as "no command given". A first word with a
    // dash passes, so that --help and --version reach CLI11.
    const bool known = !app.get_subcommands([&](CLI::App* s) { return s->get_name() == words[1]; }).empty();
    if (words[1].empty() || (words[1][0] != '-' && !known)) {
        return Fail("unknown command '" + words[1] + "' (see qxsim --help)");
    }
    // CLI11's parse for a vector takes the words from the back, so they are handed over in reverse
    // and without the program's name: qxsim init dev becomes {dev, init}.
    std::vector<std::string> reversed(words.rbegin(), words.rend() - 1);
    CLI::App* sub = nullptr;
    // Gives the command that the parse has reached, or null when it stopped before one. It works
    // after a failed parse too, which the handlers below rely on.
    auto selected = [&]() -> CLI::App* {
        auto parsed = app.get_subcommands();
        return parsed.empty() ? nullptr : parsed.front();
    };
    try {
        app.parse(reversed);
        sub = selected();
    } catch (const CLI::Success& e) {
        // Success is how CLI11 reports --help and --version. It derives from ParseError, so its
        // handler has to come first or a request for help would be printed as an error. App::exit
        // writes the help of the chosen command, if there is one, and returns 0.
        std::ostringstream out, err;
        int code = app.exit(e, out, err);
        std::fputs(out.str().c_str(), stdout);
        return code;
    } catch (const CLI::ParseError& e) {
        // Asked for again because the throw skipped the assignment in the try block.
        sub = selected();
        const std::string where = sub != nullptr ? sub->get_name() + ": " : "";
        // The two RequiredError cases are told apart by sub: with a command its positional is
        // missing, without one the command itself is. This error is raised before leftover words
        // are looked at, so qxsim init --foo reports the missing folder and not the option.
        if (sub != nullptr && e.get_name() == "RequiredError" && !subs[sub].missing.empty()) {
            return Fail(subs[sub].missing);
        }
        if (sub == nullptr && e.get_name() == "RequiredError") {
            return Fail("no command given (see qxsim --help)");
        }
        return Fail(where + Reason(e));
    }
    // The argument true includes the words left over in the subcommand, where most typing errors
    // end up. Only the first one is reported, and the command does not run, so a misspelled option
    // never starts it with the remaining ones.
    std::vector<std::string> extra = app.remaining(true);
    if (!extra.empty()) {
        // The rfind from position 0 is a test for a leading dash. With plan dev --jsn the message
        // is "plan: unknown option '--jsn' (see qxsim plan --help)"; with plan dev x it is
        // "unexpected word 'x'".
        const std::string& w = extra.front();
        const std::string where = sub != nullptr ? sub->get_name() + ": " : "";
        return Fail(where +
                    (w.rfind("-", 0) == 0 ? "unknown option '" + w + "'" : "unexpected word '" + w + "'") +
                    " (see qxsim " + (sub != nullptr ? sub->get_name() + " " : "") + "--help)");
    }
    // The lookup has to find a record: for a command that was never put into subs, operator[]
    // would add an empty one, and calling its empty function throws std::bad_function_call.
    return subs[sub].run();
}

} // namespace qxsim

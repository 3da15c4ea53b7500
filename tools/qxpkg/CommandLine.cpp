#include "tools/qxpkg/CommandLine.h"

#include "tools/common/Version.h"

#include <cstdio>
#include <memory>
#include <sstream>

namespace qxpkg {

namespace {

// The help of one command: the usage line first, as a reader of a terminal or a man page expects.
class Help : public CLI::Formatter {
public:
    Help(std::string synopsis, std::string text) : m_synopsis(std::move(synopsis)), m_text(std::move(text)) {
        label("Positionals", "Arguments");
        column_width(32);
    }
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
        std::ostringstream out;
        out << "usage: " << m_synopsis << "\n\n" << (m_text.empty() ? app->get_description() + "\n" : m_text);
        out << make_positionals(app) << make_groups(app, mode) << make_subcommands(app, mode);
        if (!app->get_footer().empty()) {
            out << "\n" << app->get_footer() << "\n";
        }
        return out.str();
    }

private:
    std::string m_synopsis;
    std::string m_text;
};

// The full name of a command for its hints: "qxpkg mcu".
std::string CommandName(const CLI::App& app) {
    return app.get_parent() == nullptr ? app.get_name()
                                       : CommandName(*app.get_parent()) + " " + app.get_name();
}

// The command that was being parsed when the error came: the last one named on the line.
const CLI::App& Innermost(const CLI::App& app) {
    for (const CLI::App* sub : app.get_subcommands()) {
        return Innermost(*sub);
    }
    return app;
}

// CLI11 checks the required options before it complains about words it does not know; a word
// that is no option (most likely a misspelt one) says more than the option it hid.
std::optional<std::string> UnknownWord(const CLI::App& app) {
    for (const std::string& word : app.remaining()) {
        if (word != "--") {
            return word.size() > 1 && word[0] == '-' ? "unknown option " + word
                                                     : "unexpected argument '" + word + "'";
        }
    }
    for (const CLI::App* sub : app.get_subcommands()) {
        if (auto found = UnknownWord(*sub)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<std::string> RepeatedOption(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_items_expected_max() == 1 && option->count() > 1) {
            return option->get_name() + " is given twice";
        }
    }
    for (const CLI::App* sub : app.get_subcommands()) {
        if (auto found = RepeatedOption(*sub)) {
            return found;
        }
    }
    return std::nullopt;
}

// "--firmware: 1 required FW.bin missing" is CLI11's way of saying that an option lacks its value.
std::string Reworded(const CLI::ParseError& e) {
    std::string text = e.what();
    size_t colon = text.find(": 1 required ");
    if (e.get_name() == "ArgumentMismatch" && colon != std::string::npos && text.ends_with(" missing")) {
        return text.substr(0, colon) + " needs a value";
    }
    return text;
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return text;
}

} // namespace

void SetHelp(CLI::App& app, const std::string& synopsis, const std::string& text, const std::string& footer) {
    app.formatter(std::make_shared<Help>(synopsis, text));
    app.footer(footer);
}

void SetVersionFlag(CLI::App& app) {
    app.set_version_flag(
        "--version", app.get_name() + " " + qxtools::kVersion + " (for the " + qxtools::kDeviceModel + ")",
        "show the tool's version and the device it builds for, and exit");
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv) {
    const std::string tool = app.get_name();
    // A first word that is no option and no command is a command misspelt, not a missing one.
    if (argc > 1 && argv[1][0] != '-' && !app.get_subcommands({}).empty()) {
        bool known = false;
        for (const CLI::App* sub : app.get_subcommands({})) {
            known = known || sub->check_name(argv[1]);
        }
        if (!known) {
            std::fprintf(stderr, "%s: unknown command '%s' (see %s --help)\n", tool.c_str(), argv[1],
                         tool.c_str());
            return kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return kExitOk;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        std::string message = Reworded(e);
        if (auto word = UnknownWord(app)) {
            message = *word;
        } else if (auto repeated = RepeatedOption(app)) {
            message = *repeated;
        } else if (app.get_subcommands().empty() && !app.get_subcommands({}).empty()) {
            message = "a command is needed";
        }
        std::fprintf(stderr, "%s: %s (see %s --help)\n", tool.c_str(), OneLine(message).c_str(),
                     CommandName(Innermost(app)).c_str());
        return kExitUsage;
    }
    return std::nullopt;
}

int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "qxpkg: %s\n", message.c_str());
    return code;
}

} // namespace qxpkg

// Command-line words of the qxsim commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qxsim {

class Args {
public:
    Args(int argc, char** argv, int first);
    bool Empty() const { return m_words.empty(); }
    // Takes "--name" when it is next; true when taken.
    bool Flag(const std::string& name);
    // Takes "--name VALUE" when it is next. An error when the value is missing.
    std::optional<std::string> Option(const std::string& name, std::string* error);
    // The next word, when it does not start with "--".
    std::optional<std::string> Positional();
    const std::string& Peek() const { return m_words.front(); }

private:
    std::vector<std::string> m_words;
};

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the run ended on a screen that is not a success
constexpr int kExitUsage = 2;   // bad command line or unusable input

int Fail(const std::string& message, int code = kExitUsage);

} // namespace qxsim

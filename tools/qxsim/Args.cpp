/*
 * Consumes command-line words from the front: a call looks at the first word and removes it only
 * on a match, so callers try one option after another.
 */
#include "Args.h"

#include <cstdio>

namespace qxsim {

Args::Args(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
        m_words.emplace_back(argv[i]);
    }
}

bool Args::Flag(const std::string& name) {
    if (!m_words.empty() && m_words.front() == name) {
        m_words.erase(m_words.begin());
        return true;
    }
    return false;
}

// An empty result means either another word is next, with error untouched, or the value is
// missing, with error set; callers clear error first to tell these apart.
std::optional<std::string> Args::Option(const std::string& name, std::string* error) {
    if (m_words.empty() || m_words.front() != name) {
        return std::nullopt;
    }
    if (m_words.size() < 2) {
        *error = name + " needs a value";
        m_words.erase(m_words.begin());
        return std::nullopt;
    }
    std::string value = m_words[1];
    m_words.erase(m_words.begin(), m_words.begin() + 2);
    return value;
}

std::optional<std::string> Args::Positional() {
    if (m_words.empty() || m_words.front().rfind("--", 0) == 0) {
        return std::nullopt;
    }
    std::string w = m_words.front();
    m_words.erase(m_words.begin());
    return w;
}

int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "qxsim: %s\n", message.c_str());
    return code;
}

} // namespace qxsim

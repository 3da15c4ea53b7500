// Text put into the HTML reports: every character that HTML gives a meaning, in text or in a
// quoted attribute, as its entity, so that a file name or a debug line is shown and never read as
// markup.
#pragma once

#include <string>

namespace qxsim {

std::string HtmlEscape(const std::string& text);

} // namespace qxsim

// The sample card of qxsim card: a full set of packages for a device, one step newer than what it
// holds unless told otherwise, built for it and put on its card where it looks for them.
#pragma once

#include "Commands.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qxsim {

constexpr size_t kComponents = 4;

struct CardRequest {
    std::array<std::optional<std::string>, kComponents> versions; // none: one step after the installed
    std::array<bool, kComponents> write = {true, true, true, true};
    std::optional<size_t> damage;
};

// The request of the card command's options; false with a one-line reason naming the option.
bool MakeCardRequest(const CardArgs& args, CardRequest& request, std::string* error);

// Builds the packages `request` asks for the device in `dir` and writes each whole onto its card;
// every one is built before the first is written, so bad input writes nothing. `report` gets the
// device's versions and a line for each file written. The caller holds the device folder.
bool WriteSampleCard(const std::filesystem::path& dir, const CardRequest& request,
                     std::vector<std::string>& report, std::string* error);

} // namespace qxsim

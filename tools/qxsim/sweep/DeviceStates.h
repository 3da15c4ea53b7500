// The device states a sweep runs its cases on: devices as a maker ships them and as they are in the
// field, each with the packages of the update under test on its card. Each state is made from a
// fresh sample device by the same steps a maker would take with qxsim (init, card, run).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qxsim::sweep {

struct DeviceState {
    std::string name;
    std::string what; // one line for the help and the table
};

// Every state, in the order the sweep runs them; the first is the sample device's first update.
const std::vector<DeviceState>& DeviceStates();
const DeviceState* FindState(std::string_view name);

// Makes the device folder of `state` in `dir` (which must not exist or be empty): the device before
// the update, with its card. The updates the state needs before (a second update's first one) run
// `program` (the device program when empty). False with a one-line reason.
bool MakeState(const DeviceState& state, const std::filesystem::path& dir,
               const std::function<void()>& program, std::string* error);

} // namespace qxsim::sweep

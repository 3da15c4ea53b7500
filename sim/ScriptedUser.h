// The user of a simulated run: a list of actions, each taken when the device next waits for the
// user (idle), or at a given clock time.
#pragma once

#include "platform/Window.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct UserAction {
    enum class Kind {
        Key, // press and release a key (with `shiftKey` held when it is set)
        KeyDown,
        KeyUp,
        Tap, // pen down and up at `pt`
        PenDown,
        PenUp,
        CardOut,
        CardIn,
        Device, // anything else the device does (power, battery): `deviceAction` runs
    };
    explicit UserAction(Kind k) : kind(k) {}

    Kind kind;
    UINT vk = 0;
    UINT shiftKey = 0; // VK_LSHIFT or VK_RSHIFT held around the key; 0 for none
    POINT pt{};
    std::optional<uint64_t> at; // clock time; none: when the device is idle
    std::function<void()> deviceAction;
    std::string label; // for reports

    static UserAction Press(UINT vk, std::optional<uint64_t> at = std::nullopt);
    static UserAction ShiftPress(UINT vk, std::optional<uint64_t> at = std::nullopt,
                                 UINT shiftKey = VK_LSHIFT);
    static UserAction TapAt(POINT pt, std::optional<uint64_t> at = std::nullopt);
};

// Parses a key name as the commands take it: "y", "n", "enter", "shift+enter", "esc", "f10";
// "shift+" holds the left Shift key, "rshift+" the right one.
std::optional<UserAction> ParseKey(std::string_view name);

class ScriptedUser : public platform::InputSource {
public:
    void Add(UserAction action) { m_actions.push_back(std::move(action)); }
    size_t Remaining() const { return m_actions.size(); }
    // What was done, in order (labels), for reports.
    const std::vector<std::string>& Taken() const { return m_taken; }

    std::optional<uint64_t> NextTimedAction() const override;
    bool TakeDue(uint64_t now, std::vector<platform::InputEvent>& events) override;
    bool TakeIdle(uint64_t now, std::vector<platform::InputEvent>& events) override;

private:
    void Perform(const UserAction& a, std::vector<platform::InputEvent>& events);

    std::vector<UserAction> m_actions;
    std::vector<std::string> m_taken;
};

} // namespace sim

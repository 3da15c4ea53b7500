#include "sim/ScriptedUser.h"

#include "platform/Files.h"
#include "platform/Session.h"

#include <algorithm>
#include <cctype>

namespace sim {

using platform::InputEvent;

UserAction UserAction::Press(UINT vk, std::optional<uint64_t> at) {
    UserAction a{Kind::Key};
    a.vk = vk;
    a.at = at;
    a.label = "key " + std::to_string(vk);
    return a;
}

UserAction UserAction::ShiftPress(UINT vk, std::optional<uint64_t> at, UINT shiftKey) {
    UserAction a = Press(vk, at);
    a.shiftKey = shiftKey;
    a.label = std::string(shiftKey == VK_RSHIFT ? "rshift" : "shift") + "+key " + std::to_string(vk);
    return a;
}

UserAction UserAction::TapAt(POINT pt, std::optional<uint64_t> at) {
    UserAction a{Kind::Tap};
    a.pt = pt;
    a.at = at;
    a.label = "tap " + std::to_string(pt.x) + "," + std::to_string(pt.y);
    return a;
}

std::optional<UserAction> ParseKey(std::string_view name) {
    std::string n(name);
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    UINT shiftKey = 0;
    if (n.starts_with("shift+")) {
        shiftKey = VK_LSHIFT;
        n = n.substr(6);
    } else if (n.starts_with("rshift+")) {
        shiftKey = VK_RSHIFT;
        n = n.substr(7);
    }
    UINT vk = 0;
    if (n.size() == 1 && std::isalnum(static_cast<unsigned char>(n[0]))) {
        vk = static_cast<UINT>(std::toupper(static_cast<unsigned char>(n[0])));
    } else if (n == "enter" || n == "return") {
        vk = VK_RETURN;
    } else if (n == "esc" || n == "escape") {
        vk = VK_ESCAPE;
    } else if (n == "f10") {
        vk = VK_F10;
    } else {
        return std::nullopt;
    }
    UserAction a = shiftKey != 0 ? UserAction::ShiftPress(vk, std::nullopt, shiftKey) : UserAction::Press(vk);
    a.label = std::string(name);
    return a;
}

std::optional<uint64_t> ScriptedUser::NextTimedAction() const {
    std::optional<uint64_t> next;
    for (const UserAction& a : m_actions) {
        if (a.at && (!next || *a.at < *next)) {
            next = a.at;
        }
    }
    return next;
}

// With times 50, 20, 20 and now at 30, the two actions at 20 are taken in list order and the one
// at 50 stays. The return value tells whether an action was taken, even if it added no events.
bool ScriptedUser::TakeDue(uint64_t now, std::vector<InputEvent>& events) {
    bool took = false;
    // Timed actions in time order; equal times in the order given.
    for (;;) {
        auto it = m_actions.end();
        for (auto i = m_actions.begin(); i != m_actions.end(); ++i) {
            // The strict comparison keeps the earlier entry when times are equal.
            if (i->at && *i->at <= now && (it == m_actions.end() || *i->at < *it->at)) {
                it = i;
            }
        }
        if (it == m_actions.end()) {
            return took;
        }
        // Moved out and erased before Perform runs, because a deviceAction may add to the list,
        // which would invalidate the iterator.
        UserAction a = std::move(*it);
        m_actions.erase(it);
        Perform(a, events);
        took = true;
    }
}

bool ScriptedUser::TakeIdle(uint64_t, std::vector<InputEvent>& events) {
    // Timed actions are skipped even when overdue; those are left to TakeDue.
    auto it = std::find_if(m_actions.begin(), m_actions.end(), [](const UserAction& a) { return !a.at; });
    if (it == m_actions.end()) {
        return false;
    }
    UserAction a = std::move(*it);
    m_actions.erase(it);
    Perform(a, events);
    return true;
}

void ScriptedUser::Perform(const UserAction& a, std::vector<InputEvent>& events) {
    m_taken.push_back(a.label);
    switch (a.kind) {
    case UserAction::Kind::Key:
        if (a.shiftKey != 0) {
            events.push_back({InputEvent::Kind::KeyDown, a.shiftKey, {}});
        }
        events.push_back({InputEvent::Kind::KeyDown, a.vk, {}});
        events.push_back({InputEvent::Kind::KeyUp, a.vk, {}});
        if (a.shiftKey != 0) {
            events.push_back({InputEvent::Kind::KeyUp, a.shiftKey, {}});
        }
        break;
    case UserAction::Kind::KeyDown:
        events.push_back({InputEvent::Kind::KeyDown, a.vk, {}});
        break;
    case UserAction::Kind::KeyUp:
        events.push_back({InputEvent::Kind::KeyUp, a.vk, {}});
        break;
    case UserAction::Kind::Tap:
        events.push_back({InputEvent::Kind::PenDown, 0, a.pt});
        events.push_back({InputEvent::Kind::PenUp, 0, a.pt});
        break;
    case UserAction::Kind::PenDown:
        events.push_back({InputEvent::Kind::PenDown, 0, a.pt});
        break;
    case UserAction::Kind::PenUp:
        events.push_back({InputEvent::Kind::PenUp, 0, a.pt});
        break;
    case UserAction::Kind::CardOut:
        platform::Session::Current().Fs().SetMounted(u"\\Storage Card", false);
        break;
    case UserAction::Kind::CardIn:
        platform::Session::Current().Fs().SetMounted(u"\\Storage Card", true);
        break;
    case UserAction::Kind::Device:
        if (a.deviceAction) {
            a.deviceAction();
        }
        break;
    }
}

} // namespace sim

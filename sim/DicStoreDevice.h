// "DSK6:", the dictionary store in the device manager. While it is active "\Nand" is mounted;
// deactivating it unmounts "\Nand", activating it again mounts it. Activation reads the store
// driver's registry key ("Drivers\Builtin\NandDic"): without the key or its "DLL" value the
// activation fails. Each activation keeps the DLL it was made with and whether the storage
// manager's read-only filter key was present, so tests can see what the device would now run.
#pragma once

#include "sim/TracedDriver.h"

#include <optional>
#include <vector>

namespace platform {
class Session;
}

namespace sim {

constexpr char16_t kDicStoreName[] = u"DSK6:";
constexpr char16_t kDicStoreKey[] = u"Drivers\\Builtin\\NandDic";
constexpr char16_t kDicStoreFilterKey[] = u"System\\StorageManager\\Profiles\\NandDic\\Filters\\RoFilter";
constexpr char16_t kDicStoreMount[] = u"\\Nand";

class DicStoreDevice : public std::enable_shared_from_this<DicStoreDevice> {
public:
    struct Activation {
        uint64_t time = 0;
        bool ok = false;
        std::optional<std::u16string> dll;
        bool filterPresent = false;
    };

    explicit DicStoreDevice(std::shared_ptr<DriverTrace> trace);

    // Adds the active device to the session's device manager and mounts "\Nand"; or, for a device
    // without the store, unmounts "\Nand" and adds nothing.
    void Install(platform::Session& session, bool present);
    // Takes the device out of the device manager again (it is absent from now on).
    void Uninstall(platform::Session& session);

    bool IsActive() const { return m_active; }
    const std::vector<Activation>& Activations() const { return m_activations; }
    int Deactivations() const { return m_deactivations; }

private:
    bool Activate();
    void Deactivate();

    std::shared_ptr<DriverTrace> m_trace;
    bool m_active = false;
    std::vector<Activation> m_activations;
    int m_deactivations = 0;
};

} // namespace sim

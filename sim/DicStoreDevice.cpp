/*
 * Simulates the dictionary store as a device whose driver and mount come and go together. Install
 * registers it with callbacks into Activate and Deactivate, which work on the current session, so
 * that must be the session it was installed in.
 */
#include "sim/DicStoreDevice.h"

#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "platform/Text.h"

namespace sim {

namespace {

// The store as a stream device: it can be opened while active; the system sends it no control calls.
class DicStoreDriver : public TracedDriver {
public:
    explicit DicStoreDriver(std::shared_ptr<DriverTrace> trace)
        : TracedDriver(kDicStoreName, std::move(trace)) {}

protected:
    // Refuses any control code and leaves the output buffer and count untouched.
    BOOL Handle(DWORD, std::span<const BYTE>, std::span<BYTE>, DWORD*) override { return FALSE; }
};

} // namespace

DicStoreDevice::DicStoreDevice(std::shared_ptr<DriverTrace> trace) : m_trace(std::move(trace)) {}

void DicStoreDevice::Install(platform::Session& session, bool present) {
    // Clears an earlier installation first, so a repeated Install does not register the device
    // twice.
    Uninstall(session);
    if (!present) {
        session.Fs().SetMounted(kDicStoreMount, false);
        return;
    }
    // The callbacks hold the device, so they stay valid for as long as the device manager keeps them.
    std::shared_ptr<DicStoreDevice> self = shared_from_this();
    platform::DeviceRegistration reg;
    reg.legacyName = kDicStoreName;
    reg.deviceKey = kDicStoreKey;
    reg.deviceName = u"$device\\DSK6";
    reg.busName = u"";
    reg.activate = [self] { return self->Activate(); };
    reg.deactivate = [self] { self->Deactivate(); };
    session.Drivers().AddDevice(std::move(reg), true);
    session.Drivers().Register(kDicStoreName, std::make_shared<DicStoreDriver>(m_trace));
    session.Fs().SetMounted(kDicStoreMount, true);
    m_active = true;
}

// The recorded activations and the deactivation count are kept.
void DicStoreDevice::Uninstall(platform::Session& session) {
    session.Drivers().RemoveDevice(kDicStoreName);
    session.Drivers().Remove(kDicStoreName);
    m_active = false;
}

bool DicStoreDevice::Activate() {
    platform::Session& session = platform::Session::Current();
    platform::Registry& reg = session.Reg();
    Activation a;
    a.time = session.GetClock().Now();
    a.filterPresent = reg.KeyExists(kDicStoreFilterKey);
    if (reg.KeyExists(kDicStoreKey)) {
        a.dll = reg.GetString(kDicStoreKey, u"DLL");
    }
    a.ok = a.dll.has_value() && !a.dll->empty();
    // Recorded before the result is acted on, so failed attempts are listed too. A failure leaves
    // the driver, the mount and m_active as they were.
    m_activations.push_back(a);
    if (!a.ok) {
        return false;
    }
    session.Drivers().Register(kDicStoreName, std::make_shared<DicStoreDriver>(m_trace));
    session.Fs().SetMounted(kDicStoreMount, true);
    m_active = true;
    return true;
}

void DicStoreDevice::Deactivate() {
    platform::Session& session = platform::Session::Current();
    session.Drivers().Remove(kDicStoreName);
    session.Fs().SetMounted(kDicStoreMount, false);
    m_active = false;
    ++m_deactivations;
}

} // namespace sim

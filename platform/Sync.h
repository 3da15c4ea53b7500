// Named kernel objects: mutexes and events. Names are shared by every process of the device; the
// simulated display side creates its events in the same namespace.
#pragma once

#include "platform/Handles.h"

#include <map>
#include <memory>
#include <string>

constexpr DWORD EVENT_PULSE = 1;
constexpr DWORD EVENT_RESET = 2;
constexpr DWORD EVENT_SET = 3;
constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD ERROR_NOT_OWNER = 288; // ReleaseMutex of a mutex that nobody owns

namespace platform {

class EventObject : public KernelObject {
public:
    explicit EventObject(bool manualReset, bool set) : manualReset(manualReset), signalled(set) {}
    bool manualReset;
    bool signalled;
    int setCount = 0; // how often it was set, for tests
};

class MutexObject : public KernelObject {
public:
    bool owned = false;
};

class ObjectNamespace {
public:
    std::shared_ptr<KernelObject> Find(std::u16string_view name) const;
    void Add(std::u16string_view name, std::shared_ptr<KernelObject> object);
    // Test access: the event of that name while any handle to it is open.
    std::shared_ptr<EventObject> FindEvent(std::u16string_view name) const;

private:
    std::map<std::u16string, std::weak_ptr<KernelObject>, std::less<>> m_names;
};

} // namespace platform

HANDLE CreateMutexW(void* security, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
BOOL EventModify(HANDLE event, DWORD function);
inline BOOL SetEvent(HANDLE event) {
    return EventModify(event, EVENT_SET);
}
inline BOOL ResetEvent(HANDLE event) {
    return EventModify(event, EVENT_RESET);
}
// Waits on the clock; an event that nothing sets times out after `ms` of clock time.
DWORD WaitForSingleObject(HANDLE object, DWORD ms);
void Sleep(DWORD ms);
DWORD GetTickCount();

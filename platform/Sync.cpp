// Named mutexes and events, waits on the session clock.
//
// The simulated device runs one thread. A wait therefore never blocks: an object that is signalled
// is taken at once, and one that is not stays so for the whole wait, which takes the timeout off
// the clock and times out. A mutex is free or owned; waiting on a free one takes it, waiting on an
// owned one times out (recursive ownership is not modelled).
#include "platform/Sync.h"

#include "platform/Session.h"

namespace platform {

std::shared_ptr<KernelObject> ObjectNamespace::Find(std::u16string_view name) const {
    auto it = m_names.find(name);
    return it == m_names.end() ? nullptr : it->second.lock();
}

void ObjectNamespace::Add(std::u16string_view name, std::shared_ptr<KernelObject> object) {
    std::erase_if(m_names, [](const auto& e) { return e.second.expired(); });
    m_names[std::u16string(name)] = object;
}

std::shared_ptr<EventObject> ObjectNamespace::FindEvent(std::u16string_view name) const {
    return std::dynamic_pointer_cast<EventObject>(Find(name));
}

namespace {

bool Named(LPCWSTR name) {
    return name != nullptr && name[0] != 0;
}

// A new handle to the named object of type T when there is one (last error ERROR_ALREADY_EXISTS),
// nullptr with ERROR_INVALID_HANDLE when the name belongs to another kind of object, or a new object.
template <class T, class Make> HANDLE CreateNamed(LPCWSTR name, Make make) {
    Session& s = Session::Current();
    if (Named(name)) {
        if (std::shared_ptr<KernelObject> existing = s.Objects().Find(name)) {
            if (std::dynamic_pointer_cast<T>(existing) == nullptr) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            SetLastError(ERROR_ALREADY_EXISTS);
            return s.Handles().Add(std::move(existing));
        }
    }
    std::shared_ptr<T> object = make();
    if (Named(name)) {
        s.Objects().Add(name, object);
    }
    SetLastError(0);
    return s.Handles().Add(std::move(object));
}

} // namespace

} // namespace platform

using namespace platform;

HANDLE CreateMutexW(void*, BOOL initialOwner, LPCWSTR name) {
    return CreateNamed<MutexObject>(name, [&] {
        auto m = std::make_shared<MutexObject>();
        m->owned = initialOwner != FALSE;
        return m;
    });
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto m = Session::Current().Handles().Get<MutexObject>(mutex);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!m->owned) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    m->owned = false;
    return TRUE;
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    return CreateNamed<EventObject>(
        name, [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    if (!Named(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Session& s = Session::Current();
    std::shared_ptr<EventObject> event = s.Objects().FindEvent(name);
    if (event == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return s.Handles().Add(std::move(event));
}

BOOL EventModify(HANDLE event, DWORD function) {
    auto e = Session::Current().Handles().Get<EventObject>(event);
    if (e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    switch (function) {
    case EVENT_SET:
        e->signalled = true;
        ++e->setCount;
        return TRUE;
    case EVENT_RESET:
        e->signalled = false;
        return TRUE;
    case EVENT_PULSE:
        e->signalled = false; // no thread waits while the caller runs, so a pulse releases nobody
        return TRUE;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

DWORD WaitForSingleObject(HANDLE object, DWORD ms) {
    Session& s = Session::Current();
    std::shared_ptr<KernelObject> o = s.Handles().Lookup(object);
    bool taken = false;
    if (auto e = std::dynamic_pointer_cast<EventObject>(o)) {
        taken = e->signalled;
        if (taken && !e->manualReset) {
            e->signalled = false;
        }
    } else if (auto m = std::dynamic_pointer_cast<MutexObject>(o)) {
        taken = !m->owned;
        m->owned = true;
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (taken) {
        return WAIT_OBJECT_0;
    }
    if (ms == INFINITE) {
        SetLastError(ERROR_INVALID_PARAMETER); // nothing could ever signal it: fail instead of hanging
        return WAIT_FAILED;
    }
    s.GetClock().Sleep(ms);
    return WAIT_TIMEOUT;
}

void Sleep(DWORD ms) {
    Session::Current().GetClock().Sleep(ms);
}

DWORD GetTickCount() {
    return static_cast<DWORD>(Session::Current().GetClock().Now());
}

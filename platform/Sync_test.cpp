/*
 * Exercises named events and mutexes, waits and the tick count against a virtual clock. Objects
 * are made through the Win32-style calls and then inspected through the session's handle table and
 * namespace, which shows whether two handles share one object. Since a wait never blocks, its
 * effect is read from its result, the object's state and the clock.
 */
#include "platform/Sync.h"

#include "platform/Session.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Each test gets a fresh session, so names from another test are gone and the clock starts at 0.
class SyncTest : public ::testing::Test {
protected:
    Session session{BootConfig{}};
};

TEST_F(SyncTest, NamedEventCreatedTwiceIsOneObject) {
    // A stale error is planted so that the 0 expected below proves that a successful creation
    // writes the last error.
    SetLastError(99);
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, u"QxDisplayReady");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE b = CreateEventW(nullptr, TRUE, TRUE, u"QxDisplayReady");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(session.Handles().Get<EventObject>(a), session.Handles().Get<EventObject>(b));
    EXPECT_FALSE(session.Handles().Get<EventObject>(b)->manualReset); // the first creation's kind
    // Set through one handle and taken through the other, the event shows that its state belongs
    // to the object and not to the handle.
    EXPECT_TRUE(SetEvent(b));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);

    // Names are exact, as in the kernel.
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, u"qxdisplayready");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_NE(session.Objects().FindEvent(u"qxdisplayready"), session.Objects().FindEvent(u"QxDisplayReady"));
    CloseHandle(other);
    CloseHandle(a);
    // The namespace holds weak references, so it is the handle b that keeps the event alive here.
    EXPECT_NE(session.Objects().FindEvent(u"QxDisplayReady"), nullptr);
    CloseHandle(b);
    EXPECT_EQ(session.Objects().FindEvent(u"QxDisplayReady"), nullptr); // lives while a handle is open
    HANDLE again = CreateEventW(nullptr, FALSE, FALSE, u"QxDisplayReady");
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(again);
}

TEST_F(SyncTest, OpenEvent) {
    SetLastError(0);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, u"Present");
    HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Present");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(session.Handles().Get<EventObject>(opened), session.Objects().FindEvent(u"Present"));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"AMutex");
    // Events and mutexes share one set of names, so a name held by a mutex can neither be opened
    // nor created as an event.
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"AMutex"), nullptr);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"AMutex"), nullptr);
    CloseHandle(mutex);
    CloseHandle(opened);
    CloseHandle(created);
}

TEST_F(SyncTest, EventModifyAndWaits) {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, u"Auto");
    // This reference gives direct access to the state, and would also keep the event alive after
    // its handle is closed.
    std::shared_ptr<EventObject> e = session.Objects().FindEvent(u"Auto");
    ASSERT_NE(e, nullptr);
    // The steps run on one event and each starts from the state the last one left, so their order
    // matters. Two sets raise the count to 2 but leave a single signal: the first wait takes it at
    // once, and the second runs out its 100 ms and moves the clock to 100.
    struct Step {
        DWORD function; // 0: wait instead
        DWORD waitMs;
        DWORD result; // EventModify result or wait result
        bool signalledAfter;
        int setCountAfter;
        uint64_t clockAfter;
    } steps[] = {
        {EVENT_SET, 0, TRUE, true, 1, 0},      {EVENT_SET, 0, TRUE, true, 2, 0},
        {0, 100, WAIT_OBJECT_0, false, 2, 0},  // an auto-reset event resets
        {0, 100, WAIT_TIMEOUT, false, 2, 100}, // the timeout passes on the clock
        {0, 0, WAIT_TIMEOUT, false, 2, 100},   {0, INFINITE, WAIT_FAILED, false, 2, 100}, // would hang: fails
        {EVENT_SET, 0, TRUE, true, 3, 100},    {EVENT_RESET, 0, TRUE, false, 3, 100},
        {EVENT_SET, 0, TRUE, true, 4, 100},    {EVENT_PULSE, 0, TRUE, false, 4, 100},
        {99, 0, FALSE, false, 4, 100},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "function " << s.function << " wait " << s.waitMs);
        DWORD result = s.function != 0 ? static_cast<DWORD>(EventModify(h, s.function))
                                       : WaitForSingleObject(h, s.waitMs);
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(e->signalled, s.signalledAfter);
        EXPECT_EQ(e->setCount, s.setCountAfter);
        EXPECT_EQ(session.GetClock().Now(), s.clockAfter);
    }
    CloseHandle(h);

    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0); // a manual-reset event stays set
    CloseHandle(manual);
    EXPECT_FALSE(SetEvent(manual));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

TEST_F(SyncTest, NamedMutex) {
    HANDLE m = CreateMutexW(nullptr, TRUE, u"QxUpdateRunning");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    // The existing mutex is returned as it is, so asking for ownership here changes nothing and
    // the wait below finds it owned.
    HANDLE second = CreateMutexW(nullptr, TRUE, u"QxUpdateRunning");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(second, 50), WAIT_TIMEOUT);
    EXPECT_EQ(session.GetClock().Now(), 50u);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    // The first release freed the mutex, so this wait takes it without spending any of the 50 ms.
    EXPECT_EQ(WaitForSingleObject(second, 50), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(second));
    CloseHandle(second);
    CloseHandle(m);
}

TEST_F(SyncTest, SleepAndTickCount) {
    EXPECT_EQ(GetTickCount(), 0u);
    Sleep(1500);
    EXPECT_EQ(GetTickCount(), 1500u);
    // The clock gains 2^32 ms, which vanishes when the sum is cut to a DWORD, leaving 1500.
    session.GetClock().Sleep(0x100000000ull); // the tick count wraps at 32 bits
    EXPECT_EQ(GetTickCount(), 1500u);
}

} // namespace

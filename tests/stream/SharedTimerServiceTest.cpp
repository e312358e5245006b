/*
 * Tests SharedTimerService. The manual instance is advanced by Tick, 25 ms per tick, and stores
 * intervals of at least 25 ms. Each callback receives its client and its data. Suspend and Resume
 * pause a client's count. Clients may register and unregister from inside a callback. The
 * process-wide instance keeps a TimerThread timer only while it has clients.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "StreamTestSupport.h"
#include "stream/SharedTimerService.h"

namespace {

using namespace std::chrono_literals;
using Client = SharedTimerService::Client;

TEST(SharedTimerService, ClientsAreCalledOnceTheirIntervalHasPassed) {
    struct Case {
        int interval;
        int callsIn12Ticks;
    };
    // The elapsed time restarts at 0 after each call rather than carrying over. An interval of 60
    // fires at 75, 150, 225 and 300 ms, so 4 calls. An interval of 100 fires at ticks 4, 8 and 12,
    // so 3 calls. An interval of 10 becomes 25 and fires every tick, so 12 calls.
    for (const Case c : {Case{10, 12}, Case{25, 12}, Case{60, 4}, Case{100, 3}}) {
        auto service = SharedTimerService::CreateManual();
        int calls = 0;
        Client* seen = nullptr;
        intptr_t data = 0;
        Client* client = service->Register(
            c.interval,
            [&](Client* who, intptr_t d) {
                ++calls;
                seen = who;
                data = d;
            },
            42);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->interval, std::max(c.interval, 25));
        for (int i = 0; i < 12; ++i)
            service->Tick();
        EXPECT_EQ(calls, c.callsIn12Ticks) << c.interval;
        EXPECT_EQ(seen, client);
        EXPECT_EQ(data, 42);
    }
}

TEST(SharedTimerService, SuspendClearsElapsedTimeAndResumeNeverGoesBelowZero) {
    auto service = SharedTimerService::CreateManual();
    int calls = 0;
    Client* client = service->Register(
        75, [&](Client*, intptr_t) { ++calls; }, 0);
    service->Tick();
    service->Tick(); // 50 of 75 ms
    // Suspending discards the 50 ms already counted, so after Resume three more ticks (75 ms) are
    // needed.
    service->Suspend(client);
    for (int i = 0; i < 5; ++i)
        service->Tick();
    EXPECT_EQ(calls, 0);
    service->Resume(client);
    service->Tick();
    service->Tick();
    EXPECT_EQ(calls, 0); // counting started again from 0
    service->Tick();
    EXPECT_EQ(calls, 1);

    // Resume on a count of 0 leaves it at 0, so the single Suspend that follows keeps the client
    // paused.
    service->Resume(client); // already at 0
    service->Suspend(client);
    for (int i = 0; i < 6; ++i)
        service->Tick();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(client->suspendCount, 1);
}

// The first client removes itself and adds a new one during its own callback. The tick must still
// reach the other client. Whether the new client runs in that same tick is not pinned, hence at
// least 1.
TEST(SharedTimerService, CallbacksMayUnregisterAndRegisterDuringATick) {
    auto service = SharedTimerService::CreateManual();
    int selfRemoving = 0, other = 0, added = 0;
    service->Register(
        25,
        [&](Client* c, intptr_t) {
            ++selfRemoving;
            service->Unregister(c);
            service->Register(
                25, [&](Client*, intptr_t) { ++added; }, 0);
        },
        0);
    service->Register(
        25, [&](Client*, intptr_t) { ++other; }, 0);
    service->Tick();
    service->Tick();
    EXPECT_EQ(selfRemoving, 1);
    EXPECT_EQ(other, 2);
    EXPECT_GE(added, 1);
    EXPECT_EQ(service->ClientCount(), 2);
}

TEST(SharedTimerService, ProcessWideServiceRunsOnTheTimerThreadWhileItHasClients) {
    auto& service = SharedTimerService::Instance();
    const int timersBefore = TimerThread::Instance().ActiveCount();
    std::atomic<int> calls{0};
    std::mutex lock;
    std::string name;
    Client* client = service.Register(
        25,
        [&](Client*, intptr_t) {
            char n[32] = {};
            pthread_getname_np(pthread_self(), n, sizeof n);
            std::lock_guard guard(lock);
            name = n;
            ++calls;
        },
        0);
    ASSERT_NE(client, nullptr);
    // Registering the first client adds one timer to the timer thread, and the last Unregister
    // removes it.
    EXPECT_EQ(TimerThread::Instance().ActiveCount(), timersBefore + 1);
    ASSERT_TRUE(streamtest::WaitUntil([&] { return calls >= 2; }));
    service.Unregister(client);
    const int atUnregister = calls;
    std::this_thread::sleep_for(60ms);
    // Once Unregister returns, no further calls arrive.
    EXPECT_EQ(calls, atUnregister);
    EXPECT_EQ(TimerThread::Instance().ActiveCount(), timersBefore);
    std::lock_guard guard(lock);
    // The callbacks ran on the thread named "MMTimer". The name is read under the lock because it
    // was written on that thread.
    EXPECT_EQ(name, "MMTimer");
}

} // namespace

/*
 * Tests TMMHiTimer, a periodic timer whose OnTimer handler runs on the main thread (window mode,
 * or thread mode with Synchronize) or on a worker thread named "HiTimer". A timer exists only
 * while interval, handler and Enabled are all set, which the tests check through HasTimer and the
 * process-wide TimerThread count. TickLog records how many ticks arrived and on which thread.
 * Rebuilding, disabling or destroying the timer must stop and withdraw its ticks. Refused callback
 * modes and handler exceptions are reported through the message and error services that
 * ScopedTestServices captures.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "StreamTestSupport.h"
#include "stream/MMErrors.h"
#include "stream/MMHiTimer.h"
#include "support/TestServices.h"

namespace {

using namespace std::chrono_literals;
using streamtest::Settle;
using streamtest::WaitUntil;
auto& dispatcher() {
    return MainThreadDispatcher::Instance();
}

// Counts ticks and remembers where they ran.
struct TickLog {
    std::atomic<int> ticks{0};
    // Counts only ticks run on the main thread; comparing it with ticks shows whether every tick,
    // or none, was delivered there.
    std::atomic<int> onMain{0};
    std::mutex lock;
    std::string lastThreadName;
    TMMNotifyEvent Handler() {
        return [this](TMMComponent*) {
            if (dispatcher().IsMainThread()) ++onMain;
            // Zero-filled so the name stays terminated within the 32 bytes handed to
            // pthread_getname_np.
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                std::lock_guard guard(lock);
                lastThreadName = name;
            }
            // Incremented last, so a waiter that sees the new count also finds the main-thread
            // count and thread name for that tick already recorded.
            ++ticks;
        };
    }
};

TEST(TMMHiTimer, DefaultsAndNoTimerWithoutIntervalHandlerOrEnabled) {
    TMMHiTimer plain;
    EXPECT_EQ(plain.Interval(), 1000);
    EXPECT_TRUE(plain.Enabled());
    EXPECT_EQ(plain.CallBackMode(), cmWindow);
    EXPECT_EQ(plain.Priority(), tpNormal);
    EXPECT_TRUE(plain.Synchronize());
    EXPECT_FALSE(plain.WaitForTerminate());
    EXPECT_FALSE(plain.HasTimer()); // no OnTimer

    struct Case {
        int interval;
        bool handler;
        bool enabled;
    };
    // ActiveCount is shared by the whole process, so it is measured first and each configuration
    // must leave it unchanged, not at zero.
    const int before = TimerThread::Instance().ActiveCount();
    // Each case lacks one requirement: a zero interval, no handler, or disabled. Enabled is set
    // before interval and handler, so no case has all three even for a moment.
    for (const Case c : {Case{0, true, true}, Case{10, false, true}, Case{10, true, false}}) {
        TickLog log;
        TMMHiTimer timer;
        timer.SetEnabled(c.enabled);
        timer.SetInterval(c.interval);
        if (c.handler) timer.SetOnTimer(log.Handler());
        EXPECT_FALSE(timer.HasTimer());
        EXPECT_EQ(TimerThread::Instance().ActiveCount(), before);
    }
}

TEST(TMMHiTimer, WindowModeDeliversOnTheMainThread) {
    TickLog log;
    TMMHiTimer timer;
    timer.SetInterval(5);
    timer.SetOnTimer(log.Handler());
    EXPECT_TRUE(timer.HasTimer());
    ASSERT_TRUE(WaitUntil([&] { return log.ticks >= 3; }));
    // Disabling first stops further ticks from changing either counter between the two loads.
    timer.SetEnabled(false);
    EXPECT_EQ(log.onMain.load(), log.ticks.load());
}

TEST(TMMHiTimer, WindowModeKeepsAtMostTenTicksWhileTheMainThreadIsBlocked) {
    TickLog log;
    TMMHiTimer timer;
    timer.SetInterval(10);
    timer.SetOnTimer(log.Handler());
    // At 10 ms a second spans about a hundred intervals, far more than MaxPendingTicks, so the cap
    // on queued ticks bounds what ProcessPending can deliver.
    std::this_thread::sleep_for(1s); // the main thread serves nothing meanwhile
    dispatcher().ProcessPending();
    const int delivered = log.ticks;
    EXPECT_GE(delivered, 1);
    EXPECT_LE(delivered, TMMHiTimer::MaxPendingTicks);
}

TEST(TMMHiTimer, RebuildingWithdrawsTicksStillQueuedForTheOldTimer) {
    TickLog first, second;
    TMMHiTimer timer;
    timer.SetInterval(2);
    timer.SetOnTimer(first.Handler());
    // At 2 ms, 50 ms lets roughly two dozen ticks queue for the first handler; replacing the
    // handler must withdraw all of them.
    std::this_thread::sleep_for(50ms); // ticks queue up for the main thread
    timer.SetOnTimer(second.Handler());
    ASSERT_TRUE(WaitUntil([&] { return second.ticks >= 2; }));
    EXPECT_EQ(first.ticks, 0);

    // Changing the interval rebuilds the timer in place: HasTimer stays true and ticks keep
    // reaching the second handler.
    timer.SetInterval(3); // still one timer
    EXPECT_TRUE(timer.HasTimer());
    std::this_thread::sleep_for(30ms);
    timer.SetEnabled(false);
    // The count at disabling must be final; Settle gives any queued or in-flight tick time to show
    // up.
    const int atDisable = second.ticks;
    Settle();
    EXPECT_EQ(second.ticks, atDisable);
    EXPECT_FALSE(timer.HasTimer());
}

TEST(TMMHiTimer, ThreadModeRunsOnTheMainThreadOnlyWhenSynchronized) {
    for (const bool synchronize : {true, false}) {
        TickLog log;
        TMMHiTimer timer;
        timer.SetCallBackMode(cmThread);
        timer.SetSynchronize(synchronize);
        timer.SetPriority(tpHigher);
        timer.SetInterval(5);
        timer.SetOnTimer(log.Handler());
        ASSERT_TRUE(WaitUntil([&] { return log.ticks >= 3; })) << synchronize;
        timer.SetEnabled(false);
        if (synchronize) {
            EXPECT_EQ(log.onMain.load(), log.ticks.load());
        } else {
            EXPECT_EQ(log.onMain.load(), 0);
            std::lock_guard guard(log.lock);
            // Without Synchronize the tick runs on the timer's own thread, identified by the name
            // it carries.
            EXPECT_EQ(log.lastThreadName, "HiTimer");
        }
    }
}

TEST(TMMHiTimer, DestroyingWhileTicksRunIsSafe) {
    for (const bool synchronize : {true, false}) {
        TickLog log;
        auto timer = std::make_unique<TMMHiTimer>();
        timer->SetCallBackMode(cmThread);
        timer->SetSynchronize(synchronize);
        timer->SetWaitForTerminate(true);
        timer->SetInterval(1);
        timer->SetOnTimer(log.Handler());
        ASSERT_TRUE(WaitUntil([&] { return log.ticks >= 2; }));
        // log outlives the timer, so a tick run after destruction would show as a count that
        // changes during Settle.
        timer.reset();
        const int atDestroy = log.ticks;
        Settle();
        EXPECT_EQ(log.ticks, atDestroy);
    }
}

TEST(TMMHiTimer, CallbackModeIsRefusedWithAMessageAndTheModeStays) {
    ScopedTestServices services;
    for (const TMMCBMode before : {cmWindow, cmThread}) {
        TMMHiTimer timer;
        timer.SetCallBackMode(before);
        // cmCallback is refused whatever the previous mode: the mode stays, and one message is
        // shown per refusal, two in total.
        timer.SetCallBackMode(cmCallback);
        EXPECT_EQ(timer.CallBackMode(), before);
    }
    const auto shown = services.messages->Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "TMMHiTimer");
    EXPECT_EQ(
        shown[0].text,
        "\"CallBacks\" are called at interrupt time !\n\rThis is currently only supported under Windows 95");
}

TEST(TMMHiTimer, ErrorsOfAHandlerReachTheErrorHandler) {
    ScopedTestServices services;
    for (const TMMCBMode mode : {cmWindow, cmThread}) {
        std::atomic<int> calls{0};
        TMMHiTimer timer;
        timer.SetCallBackMode(mode);
        // Synchronize off keeps thread-mode ticks on the worker, so the exception is raised there
        // and must still reach the error handler.
        timer.SetSynchronize(false);
        timer.SetInterval(5);
        timer.SetOnTimer([&](TMMComponent*) {
            // Only the first call throws; later calls show the timer keeps ticking after an error.
            if (calls++ == 0) throw EMMHiTimerError("tick failed");
        });
        ASSERT_TRUE(WaitUntil([&] { return calls >= 2 && !services.errors->Messages().empty(); }));
        timer.SetEnabled(false);
        Settle(10ms);
    }
    // One error per mode, in order, and none from the ticks that followed.
    EXPECT_EQ(services.errors->Messages(), (std::vector<std::string>{"tick failed", "tick failed"}));
}

} // namespace

/*
 * Checks the process-wide `MainThreadDispatcher`, which runs work from other threads on the main
 * thread. `Post` queues work under an owner key to run later and in order, and `RemovePosts`
 * withdraws one owner's work. `RunAndWait` blocks the caller until the main thread has run the
 * task and rethrows its exception, while on the main thread it runs the task directly.
 * `WaitServing` waits on the main thread while still answering those requests. It also checks that
 * `SynchronizeDSP` reaches the main thread from DSP threads, foreign threads and the main thread
 * itself, and that threads start suspended with a name. Every test shares the one dispatcher, so
 * work left over from one test can reach the next.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "stream/MMErrors.h"
#include "stream/MMThread.h"
#include "stream/MainThreadDispatcher.h"

namespace {

auto& dispatcher() {
    return MainThreadDispatcher::Instance();
}

void spinEventLoop(int ms = 20) {
    QEventLoop loop;
    // Quits the loop after `ms` milliseconds, so queued posts get that long to run.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A main thread that waits for work sleeps through Wake() and wakes for a post or a run-and-wait
// request from another thread.
TEST(MainThreadDispatcher, WaitForWorkWakesForPostsAndRequestsOnly) {
    using namespace std::chrono_literals;
    // Runs anything left over from earlier tests, so `WaitForWork` sees only this test's work.
    dispatcher().ProcessPending();
    std::thread waker([] { dispatcher().Wake(); });
    EXPECT_FALSE(dispatcher().WaitForWork(50ms)) << "Wake() is not work";
    waker.join();

    bool ran = false;
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        // `&ran` is only the owner key, the same kind of key that `RemovePosts` matches.
        dispatcher().Post(&ran, [&] { ran = true; });
    });
    EXPECT_TRUE(dispatcher().WaitForWork(10s));
    poster.join();
    dispatcher().ProcessPending();
    EXPECT_TRUE(ran);

    std::atomic<bool> answered{false};
    std::thread asker([&] {
        dispatcher().RunAndWait([] {});
        answered = true;
    });
    EXPECT_TRUE(dispatcher().WaitForWork(10s));
    // The asker blocks in `RunAndWait` until this runs its task, so joining before this call would
    // deadlock.
    dispatcher().ProcessPending();
    asker.join();
    EXPECT_TRUE(answered);
}

TEST(MainThreadDispatcher, PostsRunLaterOnTheMainThreadInOrder) {
    std::vector<int> ran;
    std::atomic<bool> onMain{true};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            dispatcher().Post(&ran, [&, i] {
                ran.push_back(i);
                onMain = onMain && dispatcher().IsMainThread();
            });
    });
    worker.join();
    // Posts never run on the posting thread or during `Post`.
    EXPECT_TRUE(ran.empty());
    spinEventLoop();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onMain);
}

TEST(MainThreadDispatcher, RemovePostsWithdrawsOnlyThatOwnersWork) {
    int a = 0, b = 0;
    // Owner keys are addresses, so `a` and `b` name separate owners.
    dispatcher().Post(&a, [&] { ++a; });
    dispatcher().Post(&b, [&] { ++b; });
    dispatcher().RemovePosts(&a);
    dispatcher().ProcessPending();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST(MainThreadDispatcher, RunAndWaitFromWorkerRunsOnMainAndRethrows) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    std::string caught;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        dispatcher().RunAndWait([&] { ranOnMain = dispatcher().IsMainThread(); });
        returned = true;
        try {
            // The exception is thrown on the main thread and reaches the worker as the same type
            // with the same message.
            dispatcher().RunAndWait([] { throw EMMWaveOutError("boom"); });
        } catch (const EMMWaveOutError& e) {
            caught = e.what();
        }
        finished = true;
    });
    // A main-thread wait that serves requests does not deadlock against the worker.
    const bool done = dispatcher().WaitServing([&] { return finished.load(); }, std::chrono::seconds(10));
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(returned);
    EXPECT_EQ(caught, "boom");
}

TEST(MainThreadDispatcher, RunAndWaitOnMainRunsDirectly) {
    bool ran = false;
    dispatcher().RunAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);
}

class SyncThread : public TMMDSPThread {
public:
    // Registers the thread while it exists, as `RegisteredCount` shows.
    SyncThread() : TMMDSPThread("TestSync", nullptr) {}
    ~SyncThread() override {
        Terminate();
        WaitFor();
    }
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> waited{false};
    std::atomic<bool> sawItself{false};

protected:
    void DSPExecute() override {
        // `Current` reports the DSP thread that is running the code.
        sawItself = Current() == this;
        bool flag = false;
        SynchronizeDSP([&] {
            ranOnMain = MainThreadDispatcher::Instance().IsMainThread();
            flag = true;
        });
        waited = flag; // SynchronizeDSP returned only after the task ran
    }
};

TEST(SynchronizeDSP, FromDSPThreadRunsOnMainAndWaits) {
    const int before = TMMDSPThread::RegisteredCount();
    {
        SyncThread t;
        EXPECT_EQ(TMMDSPThread::RegisteredCount(), before + 1);
        t.Resume();
        // The DSP thread blocks in `SynchronizeDSP` until the main thread answers, which this wait
        // does while polling `Finished`.
        dispatcher().WaitServing([&] { return t.Finished(); }, std::chrono::seconds(10));
        t.WaitFor();
        EXPECT_TRUE(t.sawItself);
        EXPECT_TRUE(t.ranOnMain);
        EXPECT_TRUE(t.waited);
    }
    EXPECT_EQ(TMMDSPThread::RegisteredCount(), before);
}

TEST(SynchronizeDSP, FromMainThreadRunsDirectly) {
    bool ran = false;
    // The main thread is not a DSP thread.
    EXPECT_EQ(TMMDSPThread::Current(), nullptr);
    SynchronizeDSP([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(SynchronizeDSP, FromForeignThreadStillRunsOnMain) {
    std::atomic<bool> onMain{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        SynchronizeDSP([&] { onMain = dispatcher().IsMainThread(); });
        finished = true;
    });
    dispatcher().WaitServing([&] { return finished.load(); }, std::chrono::seconds(10));
    worker.join();
    EXPECT_TRUE(onMain);
}

class NamedThread : public TMMThreadEx {
public:
    // 22 characters, longer than the 15 that Linux keeps as a thread name.
    NamedThread() : TMMThreadEx("TonalisNamedThreadLong") {}
    ~NamedThread() override { WaitFor(); }
    std::string seenName;

protected:
    void Execute() override {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seenName = name;
    }
};

TEST(TMMThreadEx, StartsSuspendedAndCarriesItsName) {
    NamedThread t;
    t.SetPriority(tpLower);
    EXPECT_FALSE(t.Running());
    t.Resume();
    t.WaitFor();
    // The name was cut to the first 15 characters, because Linux thread names take at most 16
    // bytes including the terminator.
    EXPECT_EQ(t.seenName, "TonalisNamedThr");
    EXPECT_EQ(t.Priority(), tpLower);
}

} // namespace

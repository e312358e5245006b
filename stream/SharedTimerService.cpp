/*
 * Multiplexes many interval callbacks onto one periodic TimerThread timer that fires every TickMs.
 * Register starts that timer lazily, but only on ticking instances; manual ones from CreateManual
 * never start it. Each Tick adds TickMs to every active client's elapsed time and calls the client
 * once it reaches its interval. Clients are owned by clients_. Unregistering during a walk only
 * marks the record removed, and the walk erases it afterward. The shared timer is killed once no
 * unremoved client is left, and the next Register starts a new one.
 */
#include "stream/SharedTimerService.h"

#include "stream/MMServices.h"

#include <algorithm>

SharedTimerService& SharedTimerService::Instance() {
    // Never destroyed: clients may unregister from static destructors.
    static auto* instance = new SharedTimerService(true);
    return *instance;
}

std::unique_ptr<SharedTimerService> SharedTimerService::CreateManual() {
    // With ticking_ false, Register never starts a timer, so this instance advances only when Tick
    // is called directly.
    return std::unique_ptr<SharedTimerService>(new SharedTimerService(false));
}

SharedTimerService::SharedTimerService(bool ticking) : ticking_(ticking) {}

SharedTimerService::~SharedTimerService() {
    // The id is taken and cleared under the lock, but Kill runs outside it, because Kill waits for
    // a running Tick that itself needs lock_.
    TimerThread::TimerId timer;
    {
        std::lock_guard guard(lock_);
        timer = timer_;
        timer_ = 0;
    }
    if (timer) TimerThread::Instance().Kill(timer);
}

SharedTimerService::Client* SharedTimerService::Register(int intervalMs, Callback callback, intptr_t data) {
    std::lock_guard guard(lock_);
    // The timer starts on the first registration, or on the first one after the last client left.
    // If TimerThread returns 0, registration fails with nullptr and no client is added.
    if (ticking_ && !timer_) {
        timer_ = TimerThread::Instance().StartPeriodic(std::chrono::milliseconds(TickMs), [this] { Tick(); });
        if (!timer_) return nullptr;
    }
    auto client = std::make_unique<Client>();
    // Intervals shorter than one tick are raised to TickMs. Because elapsed grows in TickMs steps,
    // an interval that is not a multiple fires on the next tick past it. For example, if TickMs
    // were 10, an interval of 25 would fire after 10, 20, 30, so every 30 ms.
    client->interval = std::max(intervalMs, TickMs);
    client->callback = std::move(callback);
    client->data = data;
    clients_.push_back(std::move(client));
    // The handle stays valid until Unregister erases the record, because clients_ holds
    // unique_ptrs and vector growth does not move the Client.
    return clients_.back().get();
}

void SharedTimerService::Unregister(Client* client) {
    if (!client) return;
    TimerThread::TimerId stop = 0;
    {
        std::lock_guard guard(lock_);
        auto it = std::find_if(clients_.begin(), clients_.end(), [&](auto& c) { return c.get() == client; });
        // Unknown or already erased handles are ignored.
        if (it == clients_.end()) return;
        if (walking_ > 0) {
            // Called from a callback: the walk in progress still holds the record.
            (*it)->removed = true;
        } else {
            clients_.erase(it);
        }
        // Records only marked removed count as gone, so a callback that unregisters the last
        // client also stops the timer.
        const bool any = std::any_of(clients_.begin(), clients_.end(), [](auto& c) { return !c->removed; });
        if (!any) {
            stop = timer_;
            timer_ = 0;
        }
    }
    // Outside the lock: the tick being killed may be waiting for it.
    if (stop) TimerThread::Instance().Kill(stop);
}

void SharedTimerService::Suspend(Client* client) {
    if (!client) return;
    std::lock_guard guard(lock_);
    // Suspensions nest, so each Suspend needs a matching Resume. Resetting elapsed makes a resumed
    // client wait a full interval before firing.
    ++client->suspendCount;
    client->elapsed = 0;
}

void SharedTimerService::Resume(Client* client) {
    if (!client) return;
    std::lock_guard guard(lock_);
    // Surplus Resume calls are ignored instead of driving the count negative.
    if (client->suspendCount > 0) --client->suspendCount;
}

int SharedTimerService::ClientCount() const {
    std::lock_guard guard(lock_);
    // Records marked removed during a walk are still stored but are not counted.
    return static_cast<int>(
        std::count_if(clients_.begin(), clients_.end(), [](auto& c) { return !c->removed; }));
}

void SharedTimerService::Tick() {
    std::lock_guard guard(lock_);
    if (walking_ > 0) return; // the previous tick is still running
    ++walking_;
    // Callbacks may register clients; index so growth does not invalidate the walk.
    for (size_t i = 0; i < clients_.size(); ++i) {
        Client* c = clients_[i].get();
        // Suspended and removed clients neither accumulate time nor fire.
        if (c->removed || c->suspendCount != 0) continue;
        c->elapsed += TickMs;
        if (c->elapsed >= c->interval) {
            c->elapsed = 0;
            // An exception from one callback goes to ReportErrorOnMainThread, and the walk
            // continues with the next client.
            try {
                if (c->callback) c->callback(c, c->data);
            } catch (...) {
                ReportErrorOnMainThread(std::current_exception());
            }
        }
    }
    --walking_;
    // Records flagged by Unregister during this walk are erased only now that no walk is active.
    std::erase_if(clients_, [](auto& c) { return c->removed; });
}

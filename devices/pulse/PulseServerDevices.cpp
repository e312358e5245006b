/*
 * Lists a PulseAudio server's defaults, sinks and sources through libpulse loaded at run time, and
 * watches named devices for removal. A listing opens a private main loop and context, drives them
 * on the caller's thread until three queries finish or a two-second deadline passes, then
 * disconnects. Watching shares one threaded main loop and context per server session, subscribed
 * to sink and source events; each removal event re-reads both lists, and any watch whose name is
 * missing has its callback run once and is dropped. Losing the server fires every watch and leaves
 * that watcher idle, so the next Watch connects a new one.
 */
#include "devices/pulse/PulseServerDevices.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "stream/RuntimeLibrary.h"

namespace {

// A listing that takes longer than this is a server in trouble; the caller lists without it.
constexpr std::chrono::milliseconds AnswerTimeout{2000};

// Holds one pointer per libpulse entry point, plus the library handle and whether every symbol
// resolved.
struct Functions {
// Each field gets the exact pointer type of the header's declaration, so a resolved symbol is
// called with the declared signature.
#define PA_FN(name) decltype(&::name) name = nullptr;
    PA_FN(pa_mainloop_new)
    PA_FN(pa_mainloop_free)
    PA_FN(pa_mainloop_get_api)
    PA_FN(pa_mainloop_prepare)
    PA_FN(pa_mainloop_poll)
    PA_FN(pa_mainloop_dispatch)
    PA_FN(pa_context_new)
    PA_FN(pa_context_unref)
    PA_FN(pa_context_connect)
    PA_FN(pa_context_disconnect)
    PA_FN(pa_context_get_state)
    PA_FN(pa_context_get_server_info)
    PA_FN(pa_context_get_sink_info_list)
    PA_FN(pa_context_get_source_info_list)
    PA_FN(pa_operation_get_state)
    PA_FN(pa_operation_unref)
    PA_FN(pa_threaded_mainloop_new)
    PA_FN(pa_threaded_mainloop_start)
    PA_FN(pa_threaded_mainloop_stop)
    PA_FN(pa_threaded_mainloop_free)
    PA_FN(pa_threaded_mainloop_lock)
    PA_FN(pa_threaded_mainloop_unlock)
    PA_FN(pa_threaded_mainloop_wait)
    PA_FN(pa_threaded_mainloop_signal)
    PA_FN(pa_threaded_mainloop_get_api)
    PA_FN(pa_context_set_state_callback)
    PA_FN(pa_context_set_subscribe_callback)
    PA_FN(pa_context_subscribe)
#undef PA_FN
    RuntimeLibrary library;
    bool loaded = false;
};

// The library stays loaded for the life of the process, as every binding's does; a name that
// failed once is not tried again.
const Functions& functions(const std::string& libraryName) {
    static std::mutex lock;
    // Allocated and never deleted, so the references handed out stay valid through process exit;
    // inserting into a std::map never moves existing entries.
    static auto* tried = new std::map<std::string, Functions>();
    std::lock_guard guard(lock);
    if (auto known = tried->find(libraryName); known != tried->end()) return known->second;
    // The entry is created before loading, so a name whose load fails stays recorded with loaded
    // false and later calls return it without retrying.
    Functions& f = (*tried)[libraryName];
    RuntimeLibrarySpec spec;
    spec.Name = libraryName;
    spec.Symbols = {
        RequiredSymbol("pa_mainloop_new", f.pa_mainloop_new),
        RequiredSymbol("pa_mainloop_free", f.pa_mainloop_free),
        RequiredSymbol("pa_mainloop_get_api", f.pa_mainloop_get_api),
        RequiredSymbol("pa_mainloop_prepare", f.pa_mainloop_prepare),
        RequiredSymbol("pa_mainloop_poll", f.pa_mainloop_poll),
        RequiredSymbol("pa_mainloop_dispatch", f.pa_mainloop_dispatch),
        RequiredSymbol("pa_context_new", f.pa_context_new),
        RequiredSymbol("pa_context_unref", f.pa_context_unref),
        RequiredSymbol("pa_context_connect", f.pa_context_connect),
        RequiredSymbol("pa_context_disconnect", f.pa_context_disconnect),
        RequiredSymbol("pa_context_get_state", f.pa_context_get_state),
        RequiredSymbol("pa_context_get_server_info", f.pa_context_get_server_info),
        RequiredSymbol("pa_context_get_sink_info_list", f.pa_context_get_sink_info_list),
        RequiredSymbol("pa_context_get_source_info_list", f.pa_context_get_source_info_list),
        RequiredSymbol("pa_operation_get_state", f.pa_operation_get_state),
        RequiredSymbol("pa_operation_unref", f.pa_operation_unref),
        RequiredSymbol("pa_threaded_mainloop_new", f.pa_threaded_mainloop_new),
        RequiredSymbol("pa_threaded_mainloop_start", f.pa_threaded_mainloop_start),
        RequiredSymbol("pa_threaded_mainloop_stop", f.pa_threaded_mainloop_stop),
        RequiredSymbol("pa_threaded_mainloop_free", f.pa_threaded_mainloop_free),
        RequiredSymbol("pa_threaded_mainloop_lock", f.pa_threaded_mainloop_lock),
        RequiredSymbol("pa_threaded_mainloop_unlock", f.pa_threaded_mainloop_unlock),
        RequiredSymbol("pa_threaded_mainloop_wait", f.pa_threaded_mainloop_wait),
        RequiredSymbol("pa_threaded_mainloop_signal", f.pa_threaded_mainloop_signal),
        RequiredSymbol("pa_threaded_mainloop_get_api", f.pa_threaded_mainloop_get_api),
        RequiredSymbol("pa_context_set_state_callback", f.pa_context_set_state_callback),
        RequiredSymbol("pa_context_set_subscribe_callback", f.pa_context_set_subscribe_callback),
        RequiredSymbol("pa_context_subscribe", f.pa_context_subscribe),
    };
    // Loaded stays false when the library or any required symbol is missing; callers must check it
    // before calling any pointer.
    f.loaded = static_cast<bool>(f.library.Load(spec));
    return f;
}

// One short-lived connection on a main loop of its own, driven on the caller's thread.
class Listing {
public:
    // The deadline starts at construction and covers the whole listing: connecting and all three
    // queries together get 2000 ms.
    explicit Listing(const Functions& f)
        : f_(f), deadline_(std::chrono::steady_clock::now() + AnswerTimeout) {}
    // Disconnects before dropping the reference, then frees the loop last, since the context was
    // made on that loop's API.
    ~Listing() {
        if (context_) {
            f_.pa_context_disconnect(context_);
            f_.pa_context_unref(context_);
        }
        if (loop_) f_.pa_mainloop_free(loop_);
    }

    bool read(PulseServerDevices& out) {
        loop_ = f_.pa_mainloop_new();
        if (!loop_) return false;
        context_ = f_.pa_context_new(f_.pa_mainloop_get_api(loop_), "Tonalis device list");
        if (!context_) return false;
        // NOAUTOSPAWN: a missing server makes the connection fail instead of starting one.
        if (f_.pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        for (;;) {
            const pa_context_state_t state = f_.pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            // A failed or terminated context, or a step that runs out of time, ends the listing.
            if (!PA_CONTEXT_IS_GOOD(state) || !step()) return false;
        }
        // Set only once connected, because the info callbacks write through it.
        out_ = &out;
        // The queries run one after another, and the first failure stops the rest; read then
        // reports false and the caller discards whatever was collected.
        return finish(f_.pa_context_get_server_info(context_, &Listing::serverInfo, this)) &&
               finish(f_.pa_context_get_sink_info_list(context_, &Listing::sinkInfo, this)) &&
               finish(f_.pa_context_get_source_info_list(context_, &Listing::sourceInfo, this));
    }

private:
    // Runs one iteration of the private loop, with the poll bounded by the time left: right after
    // construction that is about 2,000,000 microseconds. False once the deadline has passed or the
    // loop reports an error.
    bool step() {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        return f_.pa_mainloop_prepare(loop_, static_cast<int>(left.count())) >= 0 &&
               f_.pa_mainloop_poll(loop_) >= 0 && f_.pa_mainloop_dispatch(loop_) >= 0;
    }

    // A null operation means the request could not be sent. The loop is stepped until the
    // operation leaves RUNNING; only DONE counts as success, so a cancelled query or a timeout
    // fails. The operation is released in every case after a successful start.
    bool finish(pa_operation* op) {
        if (!op) return false;
        bool ok = true;
        while (ok && f_.pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            ok = step();
        ok = ok && f_.pa_operation_get_state(op) == PA_OPERATION_DONE;
        f_.pa_operation_unref(op);
        return ok;
    }

    // Turns a null C string from the server into an empty string.
    static std::string text(const char* value) { return value ? value : ""; }

    static void serverInfo(pa_context*, const pa_server_info* info, void* self) {
        auto* out = static_cast<Listing*>(self)->out_;
        if (!info) return;
        out->defaultSink = text(info->default_sink_name);
        out->defaultSource = text(info->default_source_name);
    }
    static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
        // The list callbacks are called once more with eol set and no info at the end of the list;
        // that call adds nothing.
        if (eol || !info) return;
        static_cast<Listing*>(self)->out_->sinks.push_back(
            {text(info->name), text(info->description), false});
    }
    static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
        if (eol || !info) return;
        static_cast<Listing*>(self)->out_->sources.push_back(
            {text(info->name), text(info->description), info->monitor_of_sink != PA_INVALID_INDEX});
    }

    const Functions& f_;
    const std::chrono::steady_clock::time_point deadline_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    PulseServerDevices* out_ = nullptr;
};

// The process's watch connection. Everything below `loop` is used with the main loop locked (the
// library's callbacks run locked already).
class Watcher {
public:
    explicit Watcher(const Functions& f) : f_(f) {}

    // Main loop unlocked. False when the server cannot be reached.
    bool start() {
        // The loop thread is started before locking, and Locked then takes the loop's lock, so the
        // context is created and connected with the loop thread held off.
        loop_ = f_.pa_threaded_mainloop_new();
        if (!loop_ || f_.pa_threaded_mainloop_start(loop_) < 0) return false;
        Locked locked(*this);
        context_ = f_.pa_context_new(f_.pa_threaded_mainloop_get_api(loop_), "Tonalis device watch");
        if (!context_) return false;
        f_.pa_context_set_state_callback(context_, &Watcher::contextState, this);
        if (f_.pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        // pa_threaded_mainloop_wait releases the lock while it waits; contextState signals on
        // every state change, which wakes this loop to check the state again.
        for (;;) {
            const pa_context_state_t state = f_.pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return false;
            f_.pa_threaded_mainloop_wait(loop_);
        }
        f_.pa_context_set_subscribe_callback(context_, &Watcher::event, this);
        // The subscription's answer is not awaited; events only arrive if it succeeds.
        if (pa_operation* op = f_.pa_context_subscribe(
                context_,
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE),
                nullptr, nullptr))
            f_.pa_operation_unref(op);
        // Set last, under the lock, so contextState fires no watch for a connection that never
        // became ready.
        alive_ = true;
        return true;
    }

    // Main loop unlocked; after a failed start only.
    void shutdown() {
        if (!loop_) return;
        {
            Locked locked(*this);
            if (context_) {
                // Clears the state callback first, so disconnecting does not call back into a
                // watcher that is about to be deleted.
                f_.pa_context_set_state_callback(context_, nullptr, nullptr);
                f_.pa_context_disconnect(context_);
                f_.pa_context_unref(context_);
                context_ = nullptr;
            }
        }
        // The loop is stopped and freed outside the lock, since stopping joins the loop thread.
        f_.pa_threaded_mainloop_stop(loop_);
        f_.pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    bool alive() {
        Locked locked(*this);
        return alive_;
    }

    // Returns false when the server is already lost; the caller then gives out no token.
    bool add(uint64_t token, bool sink, const std::string& name, std::function<void()> gone) {
        Locked locked(*this);
        if (!alive_) return false;
        watches_.push_back({token, sink, name, std::move(gone)});
        // Lists at once, so a device removed before this watch existed is still caught and its
        // gone runs.
        relist(); // it may have gone between its listing and now
        return true;
    }

    // A token that is not here is ignored, so Unwatch can ask every watcher.
    void remove(uint64_t token) {
        Locked locked(*this);
        std::erase_if(watches_, [&](const Watch& w) { return w.token == token; });
    }

private:
    struct Watch {
        uint64_t token;
        bool sink;
        std::string name;
        std::function<void()> gone;
    };
    // Holds the threaded main loop's lock for one scope. The library's callbacks already run with
    // it held.
    class Locked {
    public:
        explicit Locked(Watcher& w) : w_(w) { w_.f_.pa_threaded_mainloop_lock(w_.loop_); }
        ~Locked() { w_.f_.pa_threaded_mainloop_unlock(w_.loop_); }

    private:
        Watcher& w_;
    };

    static void contextState(pa_context* context, void* self) {
        auto* w = static_cast<Watcher*>(self);
        const pa_context_state_t state = w->f_.pa_context_get_state(context);
        // Only the first bad state after being alive fires the watches; later calls find alive_
        // false.
        if (w->alive_ && !PA_CONTEXT_IS_GOOD(state)) {
            // The server is gone, and every device with it.
            w->alive_ = false;
            for (auto& watch : w->watches_)
                watch.gone();
            w->watches_.clear();
        }
        // Wakes start when it is waiting for the context to become ready.
        w->f_.pa_threaded_mainloop_signal(w->loop_, 0);
    }

    static void event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
        // Only removals matter; new or changed sinks and sources do not trigger a listing.
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE)
            static_cast<Watcher*>(self)->relist();
    }

    // Asks for both lists; the answer compares them with the watches.
    void relist() {
        if (listing_) {
            // The answer on its way may predate this event: ask again once it is in.
            again_ = true;
            return;
        }
        listing_ = true;
        again_ = false;
        sinks_.clear();
        sources_.clear();
        // One count per list. If a request cannot be sent, its count is dropped at once, so listed
        // finishes on the other list's end alone; if neither is sent, no listing is running.
        pending_ = 2;
        if (pa_operation* op = f_.pa_context_get_sink_info_list(context_, &Watcher::sinkInfo, this))
            f_.pa_operation_unref(op);
        else
            --pending_;
        if (pa_operation* op = f_.pa_context_get_source_info_list(context_, &Watcher::sourceInfo, this))
            f_.pa_operation_unref(op);
        else
            --pending_;
        if (pending_ == 0) listing_ = false;
    }
    static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto* w = static_cast<Watcher*>(self);
        if (eol)
            w->listed();
        else if (info && info->name)
            w->sinks_.push_back(info->name);
    }
    static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* w = static_cast<Watcher*>(self);
        if (eol)
            w->listed();
        else if (info && info->name)
            w->sources_.push_back(info->name);
    }
    // Runs at each list's end. With both lists sent, the first call takes pending_ from 2 to 1 and
    // returns; the second compares. A listing asked for during this one starts over before any
    // watch is judged.
    void listed() {
        if (--pending_ > 0) return;
        listing_ = false;
        if (again_) return relist();
        // A watch stays while its name is in the list of its kind; otherwise its gone runs once
        // and it is removed.
        std::erase_if(watches_, [&](Watch& watch) {
            const auto& names = watch.sink ? sinks_ : sources_;
            if (std::find(names.begin(), names.end(), watch.name) != names.end()) return false;
            watch.gone();
            return true;
        });
    }

    const Functions& f_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool alive_ = false;
    std::vector<Watch> watches_;
    bool listing_ = false, again_ = false;
    int pending_ = 0;
    std::vector<std::string> sinks_, sources_;
};

// Guards lastToken and the watcher list, and serialises connecting.
std::mutex watcherLock;
uint64_t lastToken = 0;
// Every watcher made; the last is the current one while it has its server. One that lost its
// server stays (idle) for the life of the process, as its library does.
std::vector<Watcher*>& watchers() {
    static auto* all = new std::vector<Watcher*>();
    return *all;
}

// Under watcherLock: the current watcher, connecting a new one when there is none.
Watcher* currentWatcher() {
    auto& all = watchers();
    // A watcher stays current while its server is alive; a lost one is left in the list, idle.
    if (!all.empty() && all.back()->alive()) return all.back();
    // Watching always uses the default library name, whatever name the listing was given.
    const Functions& f = functions("libpulse.so.0");
    if (!f.loaded) return nullptr;
    auto* fresh = new Watcher(f);
    // A failed start may leave a running loop or a context, so it is shut down before deletion.
    if (!fresh->start()) {
        fresh->shutdown();
        delete fresh;
        return nullptr;
    }
    all.push_back(fresh);
    return fresh;
}

} // namespace

// Tokens count up from 1 under watcherLock, so 0 always means nothing is watched.
uint64_t PulseDeviceWatch::Watch(bool sink, const std::string& name, std::function<void()> gone) {
    std::lock_guard guard(watcherLock);
    Watcher* w = currentWatcher();
    if (!w) return 0;
    const uint64_t token = ++lastToken;
    return w->add(token, sink, name, std::move(gone)) ? token : 0;
}

void PulseDeviceWatch::Unwatch(uint64_t token) {
    if (token == 0) return;
    std::lock_guard guard(watcherLock);
    // Every watcher is asked, since the token may belong to one whose server has since been lost.
    for (Watcher* w : watchers())
        w->remove(token);
}

PulseServerDevices ReadPulseServerDevices(const std::string& libraryName) {
    PulseServerDevices devices;
    const Functions& f = functions(libraryName);
    if (!f.loaded) return devices;
    Listing listing(f);
    // On failure the partly filled result is replaced by an empty one with reached false.
    if (!listing.read(devices)) return PulseServerDevices{};
    devices.reached = true;
    // A device with no description is shown by its name.
    for (auto* list : {&devices.sinks, &devices.sources})
        for (auto& device : *list)
            if (device.description.empty()) device.description = device.name;
    return devices;
}

// Linear search; returns the first match, or empty when the name is absent.
std::string PulseDescriptionOf(const std::vector<PulseServerDevice>& list, const std::string& name) {
    for (const auto& device : list)
        if (device.name == name) return device.description;
    return {};
}

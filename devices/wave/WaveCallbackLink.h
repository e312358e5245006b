#pragma once
// The instance a device component hands to the wave service with its callback, one per open
// handle.
//
// A service may deliver a notification after the component gave up waiting for it (an open or
// close notification that came late, say). The link therefore outlives the component's interest:
// Detach cuts it from its component, and a detached link frees itself once both the Open and the
// Close notification of its handle have arrived (after which the service never calls again), or at
// once when they already have. A link whose handle never opened is freed at once.
//
// Threads: Callback runs on the service's thread; Create and Detach on the component's thread. The
// link's mutex is held while the component's handler runs, so Detach waits for a running handler.

#include <functional>
#include <mutex>

#include "devices/WaveService.h"

class WaveCallbackLink {
public:
    using Handler = std::function<void(WaveHandle handle, WaveMessage message, WAVEHDR* buffer)>;

    static WaveCallbackLink* Create(Handler handler);
    // Cuts the link from its component. `opened`: the service accepted the open (so an Open and a
    // Close notification belong to this link).
    static void Detach(WaveCallbackLink* link, bool opened);

    // The function given to WaveService::Open, with the link as instance.
    static void Callback(WaveHandle handle, WaveMessage message, void* instance, WAVEHDR* buffer);

private:
    explicit WaveCallbackLink(Handler handler) : handler_(std::move(handler)) {}
    std::mutex lock_;
    Handler handler_;
    bool detached_ = false;
    bool openSeen_ = false;
    bool closeSeen_ = false;
};

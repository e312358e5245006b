/*
 * Keeps the instance handed to the wave service alive for exactly as long as needed: Detach either
 * frees it at once or marks it, and then Callback frees it once both the Open and the Close
 * notification have been seen.
 */
#include "devices/wave/WaveCallbackLink.h"

WaveCallbackLink* WaveCallbackLink::Create(Handler handler) {
    return new WaveCallbackLink(std::move(handler));
}

void WaveCallbackLink::Detach(WaveCallbackLink* link, bool opened) {
    if (!link) return;
    {
        std::lock_guard guard(link->lock_);
        link->handler_ = nullptr;
        if (opened && !(link->openSeen_ && link->closeSeen_)) {
            link->detached_ = true; // the last notification frees it
            return;
        }
    }
    delete link;
}

void WaveCallbackLink::Callback(WaveHandle handle, WaveMessage message, void* instance, WAVEHDR* buffer) {
    auto* link = static_cast<WaveCallbackLink*>(instance);
    bool finished;
    {
        std::lock_guard guard(link->lock_);
        if (message == WaveMessage::Open) link->openSeen_ = true;
        if (message == WaveMessage::Close) link->closeSeen_ = true;
        if (link->handler_) link->handler_(handle, message, buffer);
        // The delete happens after the guard's scope closes, because the guard must release the
        // mutex before the object that holds it is destroyed.
        finished = link->detached_ && link->openSeen_ && link->closeSeen_;
    }
    if (finished) delete link;
}

/*
 * Passes open, close, start, pause, restart, reset, loop and stop notifications from a sound
 * component to the plain DSP components of its segment, then runs its own handler. A segment runs
 * from the head of the input chain, or from this component when a sound component lies upstream,
 * down the output chain up to the next sound component. Only Opened records, in Driven, whether an
 * upstream sound component exists.
 */
#include "stream/MMSoundComponent.h"

bool IsSoundComponent(const TMMDSPComponent* component) {
    return dynamic_cast<const TMMCustomSoundComponent*>(component) != nullptr;
}

// Example: for A -> B -> this with neither A nor B a sound component, returns A; if B is one,
// returns this and, when asked, sets Driven.
TMMDSPComponent* TMMCustomSoundComponent::walkStart(bool setDriven) {
    if (setDriven) Driven = false;
    TMMDSPComponent* head = this;
    for (TMMDSPComponent* c = GetInput(); c; c = c->GetInput()) {
        if (IsSoundComponent(c)) {
            if (setDriven) Driven = true;
            return this;
        }
        head = c;
    }
    return head;
}

template <typename Op> void TMMCustomSoundComponent::walkForward(Op op) {
    for (TMMDSPComponent* c = walkStart(false); c; c = c->GetOutput()) {
        if (c == this) continue;
        op(c);
        // The downstream sound component gets the notification but the walk ends there, leaving
        // its own segment to it.
        if (IsSoundComponent(c)) break;
    }
}

template <typename Op> void TMMCustomSoundComponent::walkShutdown(Op op) {
    // The downstream device is shut before the plain components between it and us.
    TMMDSPComponent* next = GetOutput();
    // Skips the plain components to find the next downstream sound component, which is shut first.
    while (next && !IsSoundComponent(next))
        next = next->GetOutput();
    if (next) op(next);
    for (TMMDSPComponent* c = walkStart(false); c; c = c->GetOutput()) {
        if (c == this) continue;
        // Breaks before op, so the downstream sound component already handled above is not shut
        // twice.
        if (IsSoundComponent(c)) break;
        op(c);
    }
}

void TMMCustomSoundComponent::Opened() {
    TMMDSPComponent* start = walkStart(true);
    const int32_t size = GetBufferSize();
    for (TMMDSPComponent* c = start; c; c = c->GetOutput()) {
        if (c == this) continue;
        // Every component in the segment takes this component's buffer size before its own Opened
        // call.
        c->SetBufferSize(size);
        c->Opened();
        if (IsSoundComponent(c)) break;
    }
    OpenedSelf();
}

void TMMCustomSoundComponent::Closed() {
    walkShutdown([](TMMDSPComponent* c) { c->Closed(); });
    ClosedSelf();
}

void TMMCustomSoundComponent::Started() {
    walkForward([](TMMDSPComponent* c) { c->Started(); });
    StartedSelf();
}

void TMMCustomSoundComponent::Paused() {
    walkForward([](TMMDSPComponent* c) { c->Paused(); });
    PausedSelf();
}

void TMMCustomSoundComponent::Restarted() {
    walkForward([](TMMDSPComponent* c) { c->Restarted(); });
    RestartedSelf();
}

void TMMCustomSoundComponent::Reset() {
    walkForward([](TMMDSPComponent* c) { c->Reset(); });
    TMMDSPComponent::Reset();
}

void TMMCustomSoundComponent::Looped() {
    walkForward([](TMMDSPComponent* c) { c->Looped(); });
    TMMDSPComponent::Looped();
}

void TMMCustomSoundComponent::Stopped() {
    walkShutdown([](TMMDSPComponent* c) { c->Stopped(); });
    StoppedSelf();
}

/*
 * Keeps a process-wide list of live chain components and builds the base linking, format and
 * open/start/stop behaviour on it. SetInput and SetOutput first stop the component, then broadcast
 * LinkReleased so that whoever held the old or the new partner drops that link, then set both ends
 * and let UpdateFormat pass the format along. The destructor first has every other live component
 * drop its links to this one through Notification, then unlinks itself. BufferReady pushes forward
 * to the output and BufferLoad pulls back from the input, each after calling the user's event.
 */
#include "stream/MMDSPComponent.h"

#include <algorithm>
#include <mutex>

namespace {

// Every live chain component, for the link-release and removal broadcasts. Freed when empty.
std::mutex registryLock;
// Created by the first constructor and deleted when the last component leaves, so a null pointer
// just means no component exists.
std::vector<TMMDSPComponent*>* registry = nullptr;

// The copy lets callbacks run without registryLock held; callers recheck each entry with isLive
// because components can leave the list while the loop runs.
std::vector<TMMDSPComponent*> snapshot() {
    std::lock_guard guard(registryLock);
    return registry ? *registry : std::vector<TMMDSPComponent*>{};
}

bool isLive(TMMDSPComponent* c) {
    std::lock_guard guard(registryLock);
    return registry && std::find(registry->begin(), registry->end(), c) != registry->end();
}

// Names shorter than MaxLinkNameLength are kept whole.
std::string cutName(const std::string& name) {
    return name.substr(0, MaxLinkNameLength);
}

} // namespace

TMMDSPComponent::TMMDSPComponent() {
    std::lock_guard guard(registryLock);
    if (!registry) registry = new std::vector<TMMDSPComponent*>();
    registry->push_back(this);
}

TMMDSPComponent::~TMMDSPComponent() {
    // Setting csDestroying first makes LoadingOrDestroying true, so the unlinking below neither
    // pulls nor pushes formats through UpdateFormat or SetPWaveFormat.
    state_ |= csDestroying;
    // Survivors let go first, through their own SetInput/SetOutput, so their overrides run.
    for (auto* c : snapshot())
        if (c != this && isLive(c)) c->Notification(this, opRemove);
    // Inside the base destructor these virtual calls resolve to TMMDSPComponent's own versions,
    // not a derived class's overrides.
    SetInput(nullptr);
    SetOutput(nullptr);
    SetPWaveFormat(nullptr);
    std::lock_guard guard(registryLock);
    if (registry) {
        std::erase(*registry, this);
        if (registry->empty()) {
            delete registry;
            registry = nullptr;
        }
    }
}

int TMMDSPComponent::LiveComponentCount() {
    std::lock_guard guard(registryLock);
    return registry ? static_cast<int>(registry->size()) : 0;
}

void TMMDSPComponent::BroadcastLinkReleased(TMMDSPComponent* sender, TMMLinkSide side,
                                            const std::string& name) {
    for (auto* c : snapshot())
        if (isLive(c)) c->LinkReleased(sender, side, name);
}

// Only the names "Input" and "Output" resolve, and only when this class publishes that property.
TMMDSPComponent* TMMDSPComponent::PublishedLink(const std::string& name) const {
    if (name == "Input" && PublishesInput()) return GetInput();
    if (name == "Output" && PublishesOutput()) return GetOutput();
    return nullptr;
}

// Any component being removed clears whichever of this component's links points at it, through the
// setters so stopping and the broadcasts still happen.
void TMMDSPComponent::Notification(TMMComponent* component, TMMOperation operation) {
    if (operation != opRemove) return;
    if (component == input_) SetInput(nullptr);
    if (component == output_) SetOutput(nullptr);
}

// Formats are not propagated while loading, so the stored format is applied again once loading
// ends, to reach the output.
void TMMDSPComponent::Loaded() {
    SetPWaveFormat(GetPWaveFormat());
}

// With an input the format is taken from upstream (which in turn passes it to the output); with
// only an output this component's format is pushed downstream.
void TMMDSPComponent::UpdateFormat() {
    if (LoadingOrDestroying()) return;
    if (auto* in = GetInput())
        InputFormatChanged(in->GetPWaveFormat());
    else if (auto* out = GetOutput())
        out->InputFormatChanged(GetPWaveFormat());
}

// Example: X takes A as input; the broadcast (A, lsOutput, "Output") makes B, whose input is A
// under "Output", drop it only if A's Output still names B.
void TMMDSPComponent::LinkReleased(TMMDSPComponent* sender, TMMLinkSide side, const std::string& name) {
    if (!sender) return;
    if (side == lsOutput) {
        if (sender == input_ && inputLinkName_ == name && sender->PublishedLink(name) == this)
            SetInputLink(nullptr, "");
    } else {
        if (sender == output_ && outputLinkName_ == name && sender->PublishedLink(name) == this)
            SetOutputLink(nullptr, "");
    }
}

void TMMDSPComponent::SetInput(TMMDSPComponent* value) {
    // Linking the same component again, or one refused by CanConnectInput, changes nothing and
    // does not stop.
    if (value == input_ || (value && !CanConnectInput(value))) return;
    Stopped();
    if (input_) {
        // The current input, whose Output names this component, drops its output link; this side
        // then forgets the input and clears its own format.
        BroadcastLinkReleased(this, lsInput, "Input");
        SetInputLink(nullptr, "");
        InputFormatChanged(nullptr);
    }
    if (!value) return;
    BroadcastLinkReleased(value, lsOutput, "Output");
    SetInputLink(value, "Output");
    // Both ends are set through the link setters, not SetInput/SetOutput, so the two components do
    // not call each other back.
    value->SetOutputLink(this, "Input");
    UpdateFormat();
}

void TMMDSPComponent::SetOutput(TMMDSPComponent* value) {
    if (value == output_ || (value && !CanConnectOutput(value))) return;
    Stopped();
    if (output_) {
        BroadcastLinkReleased(this, lsOutput, "Output");
        // The broadcast may already have unlinked it; the old output still hears of the null format.
        TMMDSPComponent* old = output_;
        old->InputFormatChanged(nullptr);
        SetOutputLink(nullptr, "");
    }
    if (!value) return;
    BroadcastLinkReleased(value, lsInput, "Input");
    SetOutputLink(value, "Input");
    value->SetInputLink(this, "Output");
    UpdateFormat();
}

// The check compares pointers, so the same pointer only re-notifies the output; a different one
// stops a started component before being copied in.
void TMMDSPComponent::SetPWaveFormat(const WAVEFORMATEX* format) {
    if (format != format_.get()) {
        if (started_) Stopped();
        format_ = CopyWaveFormat(format);
    }
    if (LoadingOrDestroying()) return;
    if (auto* out = GetOutput()) out->InputFormatChanged(GetPWaveFormat());
}

// Before Opened the requested size is reported, afterwards the size RealBufferSize computed from
// the format.
int32_t TMMDSPComponent::GetBufferSize() const {
    return opened_ ? realBufferSize_ : requestedBufferSize_;
}

void TMMDSPComponent::SetBufferSize(int32_t bytes) {
    if (started_) Stopped();
    requestedBufferSize_ = bytes;
}

void TMMDSPComponent::InputFormatChanged(const WAVEFORMATEX* format) {
    SetPWaveFormat(format);
}

// A second Opened is ignored; the first one fixes the real buffer size and clears started and
// paused.
void TMMDSPComponent::Opened() {
    if (opened_) return;
    realBufferSize_ = RealBufferSize(GetPWaveFormat(), requestedBufferSize_);
    opened_ = true;
    started_ = false;
    paused_ = false;
}

void TMMDSPComponent::Closed() {
    opened_ = false;
}

// Starting only counts once opened.
void TMMDSPComponent::Started() {
    if (opened_ && !started_) started_ = true;
}

void TMMDSPComponent::Paused() {
    paused_ = true;
}
void TMMDSPComponent::Restarted() {
    paused_ = false;
}

// Paused is only cleared when the component was started.
void TMMDSPComponent::Stopped() {
    if (started_) {
        started_ = false;
        paused_ = false;
    }
}

void TMMDSPComponent::Reset() {}
void TMMDSPComponent::Looped() {}

void TMMDSPComponent::BufferReady(PWaveHdr lpWaveHdr) {
    if (OnBufferReady) OnBufferReady(this, lpWaveHdr);
    if (auto* out = GetOutput()) out->BufferReady(lpWaveHdr);
}

// Always returns 0 here, after the user's event and the upstream pull.
int TMMDSPComponent::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    if (OnBufferLoad) OnBufferLoad(this, lpWaveHdr, MoreBuffers);
    if (auto* in = GetInput()) in->BufferLoad(lpWaveHdr, MoreBuffers);
    return 0;
}

void TMMDSPComponent::SetInputLink(TMMDSPComponent* component, const std::string& linkName) {
    input_ = component;
    inputLinkName_ = cutName(linkName);
}

void TMMDSPComponent::SetOutputLink(TMMDSPComponent* component, const std::string& linkName) {
    output_ = component;
    outputLinkName_ = cutName(linkName);
}

// Asking the output side recursively refuses any component already downstream. Example: in A→B→C,
// A asks B, B asks C, and C refuses itself, so C cannot become A's input.
bool TMMDSPComponent::CanConnectInput(TMMDSPComponent* c) {
    if (!c || c == this || !c->PublishesOutput()) return false;
    if (!GetOutput()) return true;
    return GetOutput()->CanConnectInput(c);
}

// The mirror check runs upstream; a target is accepted if it publishes Input or sets AcceptsInput.
bool TMMDSPComponent::CanConnectOutput(TMMDSPComponent* c) {
    if (!c || c == this || !(c->PublishesInput() || c->AcceptsInput)) return false;
    if (!GetInput()) return true;
    return GetInput()->CanConnectOutput(c);
}

/*
 * Test doubles for component chains. PlainProbe and SoundProbe append "name:operation" entries for
 * lifecycle calls to an optional shared CallLog and then, for most calls, run the base class
 * behaviour, so a test can check the order in which calls crossed several components. PlainProbe
 * also records format changes and lets a test set what PublishesOutput reports; SoundProbe keeps
 * its device settings in plain fields. FourInputProbe models a mixer with four input slots:
 * SetInputN links a source into a slot, and link releases or removal notices clear slots again.
 */
#pragma once
// Small recording components for chain tests.

#include <memory>
#include <string>
#include <vector>

#include "stream/MMSoundComponent.h"

// Shared log of "name:operation" entries, in call order.
using CallLog = std::vector<std::string>;

class PlainProbe : public TMMDSPComponent {
public:
    PlainProbe(std::string name, CallLog* log = nullptr) : log_(log) { Name = std::move(name); }
    // The comma operator logs first and then runs the base class handler.
    void Opened() override { note("Opened"), TMMDSPComponent::Opened(); }
    void Closed() override { note("Closed"), TMMDSPComponent::Closed(); }
    void Started() override { note("Started"), TMMDSPComponent::Started(); }
    void Paused() override { note("Paused"), TMMDSPComponent::Paused(); }
    void Restarted() override { note("Restarted"), TMMDSPComponent::Restarted(); }
    void Stopped() override { note("Stopped"), TMMDSPComponent::Stopped(); }
    // Reset and Looped here only log, without calling the base; SoundProbe's versions call the
    // base as well.
    void Reset() override { note("Reset"); }
    void Looped() override { note("Looped"); }
    void InputFormatChanged(const WAVEFORMATEX* f) override {
        formatChanges.push_back(f != nullptr);
        TMMDSPComponent::InputFormatChanged(f);
    }
    std::vector<bool> formatChanges; // true for a format, false for null
    bool publishesOutput = true;
    bool PublishesOutput() const override { return publishesOutput; }

protected:
    void note(const char* op) {
        // A probe built without a log records nothing.
        if (log_) log_->push_back(Name + ":" + op);
    }
    CallLog* log_;
};

class SoundProbe : public TMMCustomSoundComponent {
public:
    SoundProbe(std::string name, CallLog* log = nullptr) : log_(log) { Name = std::move(name); }
    void Opened() override { note("Opened"), TMMCustomSoundComponent::Opened(); }
    void Closed() override { note("Closed"), TMMCustomSoundComponent::Closed(); }
    void Started() override { note("Started"), TMMCustomSoundComponent::Started(); }
    void Paused() override { note("Paused"), TMMCustomSoundComponent::Paused(); }
    void Restarted() override { note("Restarted"), TMMCustomSoundComponent::Restarted(); }
    void Stopped() override { note("Stopped"), TMMCustomSoundComponent::Stopped(); }
    void Reset() override { note("Reset"), TMMCustomSoundComponent::Reset(); }
    void Looped() override { note("Looped"), TMMCustomSoundComponent::Looped(); }

    // The setters below store into fields the getters return; the product name setter ignores its
    // argument and the getter always gives "probe".
    void SetNumBuffers(int v) override { numBuffers_ = v; }
    int GetNumBuffers() const override { return numBuffers_; }
    void SetDeviceID(TMMDeviceId v) override { device_ = v; }
    TMMDeviceId GetDeviceID() const override { return device_; }
    void SetProductName(const std::string&) override {}
    std::string GetProductName() const override { return "probe"; }
    void SetCallBackMode(TMMCBMode v) override { mode_ = v; }
    TMMCBMode GetCallBackMode() const override { return mode_; }

private:
    void note(const char* op) {
        if (log_) log_->push_back(Name + ":" + op);
    }
    CallLog* log_;
    int numBuffers_ = 4;
    TMMDeviceId device_ = MapperId;
    TMMCBMode mode_ = cmThread;
};

// A sink with four named inputs, like a mixer: each input remembers the name of the property of
// its source that points back here.
class FourInputProbe : public TMMDSPComponent {
public:
    FourInputProbe() { Name = "mixer"; }
    // Clears every slot through SetInputN, so each occupied slot broadcasts its release before the
    // probe is destroyed.
    ~FourInputProbe() override {
        for (int k = 0; k < 4; ++k)
            SetInputN(k, nullptr);
    }
    bool PublishesInput() const override { return false; }
    // "Input1" to "Input4" map to slots 0 to 3, e.g. "Input3" gives inputs[2]; any other name goes
    // to the base.
    TMMDSPComponent* PublishedLink(const std::string& name) const override {
        for (int k = 0; k < 4; ++k)
            if (name == "Input" + std::to_string(k + 1)) return inputs[k];
        return TMMDSPComponent::PublishedLink(name);
    }
    // Order: release the link already on slot k, release the source's current "Output" link, store
    // the source, then ask the source to link its output here under "InputN". AcceptsInput is true
    // only for the duration of the SetOutputLink call.
    void SetInputN(int k, TMMDSPComponent* source) {
        if (inputs[k]) {
            BroadcastLinkReleased(this, lsInput, "Input" + std::to_string(k + 1));
            inputs[k] = nullptr;
        }
        if (!source) return;
        BroadcastLinkReleased(source, lsOutput, "Output");
        inputs[k] = source;
        names[k] = "Output";
        AcceptsInput = true;
        source->SetOutputLink(this, "Input" + std::to_string(k + 1));
        AcceptsInput = false;
    }
    // A slot is cleared only when the sender, the property name and the sender's current published
    // link back to this probe all match.
    void LinkReleased(TMMDSPComponent* sender, TMMLinkSide side, const std::string& name) override {
        if (side == lsOutput)
            for (int k = 0; k < 4; ++k)
                if (inputs[k] == sender && names[k] == name && sender->PublishedLink(name) == this)
                    inputs[k] = nullptr;
        TMMDSPComponent::LinkReleased(sender, side, name);
    }
    // A removed component is cleared from every slot that holds it.
    void Notification(TMMComponent* c, TMMOperation op) override {
        if (op == opRemove)
            for (auto& in : inputs)
                if (in == c) in = nullptr;
        TMMDSPComponent::Notification(c, op);
    }
    TMMDSPComponent* inputs[4] = {};
    // The property name on the source side that points back to this probe; SetInputN always
    // records "Output".
    std::string names[4];
};

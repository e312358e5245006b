#pragma once
// The wave mixer: up to four source chains (ports Input1..Input4) mixed into one 16-bit stereo
// stream. It is a pull source: each pull from below pulls from every port whose start time the
// timeline has reached, converts a port's data to the mixer's format when it differs, and sums
// the ports with the master volume and panning. The mixer opens and starts a port's chain itself
// when the timeline reaches the port, and stops and closes it when it runs dry.
//
// Threads. Linking, timeline operations and SetPortDone run on the main thread; pulls run on the
// thread of the device that pulls from the mixer. `lock_` guards the port records, taken per port
// while it is filled.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/converters/ConversionChain.h"
#include "stream/MMCriticalSection.h"
#include "stream/MMDSPComponent.h"
#include "stream/MMErrors.h"
#include "stream/MMTypes.h"

class EMMWaveMixerError : public EMMMixerError {
public:
    using EMMMixerError::EMMMixerError;
};

using TMMMixerNotifyEvent = std::function<void(TMMComponent* Sender, int index)>;

class TMMWaveMixer : public TMMDSPComponent {
public:
    static constexpr int PortCount = 4;
    // No end: a tenth of the largest 64-bit value.
    static constexpr int64_t NoEnd = 922337203685477580;

    TMMWaveMixer();
    ~TMMWaveMixer() override;

    // --- ports: Input1..Input4 are indices 0..3 ---
    TMMDSPComponent* Port(int index) const;
    // Impossible links (the mixer itself, a source already on another port, one without Output,
    // one downstream of the mixer) are ignored.
    void SetPort(int index, TMMDSPComponent* source);
    bool Loop(int index) const;
    void SetLoop(int index, bool value);
    int LoopCount(int index) const;
    void SetLoopCount(int index, int value);

    void SetPortStart(int index, int64_t time);
    int64_t GetPortStart(int index) const;
    void SetEndTime(int64_t time);
    void ResetPorts();
    void SetPortDone(int index, bool done);
    bool PortDone(int index) const;

    int SampleRate() const { return sampleRate_; }
    void SetSampleRate(int value); // clamped to 8000..100000
    int32_t Volume() const { return volume_; }
    void SetVolume(int32_t value);
    int32_t Panning() const { return panning_; }
    void SetPanning(int32_t value);
    int32_t LeftGain() const { return leftGain_; }
    int32_t RightGain() const { return rightGain_; }
    TMMTimeFormats TimeFormat() const { return timeFormat_; }
    void SetTimeFormat(TMMTimeFormats value) { timeFormat_ = value; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value) { enabled_ = value; }
    // Set when a mix saturated; cleared by the reader.
    bool TakeClipped();
    int64_t TimelineSamples() const;

    TMMMixerNotifyEvent OnOpenPort, OnClosePort;

    // --- chain ---
    bool PublishesInput() const override { return false; }
    TMMDSPComponent* PublishedLink(const std::string& name) const override;
    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    // The mixer keeps its own format whatever its ports carry.
    void InputFormatChanged(const WAVEFORMATEX*) override {}
    void BufferReady(PWaveHdr) override {}
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;
    bool CanConnectOutput(TMMDSPComponent* component) override;
    void LinkReleased(TMMDSPComponent* sender, TMMLinkSide side, const std::string& name) override;
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;
    void Reset() override;

protected:
    void Notification(TMMComponent* component, TMMOperation operation) override;

private:
    struct PortState {
        TMMDSPComponent* source = nullptr;
        int64_t startTime = 0;
        int64_t startSample = 0;
        int64_t delivered = 0;
        bool loop = false;
        int loopCount = 0;
        int loopsLeft = 0;
        bool done = false;
        bool active = false; // its chain was opened and started by the mixer
        bool opened = false; // has delivered data and fired OnOpenPort
        bool needsConversion = false;
        PConversionChain conversion;
        std::vector<uint8_t> buffer;
        uint32_t bytes = 0; // what the port contributes to the current mix
    };

    static std::string portName(int index);
    void buildFormat();
    void updateGains();
    int64_t toSamples(int64_t time) const;
    void openPort(int index);
    void closePort(int index);
    void fillPort(int index, int64_t frames);
    uint32_t readPort(int index, uint8_t* data, uint32_t wanted);
    uint32_t pullSource(PortState& port, uint8_t* data, uint32_t room, bool& more);
    void releasePort(int index);
    bool downstreamOfMixer(TMMDSPComponent* component) const;
    template <typename Op> void walkPortChain(TMMDSPComponent* source, Op op);

    std::array<PortState, PortCount> ports_;
    int sampleRate_ = 44100;
    int32_t volume_ = 16384;
    int32_t panning_ = 0;
    int32_t leftGain_ = 16384;
    int32_t rightGain_ = 16384;
    TMMTimeFormats timeFormat_ = tfMillisecond;
    bool enabled_ = true;

    mutable TMMCriticalSection lock_;
    int64_t timeline_ = 0;
    int64_t end_ = NoEnd;
    bool clipped_ = false;
    bool mixOpened_ = false;
    bool mixing_ = false;
    uint32_t mixChunk_ = 65536;
    std::vector<int32_t> accumulator_;
};

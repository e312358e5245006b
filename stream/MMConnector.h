#pragma once
// A chain component that passes every buffer through unchanged and, on the side, copies it into
// a private display buffer and feeds up to fourteen displays from there: two level meters, two
// needle meters, two oscilloscopes, two lights, four spectrum analysers and two spectrograms.
// With Synchronize each window of the buffer is shown when it is being heard rather than all at
// once; while the stream is paused the displays keep refreshing on silence so they fall to rest.
//
// Threads. Properties, links, open/start/stop and the refresh loop belong to the main thread.
// Capture runs on the audio thread that pushes or pulls. `lock_` guards the display buffer, its
// valid-byte count, the display links and the per-group refresh state; it is held during the copy
// in Capture and during a whole refresh. The pause ticks come from the shared timer thread and
// take `lock_` too, so the timer client is never unregistered while `lock_` is held. Flags read on
// the audio thread are atomics. With RealTime false the displays are refreshed on the audio
// thread inside Capture.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "stream/ConnectorConversion.h"
#include "stream/ConnectorDisplay.h"
#include "stream/MMCriticalSection.h"
#include "stream/MMDSPComponent.h"
#include "stream/MMNotifyEvent.h"
#include "stream/SharedTimerService.h"

class TMMHiTimer;

enum TMMTriggerMethod { tmMessage, tmTimer };
enum TMMTriggerMode { tmNone, tmUpFlank, tmDownFlank };

enum TMMDisplaySlot {
    dsLevel1,
    dsLevel2,
    dsMeter1,
    dsMeter2,
    dsOscope1,
    dsOscope2,
    dsLight1,
    dsLight2,
    dsSpectrum1,
    dsSpectrum2,
    dsSpectrum3,
    dsSpectrum4,
    dsSpectrogram1,
    dsSpectrogram2,
};
constexpr int DisplaySlotCount = 14;

// The byte offset of the first frame at which the signal has crossed the trigger threshold in the
// flank's direction (the frame after the crossing), or -1. `level` is in percent of full scale.
// Stereo data is searched per channel, left before right; other channel counts as mono.
int32_t ConnectorTriggerSearch(const WAVEFORMATEX* format, const uint8_t* data, int32_t bytes,
                               TMMTriggerMode mode, int32_t level);

class TMMConnector : public TMMDSPComponent {
public:
    TMMConnector();
    ~TMMConnector() override;

    bool Enabled() const { return enabled_.load(); }
    void SetEnabled(bool value);
    bool AutoConvert() const { return autoConvert_; }
    void SetAutoConvert(bool value) { autoConvert_ = value; }
    bool AutoTrigger() const { return autoTrigger_.load(); }
    void SetAutoTrigger(bool value);
    TMMTriggerMethod TriggerMethod() const { return triggerMethod_; }
    void SetTriggerMethod(TMMTriggerMethod value);
    int Speed() const { return speed_; }
    void SetSpeed(int value); // 1 .. 5000
    bool Synchronize() const { return synchronize_.load(); }
    void SetSynchronize(bool value) { synchronize_.store(value); }
    bool RealTime() const { return realTime_.load(); }
    void SetRealTime(bool value); // refused while running
    bool RefreshOnStop() const { return refreshOnStop_; }
    void SetRefreshOnStop(bool value) { refreshOnStop_ = value; }
    TMMTriggerMode TriggerMode() const { return triggerMode_.load(); }
    void SetTriggerMode(TMMTriggerMode value) { triggerMode_.store(value); }
    int TriggerLevel() const { return triggerLevel_.load(); }
    void SetTriggerLevel(int percent) { triggerLevel_.store(percent); }
    // One value for every connector of the process.
    static bool EnterIdle();
    static void SetEnterIdle(bool value);

    ConnectorDisplay* Display(TMMDisplaySlot slot) const;
    // Refused silently when the display is already linked to the other slot of its group (or,
    // for the spectrum slots, already in this slot).
    void SetDisplay(TMMDisplaySlot slot, ConnectorDisplay* display);

    ConnectorDisplay* Level1() const { return Display(dsLevel1); }
    void SetLevel1(ConnectorDisplay* d) { SetDisplay(dsLevel1, d); }
    ConnectorDisplay* Level2() const { return Display(dsLevel2); }
    void SetLevel2(ConnectorDisplay* d) { SetDisplay(dsLevel2, d); }
    ConnectorDisplay* Meter1() const { return Display(dsMeter1); }
    void SetMeter1(ConnectorDisplay* d) { SetDisplay(dsMeter1, d); }
    ConnectorDisplay* Meter2() const { return Display(dsMeter2); }
    void SetMeter2(ConnectorDisplay* d) { SetDisplay(dsMeter2, d); }
    ConnectorDisplay* Oscope1() const { return Display(dsOscope1); }
    void SetOscope1(ConnectorDisplay* d) { SetDisplay(dsOscope1, d); }
    ConnectorDisplay* Oscope2() const { return Display(dsOscope2); }
    void SetOscope2(ConnectorDisplay* d) { SetDisplay(dsOscope2, d); }
    ConnectorDisplay* Light1() const { return Display(dsLight1); }
    void SetLight1(ConnectorDisplay* d) { SetDisplay(dsLight1, d); }
    ConnectorDisplay* Light2() const { return Display(dsLight2); }
    void SetLight2(ConnectorDisplay* d) { SetDisplay(dsLight2, d); }
    ConnectorDisplay* Spectrum1() const { return Display(dsSpectrum1); }
    void SetSpectrum1(ConnectorDisplay* d) { SetDisplay(dsSpectrum1, d); }
    ConnectorDisplay* Spectrum2() const { return Display(dsSpectrum2); }
    void SetSpectrum2(ConnectorDisplay* d) { SetDisplay(dsSpectrum2, d); }
    ConnectorDisplay* Spectrum3() const { return Display(dsSpectrum3); }
    void SetSpectrum3(ConnectorDisplay* d) { SetDisplay(dsSpectrum3, d); }
    ConnectorDisplay* Spectrum4() const { return Display(dsSpectrum4); }
    void SetSpectrum4(ConnectorDisplay* d) { SetDisplay(dsSpectrum4, d); }
    ConnectorDisplay* Spectrogram1() const { return Display(dsSpectrogram1); }
    void SetSpectrogram1(ConnectorDisplay* d) { SetDisplay(dsSpectrogram1, d); }
    ConnectorDisplay* Spectrogram2() const { return Display(dsSpectrogram2); }
    void SetSpectrogram2(ConnectorDisplay* d) { SetDisplay(dsSpectrogram2, d); }

    // Fired after every refresh, on the refreshing thread.
    TMMNotifyEvent OnTrigger;

    // --- operations after the chain slots, in their fixed order ---
    virtual void Capture(const uint8_t* data, int32_t bytes);
    virtual void Trigger();

    void SetPWaveFormat(const WAVEFORMATEX* format) override;
    void Started() override;
    void Paused() override;
    void Restarted() override;
    void Stopped() override;
    void Reset() override;
    void BufferReady(PWaveHdr lpWaveHdr) override;
    int BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override;

    // State, for the application and for checks.
    bool IsRunning() const { return running_.load(); }
    bool IsTriggering() const { return triggering_.load(); }
    bool IsFrozen() const { return frozen_.load(); }
    // Windows shown so far by the group (or spectrogram) the slot belongs to since the start.
    int RefreshCount(TMMDisplaySlot slot) const;
    // An owned copy of the format the displays are given now (null when there is none).
    WaveFormatPtr DisplayFormatCopy() const;

private:
    // A unit is one display group, or one spectrogram, with its own read position.
    struct Unit {
        int firstSlot = 0;
        int slotCount = 0;
        bool oscilloscopes = false;
        bool hasData = false;
        int32_t offset = 0;
        int refreshCount = 0;
    };
    static constexpr int UnitCount = 7;

    friend class ConnectorDisplay;
    friend struct ConnectorLoop;
    void displayDestroyed(ConnectorDisplay* display);
    // `catchUp`: show every window that is due by now, not just the next one (the paced loop,
    // which wakes at most at the screen's rate).
    void refresh(bool catchUp = false);
    void startedMessage();
    void leaveRefreshLoop();
    void pauseTick();
    void unregisterPauseTicks();
    void giveDisplaysFormat();
    void resetAllDisplays();
    std::vector<ConnectorDisplay*> linkedDisplays() const;
    const WAVEFORMATEX* currentDisplayFormat() const;
    int unitOf(int slot) const;

    std::atomic<bool> enabled_{true};
    bool autoConvert_ = true;
    std::atomic<bool> autoTrigger_{true};
    TMMTriggerMethod triggerMethod_ = tmMessage;
    int speed_ = 5000;
    std::atomic<bool> synchronize_{true};
    std::atomic<bool> realTime_{true};
    bool refreshOnStop_ = true;
    std::atomic<TMMTriggerMode> triggerMode_{tmNone};
    std::atomic<int> triggerLevel_{0};

    std::atomic<bool> running_{false};
    std::atomic<bool> triggering_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<int> pending_{0};

    mutable TMMCriticalSection lock_;
    std::array<ConnectorDisplay*, DisplaySlotCount> slots_{};
    std::array<Unit, UnitCount> units_{};
    WaveFormatPtr displayFormat_;
    std::unique_ptr<ConnectorConversion> conversion_;
    std::vector<uint8_t> displayBuffer_;
    int32_t validBytes_ = 0;
    uint8_t silence_ = 0;
    int64_t captureTime_ = 0; // microseconds of the steady clock

    std::unique_ptr<TMMHiTimer> timer_;
    SharedTimerService::Client* pauseClient_ = nullptr;
};

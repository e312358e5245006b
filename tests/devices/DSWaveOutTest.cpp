// The DirectSound output component on the in-memory back end: chain behaviour, device numbering,
// settings and every message it raises.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "ToneSource.h"
#include "devices/dsound/MMDSWaveOut.h"
#include "devices/pulse/PulseDirectSound.h"
#include "devices/testing/FakeDirectSound.h"
#include "stream/MainThreadDispatcher.h"
#include "support/TestServices.h"

namespace {

// The fake back end, the manual timers and the fake DirectSound share one fake clock. Time
// therefore moves only when runUntil advances it.
class DSWaveOutFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Two fake sinks. The first has an empty id, like the primary device of a real server.
        api->devices = {{{"", "Default sink", "fake"}, false}, {{"second", "Second sink", "fake"}, false}};
        layer = DSPlaybackLayer::Create(api, timers);
    }

    // Advances the clock in 10 ms steps, serving the main thread, until `done` or `limitMs`. The
    // clock waits for the device's own thread, so a played buffer is handled before time moves on.
    bool runUntil(const std::function<bool()>& done, int limitMs = 10000,
                  const TMMDSWaveOut* device = nullptr) {
        // done is checked before each step, so a condition already met costs no clock time; the
        // final call reports whether it held by the limit.
        for (int t = 0; t < limitMs; t += 10) {
            if (done()) return true;
            timers->Advance(std::chrono::milliseconds(10));
            QCoreApplication::processEvents();
            MainThreadDispatcher::Instance().ProcessPending();
            // While the device reports a backlog, the dispatcher is served for up to 2000 × 0.5
            // ms, about 1 s per tick, so a device thread blocked on the main thread can finish.
            for (int i = 0; device && device->DoneBacklog() > 0 && i < 2000; ++i) {
                // The device's thread may be waiting for the main thread (SynchronizeDSP).
                MainThreadDispatcher::Instance().ProcessPending();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            // The clock is ours, the device's thread is not: on a loaded machine it needs real
            // time to act on what a tick released before the next tick comes.
            if (device) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    std::shared_ptr<FakeDSClock> clock = std::make_shared<FakeDSClock>();
    std::shared_ptr<ManualDSTimers> timers = std::make_shared<ManualDSTimers>(clock);
    std::shared_ptr<FakeDirectSound> api = std::make_shared<FakeDirectSound>(clock);
    std::shared_ptr<DSPlaybackLayer> layer;
    // Holds the test services whose message log the callback mode test reads.
    ScopedTestServices services;
};

TEST_F(DSWaveOutFixture, PlaysTenBuffersWithFourQueuedPushesThemInOrderAndStopsOnce) {
    // Both callback modes run the same checks, each with a fresh source and component.
    for (TMMCBMode mode : {cmWindow, cmThread}) {
        const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
        // Ten 16384-byte buffers of counting samples; four of them are more than the ring holds, so
        // the device never runs dry between them.
        ToneSource source(format, 10 * 4096, 0, 0);
        TMMDSWaveOut out(layer);
        PushCollector sink;
        out.SetInput(&source);
        out.SetOutput(&sink);
        out.SetBufferSize(16384);
        out.SetNumBuffers(4);
        out.SetCallBackMode(mode);
        int stops = 0, starts = 0, closes = 0;
        out.OnStop = [&](TMMComponent*) { ++stops; };
        out.OnStart = [&](TMMComponent*) { ++starts; };
        out.OnClose = [&](TMMComponent*) { ++closes; };
        out.StartDevice();
        // StartDevice fills all four buffers from the source before it returns.
        EXPECT_EQ(source.Pulls(), 4) << "pre-fill";
        ASSERT_TRUE(runUntil([&] { return stops > 0; }, 10000, &out)) << "mode " << mode;
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(sink.buffers, 10);
        ASSERT_EQ(sink.data.size(), 10u * 16384);
        const auto* samples = reinterpret_cast<const int16_t*>(sink.data.data());
        // The samples count past 32767 (81920 of them), so each sample and its index are compared
        // as uint16, where both wrap at 65536.
        for (size_t i = 0; i < sink.data.size() / 2; ++i)
            ASSERT_EQ(static_cast<uint16_t>(samples[i]), static_cast<uint16_t>(i)) << "sample " << i;
        // Heard by the device in the same order, before the silence.
        const auto& heard = api->Rings().back()->heard;
        ASSERT_GE(heard.size(), sink.data.size());
        EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), heard.begin()))
            << "mode " << mode << " first difference at "
            << (std::mismatch(sink.data.begin(), sink.data.end(), heard.begin()).first - sink.data.begin());
        // After the stop the device stays open until CloseDevice, which raises OnClose once and
        // releases the layer's slot.
        EXPECT_FALSE(out.DeviceStarted());
        EXPECT_TRUE(out.DeviceOpen());
        out.CloseDevice();
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(layer->OpenCount(), 0);
    }
}

TEST_F(DSWaveOutFixture, LoopCountTwoPlaysTheSourceThreeTimes) {
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    ToneSource source(format, 3 * 4096, 0, 0); // three 16384-byte buffers
    TMMDSWaveOut out(layer);
    PushCollector sink;
    out.SetInput(&source);
    out.SetOutput(&sink);
    out.SetBufferSize(16384);
    out.SetNumBuffers(4);
    out.SetLooping(true);
    // A loop count of 2 means three passes, so 3 × 3 × 16384 bytes reach the sink.
    out.SetLoopCount(2);
    out.SetTimeFormat(tfSample);
    int loops = 0, stops = 0;
    std::vector<int64_t> positionsAtLoop;
    out.OnLooping = [&](TMMComponent*) {
        ++loops;
        positionsAtLoop.push_back(out.GetPosition());
    };
    out.OnStop = [&](TMMComponent*) { ++stops; };
    out.StartDevice();
    ASSERT_TRUE(runUntil([&] { return stops > 0; }));
    EXPECT_EQ(loops, 2);
    EXPECT_EQ(stops, 1);
    ASSERT_EQ(sink.data.size(), 3u * 3 * 16384);
    // Every pass is the whole source, in order.
    const auto* samples = reinterpret_cast<const int16_t*>(sink.data.data());
    for (size_t i = 0; i < sink.data.size() / 2; ++i)
        ASSERT_EQ(static_cast<uint16_t>(samples[i]), static_cast<uint16_t>(i % (3 * 4096 * 2))) << i;
    // The position starts again from 0 at each wrap.
    for (int64_t p : positionsAtLoop)
        EXPECT_EQ(p, 0);
    out.CloseDevice();
}

TEST_F(DSWaveOutFixture, StopAndCloseFromAPushedBufferFinishAfterThatBuffer) {
    for (TMMCBMode mode : {cmWindow, cmThread}) {
        const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
        ToneSource source(format, 44100 * 5, 440, 1000);
        TMMDSWaveOut out(layer);
        out.SetInput(&source);
        out.SetBufferSize(16384);
        out.SetNumBuffers(4);
        out.SetCallBackMode(mode);
        int pushes = 0, stops = 0, closes = 0;
        // On the second push the handler stops and closes on the main thread and waits there,
        // while its own buffer is still being handled.
        out.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr) {
            // A handler that ends playback while its buffer is still being handled.
            if (++pushes != 2) return;
            MainThreadDispatcher::Instance().RunAndWait([&] {
                out.StopDevice();
                out.CloseDevice();
            });
        };
        out.OnStop = [&](TMMComponent*) { ++stops; };
        out.OnClose = [&](TMMComponent*) { ++closes; };
        out.StartDevice();
        ASSERT_TRUE(runUntil([&] { return closes > 0; }, 5000, &out)) << "mode " << mode;
        // A further 200 ms catches a late push or a repeated stop or close event.
        runUntil([] { return false; }, 200, &out);
        EXPECT_EQ(pushes, 2) << "mode " << mode;
        EXPECT_EQ(stops, 1) << "mode " << mode;
        EXPECT_EQ(closes, 1) << "mode " << mode;
        EXPECT_FALSE(out.DeviceOpen());
        EXPECT_EQ(layer->OpenCount(), 0);
    }
}

TEST_F(DSWaveOutFixture, PushesABufferOnlyAfterItWasHeard) {
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    ToneSource source(format, 44100, 440, 1000);
    TMMDSWaveOut out(layer);
    out.SetInput(&source);
    out.SetBufferSize(8192);
    out.SetNumBuffers(4);
    int64_t pushed = 0;
    bool early = false;
    // early is set if the bytes pushed so far exceed the bytes the ring has heard. Every buffer
    // must have been heard before it is pushed.
    out.OnBufferReady = [&](TMMDSPComponent*, PWaveHdr buffer) {
        pushed += buffer->dwBytesRecorded;
        if (api->Rings().back()->heard.size() < static_cast<size_t>(pushed)) early = true;
    };
    bool stopped = false;
    out.OnStop = [&](TMMComponent*) { stopped = true; };
    out.StartDevice();
    ASSERT_TRUE(runUntil([&] { return stopped; }));
    // 44100 frames of 4 bytes are pushed in all.
    EXPECT_EQ(pushed, 44100 * 4);
    EXPECT_FALSE(early);
    // The position is the heard time, in the chosen unit.
    out.CloseDevice();
}

TEST_F(DSWaveOutFixture, PositionFollowsTheHeardSamplesInEachUnit) {
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    ToneSource source(format, 44100 * 3, 440, 1000);
    TMMDSWaveOut out(layer);
    out.SetInput(&source);
    out.SetTimeFormat(tfMillisecond);
    out.StartDevice();
    runUntil([] { return false; }, 1000);
    // Heard bytes divided by 4 bytes per frame give frames.
    const int64_t heardSamples = static_cast<int64_t>(api->Rings().back()->heard.size() / 4);
    EXPECT_EQ(out.GetPosition(), SamplesToMs(&format, static_cast<int32_t>(heardSamples)));
    // After 1 s of clock the position should be near 1000 ms.
    EXPECT_NEAR(out.GetPosition(), 1000, 40);
    out.SetTimeFormat(tfSample);
    EXPECT_EQ(out.GetPosition(), heardSamples);
    out.SetTimeFormat(tfByte);
    EXPECT_EQ(out.GetPosition(), heardSamples * 4);
    out.CloseDevice();
    // Closing resets the position to 0.
    EXPECT_EQ(out.GetPosition(), 0);
}

TEST_F(DSWaveOutFixture, SettingsReachTheRingAtOpenAndAtOnce) {
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    ToneSource source(format, 44100, 440, 1000);
    TMMDSWaveOut out(layer);
    out.SetInput(&source);
    // Out-of-range values are clamped: volume to -10000, pan to 10000, rate to 100000.
    out.SetVolume(-20000);
    out.SetPan(12000);
    out.SetPlaybackRate(200000);
    EXPECT_EQ(out.Volume(), -10000);
    EXPECT_EQ(out.Pan(), 10000);
    EXPECT_EQ(out.PlaybackRate(), 100000u);
    out.SetVolume(-600);
    out.OpenDevice();
    auto ring = api->Rings().back();
    // Values set before open reach the ring at open; changes made while open reach it at once.
    EXPECT_EQ(ring->volume, -600);
    EXPECT_EQ(ring->pan, 10000);
    EXPECT_EQ(ring->frequency, 100000u);
    out.SetPan(-2500);
    out.SetPlaybackRate(22050);
    EXPECT_EQ(ring->pan, -2500);
    EXPECT_EQ(ring->frequency, 22050u);
    out.CloseDevice();
}

TEST_F(DSWaveOutFixture, MessagesOfTheDevice) {
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    struct Case {
        const char* name;
        std::function<void(TMMDSWaveOut&, ToneSource&)> arrange;
        std::function<void(TMMDSWaveOut&)> act;
        const char* text;
    };
    // Each case arranges a failure and acts. The action must throw EMMDSWaveOutError with exactly
    // the given text and raise OnError at least once.
    const Case cases[] = {
        {"invalid id", [](TMMDSWaveOut& o, ToneSource&) { o.SetDeviceID(7); },
         [](TMMDSWaveOut& o) { o.OpenDevice(); }, "Invalid DeviceID"},
        {"no format",
         [](TMMDSWaveOut& o, ToneSource&) {
             o.SetInput(nullptr);
             o.SetPWaveFormat(nullptr);
         },
         [](TMMDSWaveOut& o) { o.OpenDevice(); }, "Invalid wave format"},
        {"unplayable format", [this](TMMDSWaveOut&, ToneSource&) { api->failSecondary = 2; },
         [](TMMDSWaveOut& o) { o.OpenDevice(); },
         "DSWaveOutOpen:\n\rThe actual device can't play this format"},
        {"primary buffer", [this](TMMDSWaveOut&, ToneSource&) { api->failPrimary = 1; },
         [](TMMDSWaveOut& o) { o.OpenDevice(); }, "DSWaveOutOpen:\n\rUnable to create primary buffer"},
        {"volume", [this](TMMDSWaveOut&, ToneSource&) { api->failVolume = 3; },
         [](TMMDSWaveOut& o) { o.OpenDevice(); }, "DSWaveOutSetVolume:\n\rUnable to set volume"},
        {"pan", [this](TMMDSWaveOut&, ToneSource&) { api->failPan = 1; },
         [](TMMDSWaveOut& o) { o.OpenDevice(); }, "DSWaveOutSetPan:\n\rUnable to set pan"},
        {"rate",
         [this](TMMDSWaveOut& o, ToneSource&) {
             o.SetPlaybackRate(48000);
             api->failFrequency = 1;
         },
         [](TMMDSWaveOut& o) { o.OpenDevice(); }, "DSWaveOutSetPlayBackRate:\n\rUnable to set playbackrate"},
        {"empty source", [](TMMDSWaveOut&, ToneSource& s) { s.Exhaust(); },
         [](TMMDSWaveOut& o) { o.StartDevice(); }, "DSWaveOutStarted:\n\rUnable to start device"},
        {"property while open", [](TMMDSWaveOut& o, ToneSource&) { o.OpenDevice(); },
         [](TMMDSWaveOut& o) { o.SetNumBuffers(4); }, "Change to property while device was open"},
    };
    for (const Case& c : cases) {
        ToneSource source(format, 10, 0, 0);
        TMMDSWaveOut out(layer);
        out.SetInput(&source);
        int errors = 0;
        out.OnError = [&](TMMComponent*) { ++errors; };
        c.arrange(out, source);
        try {
            c.act(out);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EMMDSWaveOutError& e) {
            EXPECT_EQ(std::string(e.what()), c.text) << c.name;
        }
        EXPECT_GE(errors, 1) << c.name;
        // The only case that leaves the device open is a change made while it is open.
        if (std::string(c.name) != "property while open") {
            EXPECT_FALSE(out.DeviceOpen()) << c.name;
        }
        out.CloseDevice();
        // Every fail field is reset so the next case starts without injected failures.
        api->failSecondary = api->failPrimary = api->failVolume = api->failPan = api->failFrequency = 0;
    }
    // No case, failed or not, leaves an open device in the layer.
    EXPECT_EQ(layer->OpenCount(), 0);
}

TEST_F(DSWaveOutFixture, DevicesAreNumberedFromTheDefaultDevice) {
    TMMDSWaveOut out(layer);
    EXPECT_EQ(out.DeviceCount(), 2);
    EXPECT_EQ(out.GetDeviceID(), 0);
    EXPECT_EQ(out.GetProductName(), "Default sink");
    out.SetDeviceID(1);
    EXPECT_EQ(out.GetProductName(), "Second sink");
    // Only ids 0 and 1 exist, so 2 and -1 both read back as InvalidId.
    out.SetDeviceID(2);
    EXPECT_EQ(out.GetDeviceID(), InvalidId);
    out.SetDeviceID(-1);
    EXPECT_EQ(out.GetDeviceID(), InvalidId);

    api->devices.clear();
    // A new layer is made over the emptied device list.
    TMMDSWaveOut none(DSPlaybackLayer::Create(api, timers));
    EXPECT_EQ(none.GetProductName(), "No DirectSound playing devices found");
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    // A format is supplied, so the open can fail only because there are no devices.
    none.SetPWaveFormat(&format);
    try {
        none.OpenDevice();
        ADD_FAILURE() << "opened without devices";
    } catch (const EMMDSWaveOutError& e) {
        EXPECT_STREQ(e.what(), "No DirectSound playing devices found");
    }
}

TEST_F(DSWaveOutFixture, CallBackModeIsRefusedWithAMessage) {
    TMMDSWaveOut out(layer);
    out.SetCallBackMode(cmThread);
    // cmCallback is refused: the mode stays cmThread and exactly one message is shown.
    out.SetCallBackMode(cmCallback);
    EXPECT_EQ(out.GetCallBackMode(), cmThread);
    const auto shown = services.messages->Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "\"CallBacks\" are not supported with DirectSound");
    EXPECT_EQ(shown[0].caption, "TMMDSWaveOut");
}

TEST_F(DSWaveOutFixture, NumberAndSizeOfBuffersAreBounded) {
    TMMDSWaveOut out(layer);
    // 1000 is capped at 500. After that, 1 does not take effect and the count still reads 500; a
    // size of 8 reads back as 32.
    out.SetNumBuffers(1000);
    EXPECT_EQ(out.GetNumBuffers(), 500);
    out.SetNumBuffers(1);
    EXPECT_EQ(out.GetNumBuffers(), 500);
    out.SetBufferSize(8);
    EXPECT_EQ(out.GetBufferSize(), 32);
}

TEST_F(DSWaveOutFixture, ResetRefillsFromTheSourcesNewPlace) {
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    ToneSource source(format, 44100 * 4, 0, 0);
    TMMDSWaveOut out(layer);
    out.SetInput(&source);
    out.SetTimeFormat(tfMillisecond);
    int pauses = 0, restarts = 0;
    out.OnPause = [&](TMMComponent*) { ++pauses; };
    out.OnRestart = [&](TMMComponent*) { ++restarts; };
    out.StartDevice();
    runUntil([] { return false; }, 500);
    // The source is rewound while the device is paused. The reset then discards queued data and
    // the position returns to 0.
    out.PauseDevice();
    source.Rewind();
    out.ResetDevice();
    EXPECT_EQ(out.GetPosition(), 0);
    out.RestartDevice();
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(restarts, 1);
    const size_t heardBefore = api->Rings().back()->heard.size();
    runUntil([] { return false; }, 300);
    // Playback went on from the rewound source: the first samples heard after the reset count from 0.
    const auto& heard = api->Rings().back()->heard;
    ASSERT_GT(heard.size(), heardBefore + 8);
    const auto* first = reinterpret_cast<const int16_t*>(heard.data() + heardBefore);
    // The first samples heard after the reset are the counting values 0 and 1 again.
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 1);
    // About 300 ms of clock ran after the restart.
    EXPECT_NEAR(out.GetPosition(), 300, 30);
    out.CloseDevice();
}

TEST(DSWaveOutLibrary, WithoutAServerThereAreNoDevices) {
    // This program starts no sound server; a server address that leads nowhere makes sure.
    const char* old = std::getenv("PULSE_SERVER");
    const std::string saved = old ? old : "";
    // The address points at a socket that does not exist; the old value is restored afterwards.
    setenv("PULSE_SERVER", "unix:/nonexistent/tonalis-no-server", 1);
    auto api = LoadPulseDirectSound("libpulse.so.0");
    ASSERT_TRUE(api);
    TMMDSWaveOut out(DSPlaybackLayer::Create(api));
    EXPECT_EQ(out.DeviceCount(), 0);
    EXPECT_EQ(out.GetProductName(), "No DirectSound playing devices found");
    if (old)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

TEST(DSWaveOutLibrary, MissingLibraryRaisesUnableToLoad) {
    // With no default layer the component must load the library by its set name. The name is put
    // back after the check.
    SetDefaultDSPlaybackLayer(nullptr);
    SetDirectSoundLibraryName("libtonalis-no-such-sound-library.so.0");
    try {
        TMMDSWaveOut out;
        ADD_FAILURE() << "created without the library";
    } catch (const EMMDSWaveOutError& e) {
        EXPECT_STREQ(e.what(), "Unable to load");
    }
    SetDirectSoundLibraryName("libpulse.so.0");
}

} // namespace

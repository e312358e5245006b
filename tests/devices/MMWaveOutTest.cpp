// The wave output device on the scripted back end: property rules, the play loop and its end,
// looping, position, pause/reset/stop and every failure path with its exact text.

#include <gtest/gtest.h>

#include "WaveDeviceTestSupport.h"
#include "devices/testing/ScriptedWaveService.h"
#include "devices/wave/MMWaveIn.h"
#include "devices/wave/MMWaveOut.h"
#include "stream/MMErrors.h"
#include "stream/StreamTestSupport.h"
#include "support/TestServices.h"

using namespace std::chrono_literals;
using namespace streamtest;
using namespace wavetest;
using Op = ScriptedWaveService::Operation;
using Clock = ScriptedWaveService::ClockMode;

namespace {

// At 44100 Hz one buffer plays for 1024/44100 s; the tests' clock steps of 1000000 × 1024 / 44100
// + 1 = 23220 µs are that duration rounded up, so each step finishes exactly one buffer.
constexpr uint32_t BufferBytes = 4096; // 1024 frames of 16-bit stereo

// Device 0 ("Speakers") takes any format, and device 1 ("Mono only") takes a format only when its
// predicate sees one channel. Both are output devices, and one input device follows. With
// withDevices false the service lists nothing, which is what the no-device test needs.
std::shared_ptr<ScriptedWaveService> makeService(Clock mode, bool withDevices = true) {
    auto service = std::make_shared<ScriptedWaveService>(mode);
    if (withDevices) {
        service->AddDevice(WaveDirection::Out, {"Speakers", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}});
        service->AddDevice(WaveDirection::Out, {"Mono only", 0x0100, WAVE_FORMAT_ALL_STANDARD,
                                                [](const WAVEFORMATEX& f) { return f.nChannels == 1; }});
        service->AddDevice(WaveDirection::In, {"Line in", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}});
    }
    return service;
}

// The chain is source → device → sink, with four buffers of 4096 bytes. The default total of ten
// buffers makes the source run dry on exactly its tenth pull. The format is set on the source, not
// on the device; the device takes it from its input.
struct Chain {
    explicit Chain(std::shared_ptr<ScriptedWaveService> s, size_t total = 10 * BufferBytes)
        : service(std::move(s)), source(total), out(service) {
        out.SetBufferSize(BufferBytes);
        out.SetNumBuffers(4);
        out.SetInput(&source);
        out.SetOutput(&sink);
        const WAVEFORMATEX f = PcmBuildFormat(16, 2, 44100);
        source.SetPWaveFormat(&f);
        RecordEvents(out, log);
    }
    // Errors from CloseDevice are swallowed so that a test that has already closed, or whose close
    // fails, can still destroy the chain without terminating.
    ~Chain() {
        try {
            out.CloseDevice();
        } catch (...) {
        }
    }
    EventLog log; // outlives the device, whose last events it records
    std::shared_ptr<ScriptedWaveService> service;
    PatternSource source;
    TMMWaveOut out;
    RecordingSink sink;
};

// Each test in this suite runs once with window callbacks and once with thread callbacks.
class WaveOutModes : public ::testing::TestWithParam<TMMCBMode> {};

TEST_P(WaveOutModes, PlaysTenBuffersThroughFourInPlayOrderAndStopsOnce) {
    Chain c(makeService(Clock::Instant));
    c.out.SetCallBackMode(GetParam());
    std::vector<TMMAudioBuffer*> nextBuffers, pushed;
    // The push callback checks that the buffer played after this one is already filled, with its
    // recorded bytes equal to its submitted length. Its arguments are recorded for the cycle
    // checks below.
    c.sink.duringPush = [&](int, PWaveHdr b) {
        pushed.push_back(b);
        nextBuffers.push_back(b->NextBuffer);
        EXPECT_EQ(b->NextBuffer->dwBytesRecorded, b->NextBuffer->SubmittedLength);
    };
    std::atomic<int> filled{0};
    c.out.OnBufferFilled = [&](TMMDSPComponent*, PWaveHdr) { ++filled; };
    c.out.StartDevice();
    // The test waits for one Stop, then settles briefly so that a second Stop or a late callback
    // would still be counted.
    ASSERT_TRUE(WaitUntil([&] { return c.log.Count("Stop") == 1; }));
    Settle(30ms);
    EXPECT_EQ(filled.load(), 10);

    EXPECT_EQ(c.log.Count("Stop"), 1);
    EXPECT_EQ(c.source.Pulls(), 10) << "the source said 'no more' with its last data";
    // Four are pre-filled by the caller; the refills run where the mode says.
    const auto threads = c.source.Threads();
    const auto mainThread = std::this_thread::get_id();
    // StartDevice pre-fills the first four buffers on the calling thread. Later refills run on the
    // main thread only in window mode, and on the device thread in thread mode.
    for (size_t i = 0; i < threads.size(); ++i)
        EXPECT_EQ(threads[i] == mainThread, i < 4 || GetParam() == cmWindow) << i;
    for (auto id : c.sink.Threads())
        EXPECT_EQ(id == mainThread, GetParam() == cmWindow);
    EXPECT_EQ(c.sink.Pushes(), 10);
    EXPECT_EQ(c.sink.Data(), Pattern(10 * BufferBytes));
    for (uint32_t size : c.sink.Sizes())
        EXPECT_EQ(size, BufferBytes);
    // Each pushed buffer names the one played after it; the device cycles through its four.
    for (size_t i = 0; i + 4 < pushed.size(); ++i)
        EXPECT_EQ(pushed[i], pushed[i + 4]) << i;
    // Only the first three links are checked. Pushes 0, 1 and 2 name pushes 1, 2 and 3 as their
    // next buffers.
    for (size_t i = 0; i + 1 < 4; ++i)
        EXPECT_EQ(nextBuffers[i], pushed[i + 1]) << i;
    // The service's own record of played bytes must equal the ten-buffer pattern, independent of
    // what the sink saw.
    EXPECT_EQ(c.service->Played(c.service->LastHandle()), Pattern(10 * BufferBytes));
    EXPECT_EQ(c.out.BytesPlayed(), 10 * BufferBytes);
    EXPECT_FALSE(c.out.DeviceStarted());
    EXPECT_TRUE(c.out.DeviceOpen()) << "the end of the data stops the device, it stays open";
    c.out.CloseDevice();
    EXPECT_EQ(c.service->OpenHandleCount(), 0);
    // The exact event order is checked: one Open, one Start, one Stop, then the Close from the
    // explicit call.
    EXPECT_EQ(c.log.All(), (std::vector<std::string>{"Open", "Start", "Stop", "Close"}));
}

INSTANTIATE_TEST_SUITE_P(CallBackModes, WaveOutModes, ::testing::Values(cmWindow, cmThread));

TEST(WaveOutTest, PropertiesClampAndRefuseChangesWhileOpen) {
    // The scoped services capture message boxes, so the refused callback mode can be checked
    // below.
    ScopedTestServices services;
    auto service = makeService(Clock::Manual);
    TMMWaveOut out(service);
    EXPECT_EQ(out.DeviceID(), 0);
    EXPECT_EQ(out.ProductName(), "Speakers");
    EXPECT_EQ(out.NumBuffers(), 10);
    EXPECT_EQ(out.BufferSize(), 2048);
    EXPECT_EQ(out.CallBackMode(), cmWindow);
    EXPECT_EQ(out.TimeFormat(), tfByte);
    EXPECT_TRUE(out.ShowHourGlass());

    // A count of 1000 is clamped down to 500, but a count of 1 is not raised. It is ignored, so
    // 500 stays.
    out.SetNumBuffers(1000);
    EXPECT_EQ(out.NumBuffers(), 500);
    out.SetNumBuffers(1);
    EXPECT_EQ(out.NumBuffers(), 500);
    // A buffer size of 8 bytes is raised to the minimum of 32.
    out.SetBufferSize(8);
    EXPECT_EQ(out.BufferSize(), 32);
    // Id 99 is beyond the two output devices, so the id becomes InvalidId and the product name
    // reports no device instead of throwing.
    out.SetDeviceID(99);
    EXPECT_EQ(out.DeviceID(), InvalidId);
    EXPECT_EQ(out.ProductName(), "No wave audio playing device found");
    out.SetDeviceID(MapperId);
    EXPECT_EQ(out.ProductName(), "Speakers");
    out.SetDeviceID(1);
    EXPECT_EQ(out.ProductName(), "Mono only");

    // cmCallback is refused with one message box captioned with the class name, and the mode stays
    // cmThread from the line before.
    out.SetCallBackMode(cmThread);
    out.SetCallBackMode(cmCallback);
    EXPECT_EQ(out.CallBackMode(), cmThread);
    ASSERT_EQ(services.messages->Shown().size(), 1u);
    EXPECT_EQ(services.messages->Shown()[0].text, MMText::CallBackModeRefused);
    EXPECT_EQ(services.messages->Shown()[0].caption, "TMMWaveOut");

    out.SetDeviceID(0);
    out.SetMapped(true);
    const WAVEFORMATEX f = PcmBuildFormat(16, 2, 44100);
    out.SetPWaveFormat(&f);
    out.OpenDevice();
    const auto calls = service->Calls();
    const auto open =
        std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.operation == Op::Open; });
    ASSERT_NE(open, calls.end());
    EXPECT_EQ(open->flags, WAVE_MAPPED) << "Mapped travels to the service as its flag";
    int errors = 0;
    out.OnError = [&](TMMComponent*) { ++errors; };
    // Each change differs from the current value: the id is 0 and not the mapper, there are 500
    // buffers, the size is 32 and the mode is cmThread. Each change must therefore count as a
    // change.
    const std::vector<std::function<void()>> changes = {
        [&] { out.SetDeviceID(MapperId); }, [&] { out.SetNumBuffers(4); }, [&] { out.SetBufferSize(4096); },
        [&] { out.SetCallBackMode(cmWindow); }};
    for (size_t i = 0; i < changes.size(); ++i) {
        try {
            changes[i]();
            ADD_FAILURE() << "change " << i << " was accepted while open";
        } catch (const EMMWaveOutError& e) {
            EXPECT_STREQ(e.what(), "Change to property while device was open");
        }
        // OnError fires once per refused change, before its exception reaches the catch.
        EXPECT_EQ(errors, static_cast<int>(i + 1));
    }
    out.SetNumBuffers(500); // the same value is no change
    const WAVEFORMATEX mono = PcmBuildFormat(16, 1, 44100);
    // A new format does not throw like the other properties do; the device closes first.
    out.SetPWaveFormat(&mono);
    EXPECT_FALSE(out.DeviceOpen()) << "a new format closes the device first";
}

// Each failure fires OnError once, before the exception leaves, and leaves the device closed.
struct FailureCase {
    const char* name;
    std::function<void(ScriptedWaveService&, TMMWaveOut&, PatternSource&)> arrange;
    std::function<void(TMMWaveOut&)> act;
    std::string text;
};

TEST(WaveOutTest, FailuresFireOnErrorThenRaiseTheirExactText) {
    const WAVEFORMATEX mono = PcmBuildFormat(16, 1, 44100);
    const WAVEFORMATEX stereo = PcmBuildFormat(16, 2, 44100);
    const std::vector<FailureCase> cases = {
        {"id out of range", [](auto&, TMMWaveOut& o, auto&) { o.SetDeviceID(7); },
         [](TMMWaveOut& o) { o.OpenDevice(); }, "Invalid DeviceID"},
        {"format the device refuses", [](auto&, TMMWaveOut& o, auto&) { o.SetDeviceID(1); },
         [](TMMWaveOut& o) { o.OpenDevice(); }, "WaveOutOpen:\n\rThe actual device can't play this format"},
        {"no format", [](auto&, TMMWaveOut& o, auto&) { o.SetInput(nullptr); },
         [](TMMWaveOut& o) { o.OpenDevice(); }, "WaveOutOpen:\n\rInvalid wave format"},
        {"service refuses the open",
         [](ScriptedWaveService& s, auto&, auto&) { s.FailNext(Op::Open, MMSYSERR_ALLOCATED); },
         [](TMMWaveOut& o) { o.OpenDevice(); }, "WaveOutOpen:\n\rThe device is already in use"},
        {"service without a text for its code",
         [](ScriptedWaveService& s, auto&, auto&) { s.FailNext(Op::Open, 0x10077); },
         [](TMMWaveOut& o) { o.OpenDevice(); },
         "WaveOutOpen:\n\rSpecified error number is out of range (unknown error)"},
        {"empty source", [](auto&, auto&, auto&) {}, [](TMMWaveOut& o) { o.StartDevice(); },
         "WaveOutStart:\n\rUnable to start device"},
        {"write refused",
         [](ScriptedWaveService& s, auto&, auto&) {
             // An error text is registered for this code, so the write failure carries the
             // service's text after the operation name.
             s.SetErrorText(0x10001, "Broken pipe");
             s.FailNext(Op::Queue, 0x10001);
         },
         [](TMMWaveOut& o) { o.StartDevice(); }, "WaveOutWrite:\n\rBroken pipe"},
        {"pause refused", [](ScriptedWaveService& s, auto&, auto&) { s.FailNext(Op::Pause, MMSYSERR_NOMEM); },
         [](TMMWaveOut& o) { o.StartDevice(); }, "WaveOutPause:\n\rNot enough memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = makeService(Clock::Instant);
        // Only the empty-source case gets a zero-byte source. Every other case gets eight buffers'
        // worth.
        const bool empty = std::string(c.name) == "empty source";
        PatternSource source(empty ? 0 : 8 * BufferBytes);
        TMMWaveOut out(service);
        out.SetInput(&source);
        // Stereo is used only where device 1 must refuse it. Mono suits both devices, so the other
        // cases fail for their own reason.
        source.SetPWaveFormat(std::string(c.name) == "format the device refuses" ? &stereo : &mono);
        EventLog log;
        RecordEvents(out, log);
        c.arrange(*service, out, source);
        int errorsWhenRaised = -1;
        try {
            c.act(out);
            ADD_FAILURE() << "no exception";
        } catch (const EMMWaveOutError& e) {
            // The error count is read inside the catch. This proves OnError fired before the
            // exception left the device.
            errorsWhenRaised = log.Count("Error");
            EXPECT_EQ(e.what(), c.text);
        }
        EXPECT_EQ(errorsWhenRaised, 1);
        EXPECT_FALSE(out.DeviceOpen());
        EXPECT_FALSE(out.IsOpened());
        EXPECT_EQ(service->OpenHandleCount(), 0);
    }
}

TEST(WaveOutTest, ACloseWhoseStopFailedCanBeAskedAgainAndCloses) {
    auto service = makeService(Clock::Manual);
    Chain c(service);
    c.out.StartDevice();
    // CloseDevice resets the device to stop it. That reset fails once, and the close throws with
    // the device still open.
    service->FailNext(Op::Reset, MMSYSERR_NOMEM);
    try {
        c.out.CloseDevice();
        ADD_FAILURE() << "no exception";
    } catch (const EMMWaveOutError& e) {
        EXPECT_STREQ(e.what(), "WaveOutReset:\n\rNot enough memory");
    }
    EXPECT_TRUE(c.out.DeviceOpen());
    // FailNext covers only the next call, so the second close resets and closes normally.
    c.out.CloseDevice();
    EXPECT_FALSE(c.out.DeviceOpen());
    EXPECT_EQ(service->OpenHandleCount(), 0);
}

TEST(WaveOutTest, NoDevicesAtAllIsItsOwnError) {
    // With no devices at all, the default id is already InvalidId at construction.
    TMMWaveOut out(makeService(Clock::Manual, false));
    EXPECT_EQ(out.DeviceID(), InvalidId);
    EXPECT_EQ(out.ProductName(), "No wave audio playing device found");
    int errors = 0;
    out.OnError = [&](TMMComponent*) { ++errors; };
    try {
        out.OpenDevice();
        ADD_FAILURE();
    } catch (const EMMWaveOutError& e) {
        // This text carries no "WaveOutOpen:" prefix, unlike the failures reported by the service.
        EXPECT_STREQ(e.what(), "No wave audio playing device found");
    }
    EXPECT_EQ(errors, 1);
}

TEST(WaveOutTest, ACloseNotificationThatNeverComesIsReported) {
    auto service = makeService(Clock::Manual);
    Chain c(service);
    c.out.OpenDevice();
    // The close notification is held back, so CloseDevice gives up waiting. It still reports the
    // device closed and fires OnError once.
    service->Withhold(WaveMessage::Close);
    try {
        c.out.CloseDevice();
        ADD_FAILURE();
    } catch (const EMMWaveOutError& e) {
        EXPECT_STREQ(e.what(), "WaveOutClose:\n\rUnable to close device");
    }
    EXPECT_EQ(c.log.Count("Error"), 1);
    EXPECT_FALSE(c.out.DeviceOpen());
    service->ReleaseWithheld(); // arrives late, at a link the device has let go of
    // This waits until the late notification has been delivered, so it cannot arrive after the
    // service and device are destroyed.
    service->WaitDelivered();
}

TEST(WaveOutTest, ASourceThatPromisesMoreButDeliversNothingIsAnUnderrun) {
    ScopedTestServices services;
    Chain c(makeService(Clock::Instant));
    c.out.SetCallBackMode(cmThread);
    // With hiccupAt set to 6, the failure happens during a refill on the device thread. It
    // therefore reaches the application error handler as a message instead of as an exception from
    // StartDevice.
    c.source.hiccupAt = 6;
    c.out.StartDevice();
    // The device closes itself after the failed fill, so the test waits for DeviceOpen to turn
    // false.
    ASSERT_TRUE(WaitUntil([&] { return !c.out.DeviceOpen(); }));
    ASSERT_EQ(services.errors->Messages().size(), 1u);
    EXPECT_EQ(services.errors->Messages()[0], "Error filling wave buffer");
    EXPECT_EQ(c.log.Count("Error"), 1);
    EXPECT_EQ(c.log.Count("Close"), 1);
}

TEST(WaveOutTest, LoopCountTwoPlaysTheSourceThreeTimesAndThePositionRestartsAtEachLoop) {
    // With eight buffers the source's end is read while two passes are still queued: their wraps
    // are announced all the same, when they are heard.
    for (int numBuffers : {2, 8}) {
        SCOPED_TRACE(numBuffers);
        auto service = makeService(Clock::Manual);
        // The source holds four buffers. With a loop count of 2, the device plays twelve buffers
        // in three passes.
        LoopingSource source(4 * BufferBytes);
        TMMWaveOut out(service);
        RecordingSink sink;
        out.SetBufferSize(BufferBytes);
        out.SetNumBuffers(numBuffers);
        out.SetTimeFormat(tfByte);
        out.SetInput(&source);
        out.SetOutput(&sink);
        const WAVEFORMATEX f = PcmBuildFormat(16, 2, 44100);
        source.SetPWaveFormat(&f);
        out.SetLooping(true);
        out.SetLoopCount(2);
        int loops = 0;
        out.OnLooping = [&](TMMComponent*) { ++loops; };
        int stops = 0;
        out.OnStop = [&](TMMComponent*) { ++stops; };
        out.StartDevice();
        std::vector<int64_t> positions;
        // Each step plays one buffer. Fourteen steps cover the twelve buffers plus a margin, and
        // the loop ends early once the device stops.
        for (int i = 0; i < 14 && out.DeviceStarted(); ++i) {
            service->AdvanceClock(std::chrono::microseconds(1000000LL * 1024 / 44100 + 1));
            // The test waits for push i + 1 or for the end. A timeout is not fatal here, because
            // the final checks decide.
            WaitUntil([&] { return sink.Pushes() > i || !out.DeviceStarted(); }, 2s);
            if (out.DeviceStarted()) positions.push_back(out.GetPosition());
        }
        ASSERT_TRUE(WaitUntil([&] { return stops == 1; }));
        EXPECT_EQ(loops, 2);
        EXPECT_EQ(source.Wraps(), 2);
        // LoopingSource's data is byte i = i mod 256. One pass is 16384 bytes, and three passes
        // are expected in the sink.
        std::vector<uint8_t> once(4 * BufferBytes);
        for (size_t i = 0; i < once.size(); ++i)
            once[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> thrice;
        for (int i = 0; i < 3; ++i)
            thrice.insert(thrice.end(), once.begin(), once.end());
        EXPECT_EQ(sink.Data(), thrice);
        // Within a loop the position grows; after a wrap it starts again near 0.
        int drops = 0;
        for (size_t i = 1; i < positions.size(); ++i)
            if (positions[i] < positions[i - 1]) {
                ++drops;
                // In byte format, a position just after a wrap is at most two buffers (8192 bytes)
                // into the new pass.
                EXPECT_LE(positions[i], 2 * BufferBytes) << i;
            }
        // Exactly one drop per wrap: two loops give two drops, whether the wraps were read early
        // (eight buffers) or late (two buffers).
        EXPECT_EQ(drops, 2);
    }
}

TEST(WaveOutTest, PositionInMillisecondsAfter44100PlayedSamplesIs1000) {
    auto service = makeService(Clock::Manual);
    Chain c(service, 100 * BufferBytes);
    c.out.SetNumBuffers(50); // more than a second at the device
    c.out.SetTimeFormat(tfMillisecond);
    c.out.StartDevice();
    EXPECT_EQ(c.out.GetPosition(), 0);
    // One second at 44100 Hz is 44100 samples. At 4 bytes per stereo 16-bit frame that is 176400
    // bytes, so the checks below convert one position into all three formats.
    service->AdvanceClock(1s);
    EXPECT_EQ(c.out.GetPosition(), 1000);
    c.out.SetTimeFormat(tfSample);
    EXPECT_EQ(c.out.GetPosition(), 44100);
    c.out.SetTimeFormat(tfByte);
    EXPECT_EQ(c.out.GetPosition(), 176400);
    c.out.CloseDevice();
    // Closing resets the position to zero.
    EXPECT_EQ(c.out.GetPosition(), 0);
}

TEST(WaveOutTest, PositionCarriesOnAcrossTheDeviceCounterWrap) {
    auto service = makeService(Clock::Manual);
    // The device's counter starts 3000 samples short of its 32-bit limit.
    service->SetPositionStart(0xFFFFFFFFu - 3000);
    Chain c(service, 1000 * BufferBytes);
    c.out.SetTimeFormat(tfSample);
    c.out.StartDevice();
    // Four buffers of 1024 frames carry the counter past 2^32; each played buffer is noticed.
    for (int i = 0; i < 8; ++i) {
        service->AdvanceClock(std::chrono::microseconds(1000000LL * 1024 / 44100 + 1));
        WaitUntil([&] { return c.sink.Pushes() > i; }, 2s);
    }
    // The expected value 4294964295 + 8192 exceeds 32 bits, so GetPosition must extend the wrapped
    // counter. The tolerance is 2 samples.
    const int64_t expected = int64_t(0xFFFFFFFFu - 3000) + 8 * 1024;
    EXPECT_NEAR(static_cast<double>(c.out.GetPosition()), static_cast<double>(expected), 2.0);
}

TEST(WaveOutTest, StopWhileABufferIsHandledOnTheDeviceThreadCompletesAfterIt) {
    Chain c(makeService(Clock::Instant), 100 * BufferBytes);
    c.out.SetCallBackMode(cmThread);
    std::atomic<bool> inside{false}, release{false};
    // Push indexes start at 0. The third push blocks on the device thread until released.
    c.sink.duringPush = [&](int push, PWaveHdr) {
        if (push != 2) return;
        inside = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
    };
    c.out.StartDevice();
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    c.out.StopDevice();
    // While the push is still running, the stop is only pending and no Stop event has fired yet.
    EXPECT_TRUE(c.out.StopPending());
    EXPECT_EQ(c.log.Count("Stop"), 0);
    c.out.CloseDevice(); // remembered until the stop completes
    EXPECT_TRUE(c.out.DeviceOpen());
    release = true;
    // Releasing the push lets the stop finish, and then the remembered close runs.
    ASSERT_TRUE(WaitUntil([&] { return c.log.Count("Close") == 1; }));
    Settle(30ms);
    EXPECT_EQ(c.log.Count("Stop"), 1);
    EXPECT_EQ(c.sink.Pushes(), 3) << "nothing is pushed after the stop";
    EXPECT_FALSE(c.out.StopPending());
    // After the delayed stop and close, no buffers remain queued.
    EXPECT_EQ(c.out.QueuedBuffers(), 0);
}

TEST(WaveOutTest, ResetDeviceThrowsTheQueueAwayAndRefillsFromTheSourcesPlace) {
    auto service = makeService(Clock::Manual);
    Chain c(service, 100 * BufferBytes);
    c.out.StartDevice();
    service->AdvanceClock(std::chrono::microseconds(1000000LL * 1024 / 44100 + 1));
    ASSERT_TRUE(WaitUntil([&] { return c.sink.Pushes() == 1; }));
    const int pullsBefore = c.source.Pulls(); // 4 pre-filled + 1 refill
    EXPECT_EQ(pullsBefore, 5);
    // The reset discards the queued buffers and pulls four new ones from where the source stands.
    // That is bytes 20480 onward, so pulls rise from 5 to 9.
    c.out.ResetDevice();
    EXPECT_EQ(c.source.Pulls(), pullsBefore + 4) << "four fresh buffers from the source's place";
    EXPECT_EQ(service->QueuedCount(service->LastHandle()), 4);
    EXPECT_EQ(c.out.QueuedBuffers(), 4);
    EXPECT_EQ(c.out.GetPosition(), 0);
    service->AdvanceClock(std::chrono::microseconds(1000000LL * 1024 / 44100 + 1));
    ASSERT_TRUE(WaitUntil([&] { return c.sink.Pushes() == 2; }));
    const auto data = c.sink.Data();
    // The second push after the reset holds the source's sixth buffer, not the second buffer that
    // had been queued before the reset.
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + BufferBytes, data.end()),
              Pattern(BufferBytes, 5 * BufferBytes));
}

// A device driven by an input device gives its buffers back when the input pauses, and refills
// and plays again when it restarts.
TEST(WaveOutTest, PausingADrivenDeviceReturnsItsBuffersAndRestartRefillsThem) {
    auto service = makeService(Clock::Manual);
    TMMWaveIn in(service);
    TMMWaveOut out(service);
    ToneSource tone(440, 8000, 44100);
    in.SetMode(mStereo);
    in.SetBitLength(b16Bit);
    in.SetSampleRate(44100);
    in.SetBufferSize(BufferBytes);
    in.SetNumBuffers(4);
    // The input's output is this device, and the output keeps its own count of three buffers.
    out.SetNumBuffers(3);
    in.SetOutput(&out);
    // The output pulls from a tone source placed above it through its own pull handler.
    out.OnBufferLoad = [&](TMMDSPComponent*, PWaveHdr b, bool& more) { tone.BufferLoad(b, more); };
    // Starting the input also starts the output, which then counts as driven and queues its three
    // buffers at once.
    in.StartDevice();
    ASSERT_TRUE(out.DeviceStarted());
    EXPECT_TRUE(out.Driven);
    EXPECT_EQ(out.QueuedBuffers(), 3);
    service->AdvanceClock(50ms);
    ASSERT_TRUE(WaitUntil([&] { return out.BytesPlayed() >= BufferBytes; }));
    // Pausing the input pauses the output too, and its queue is emptied.
    in.PauseDevice();
    EXPECT_TRUE(out.DevicePaused());
    EXPECT_EQ(out.QueuedBuffers(), 0);
    const int64_t positionAtPause = out.GetPosition();
    EXPECT_GT(positionAtPause, 0);
    service->AdvanceClock(50ms);
    EXPECT_EQ(out.GetPosition(), positionAtPause) << "nothing plays while paused";
    // Restarting refills all three buffers before the clock advances again.
    in.RestartDevice();
    EXPECT_FALSE(out.DevicePaused());
    EXPECT_EQ(out.QueuedBuffers(), 3);
    service->AdvanceClock(50ms);
    ASSERT_TRUE(WaitUntil([&] { return out.GetPosition() > positionAtPause; }));
    // Closing the input also closes the driven output and releases both handles.
    in.CloseDevice();
    EXPECT_FALSE(out.DeviceOpen());
    EXPECT_EQ(service->OpenHandleCount(), 0);
}

TEST(WaveOutTest, TheWaitCursorShowsWhileALargeQueueIsPreFilled) {
    std::vector<bool> shown;
    // The hook is static and shared by every device, so it is cleared at the end to keep other
    // tests from seeing it.
    TMMWaveOut::SetWaitCursorHook([&](bool show) { shown.push_back(show); });
    for (int buffers : {4, 40}) {
        Chain c(makeService(Clock::Manual), 1000 * BufferBytes);
        c.out.SetNumBuffers(buffers);
        c.out.StartDevice();
        c.out.CloseDevice();
    }
    TMMWaveOut::SetWaitCursorHook(nullptr);
    // 4 × 4096 = 16384 bytes stays under the threshold. 40 × 4096 = 163840 exceeds it, so one show
    // and one hide come from the second pass only.
    EXPECT_EQ(shown, (std::vector<bool>{true, false})) << "only 40 x 4096 bytes exceed 100000";
}

} // namespace

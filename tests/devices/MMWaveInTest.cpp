// The wave input device on the scripted back end: property rules, the record loop, the recording
// limit, position, the stop protocol and every failure path with its exact text.

#include <gtest/gtest.h>

#include "WaveDeviceTestSupport.h"
#include "devices/testing/ScriptedWaveService.h"
#include "devices/wave/MMWaveIn.h"
#include "stream/MMErrors.h"
#include "stream/StreamTestSupport.h"
#include "support/TestServices.h"

using namespace std::chrono_literals;
using namespace streamtest;
using namespace wavetest;
using Op = ScriptedWaveService::Operation;
using Clock = ScriptedWaveService::ClockMode;

namespace {

// Four bytes per 16-bit stereo frame make this 2048 frames, the unit in which the position test
// below counts buffers.
constexpr uint32_t BufferBytes = 8192;
// 2048 frames at 44100 Hz truncate to 46439 microseconds; the added microsecond keeps one clock
// step from falling short of a full buffer, so each AdvanceClock call completes one buffer.
const auto BufferTime = std::chrono::microseconds(1000000LL * 2048 / 44100 + 1);

// Two input devices, "Line in" at ID 0 and "Microphone" at ID 1, offering the same format bits; a
// test can narrow formats so that 44.1 kHz stereo 16-bit is not among them.
std::shared_ptr<ScriptedWaveService> makeService(Clock mode, uint32_t formats = WAVE_FORMAT_ALL_STANDARD) {
    auto service = std::make_shared<ScriptedWaveService>(mode);
    service->AddDevice(WaveDirection::In, {"Line in", 0x0100, formats, {}});
    service->AddDevice(WaveDirection::In, {"Microphone", 0x0100, formats, {}});
    return service;
}

// Bytes as the scripted capture source makes them: each the low 8 bits of its offset.
std::vector<uint8_t> captured(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<uint8_t>(i);
    return v;
}

// Fixture for 44.1 kHz 16-bit stereo recording into four 8192-byte buffers, with every event
// written to log; the callback mode is left to each test.
struct Recording {
    explicit Recording(std::shared_ptr<ScriptedWaveService> s) : service(std::move(s)), in(service) {
        in.SetMode(mStereo);
        in.SetBitLength(b16Bit);
        in.SetSampleRate(44100);
        in.SetBufferSize(BufferBytes);
        in.SetNumBuffers(4);
        in.SetOutput(&sink);
        RecordEvents(in, log);
    }
    // Closes in the body while sink still exists, because members are destroyed in reverse order
    // and sink goes before in. Exceptions are swallowed because one escaping a destructor would
    // end the program, and a close after a failed step may throw.
    ~Recording() {
        try {
            in.CloseDevice();
        } catch (...) {
        }
    }
    // Declared first, so it is built before in, whose events it records, and destroyed after it.
    EventLog log;
    // Declared before in, so it is already set when in(service) runs; members initialise in
    // declaration order, not in the order of the initializer list.
    std::shared_ptr<ScriptedWaveService> service;
    TMMWaveIn in;
    RecordingSink sink;
};

TEST(WaveInTest, PropertiesClampRebuildTheFormatAndRefuseChangesWhileOpen) {
    ScopedTestServices services;
    TMMWaveIn in(makeService(Clock::Manual));
    // Defaults: device 0, mono 8-bit at 11025 Hz, ten buffers of 2048 bytes, and -1 meaning no
    // recording limit.
    EXPECT_EQ(in.DeviceID(), 0);
    EXPECT_EQ(in.ProductName(), "Line in");
    EXPECT_EQ(in.Mode(), mMono);
    EXPECT_EQ(in.Channels(), 1);
    EXPECT_EQ(in.BitLength(), b8Bit);
    EXPECT_EQ(in.SampleRate(), 11025);
    EXPECT_EQ(in.BufferSize(), 2048);
    EXPECT_EQ(in.NumBuffers(), 10);
    EXPECT_EQ(in.MaxRecordTime(), -1);
    ASSERT_NE(in.PWaveFormat(), nullptr);
    EXPECT_TRUE(
        IsSameWaveFormat(in.PWaveFormat(), &static_cast<const WAVEFORMATEX&>(PcmBuildFormat(8, 1, 11025))));

    struct Case {
        const char* what;
        std::function<void()> set;
        int channels, rate;
        TMMMode mode;
    };
    // The cases run in order on the same device, each starting from the state the previous one
    // left: after the 200000 Hz case the rate stays at its 100000 ceiling, and the eight channels
    // from SetChannels(12) survive the mMultiChannel case. Each change also rebuilds PWaveFormat,
    // checked in the loop.
    const std::vector<Case> cases = {
        {"rate below the range", [&] { in.SetSampleRate(5000); }, 1, 8000, mMono},
        {"rate above the range", [&] { in.SetSampleRate(200000); }, 1, 100000, mMono},
        {"too many channels", [&] { in.SetChannels(12); }, 8, 100000, mMultiChannel},
        {"multichannel mode is ignored", [&] { in.SetMode(mMultiChannel); }, 8, 100000, mMultiChannel},
        {"stereo mode", [&] { in.SetMode(mStereo); }, 2, 100000, mStereo},
        {"no channels", [&] { in.SetChannels(0); }, 1, 100000, mMono},
    };
    for (const auto& c : cases) {
        c.set();
        EXPECT_EQ(in.Channels(), c.channels) << c.what;
        EXPECT_EQ(in.SampleRate(), c.rate) << c.what;
        EXPECT_EQ(in.Mode(), c.mode) << c.what;
        EXPECT_EQ(in.PWaveFormat()->nChannels, c.channels) << c.what;
        EXPECT_EQ(in.PWaveFormat()->nSamplesPerSec, static_cast<uint32_t>(c.rate)) << c.what;
    }
    // 5000 buffers clamp to 4096; zero then leaves the count at 4096 instead of being taken, and a
    // buffer size of one byte is raised to 32.
    in.SetNumBuffers(5000);
    EXPECT_EQ(in.NumBuffers(), 4096);
    in.SetNumBuffers(0);
    EXPECT_EQ(in.NumBuffers(), 4096);
    in.SetBufferSize(1);
    EXPECT_EQ(in.BufferSize(), 32);

    // A supported format set from outside is taken into the properties.
    const WAVEFORMATEX outside = PcmBuildFormat(16, 2, 22050);
    // 16-bit stereo at 22050 Hz is a standard format, so the device adopts its bit length,
    // channels and rate.
    in.SetPWaveFormat(&outside);
    EXPECT_EQ(in.BitLength(), b16Bit);
    EXPECT_EQ(in.Channels(), 2);
    EXPECT_EQ(in.SampleRate(), 22050);

    // cmCallback is refused: the mode then reads cmWindow, and exactly one message with the
    // refusal text and the class name as caption goes through the test services.
    in.SetCallBackMode(cmCallback);
    EXPECT_EQ(in.CallBackMode(), cmWindow);
    ASSERT_EQ(services.messages->Shown().size(), 1u);
    EXPECT_EQ(services.messages->Shown()[0].text, MMText::CallBackModeRefused);
    EXPECT_EQ(services.messages->Shown()[0].caption, "TMMWaveIn");

    // An ID past the two devices becomes InvalidId rather than being kept, and the product name
    // shows the no-device text until a valid ID is set.
    in.SetDeviceID(99);
    EXPECT_EQ(in.DeviceID(), InvalidId);
    EXPECT_EQ(in.ProductName(), "No wave audio recording device found");
    in.SetDeviceID(1);
    EXPECT_EQ(in.ProductName(), "Microphone");

    // Once open, each change below, every one to a value that differs from the current one, must
    // first fire OnError and then throw; the running count shows OnError fired exactly once per
    // refused change.
    in.OpenDevice();
    int errors = 0;
    in.OnError = [&](TMMComponent*) { ++errors; };
    const std::vector<std::function<void()>> changes = {
        [&] { in.SetDeviceID(0); },           [&] { in.SetChannels(1); },   [&] { in.SetSampleRate(8000); },
        [&] { in.SetBitLength(b8Bit); },      [&] { in.SetNumBuffers(4); }, [&] { in.SetBufferSize(4096); },
        [&] { in.SetCallBackMode(cmThread); }};
    for (size_t i = 0; i < changes.size(); ++i) {
        try {
            changes[i]();
            ADD_FAILURE() << "change " << i << " was accepted while open";
        } catch (const EMMWaveInError& e) {
            EXPECT_STREQ(e.what(), "Change to property while device was open");
        }
        EXPECT_EQ(errors, static_cast<int>(i + 1));
    }
    in.CloseDevice();
}

TEST(WaveInTest, ChangingTheTimeFormatReExpressesMaxRecordTime) {
    TMMWaveIn in(makeService(Clock::Manual));
    in.SetMode(mStereo);
    in.SetBitLength(b16Bit);
    in.SetSampleRate(44100);
    in.SetTimeFormat(tfMillisecond);
    in.SetMaxRecordTime(1000);
    in.SetTimeFormat(tfByte);
    // 1000 ms at 44100 frames of 4 bytes is 176400 bytes, or 44100 samples; the limit is
    // converted, not reset, when the time format changes.
    EXPECT_EQ(in.MaxRecordTime(), 176400);
    in.SetTimeFormat(tfSample);
    EXPECT_EQ(in.MaxRecordTime(), 44100);
    in.SetMaxRecordTime(-1);
    in.SetTimeFormat(tfMillisecond);
    EXPECT_EQ(in.MaxRecordTime(), -1) << "no limit stays no limit";
}

class WaveInModes : public ::testing::TestWithParam<TMMCBMode> {};

TEST_P(WaveInModes, QueuesEveryBufferAtStartAndPushesEachInOrderBeforeQueueingItAgain) {
    Recording r(makeService(Clock::Manual));
    r.in.SetCallBackMode(GetParam());
    r.in.StartDevice();
    const WaveHandle handle = r.service->LastHandle();
    // All four buffers are queued before the first one completes.
    EXPECT_EQ(r.service->QueuedCount(handle), 4);
    EXPECT_TRUE(r.service->IsStarted(handle));
    // Each clock step completes one buffer, so the push count rises by exactly one per step, in
    // the order the bytes were captured.
    for (int i = 0; i < 10; ++i) {
        r.service->AdvanceClock(BufferTime);
        ASSERT_TRUE(WaitUntil([&] { return r.sink.Pushes() == i + 1; })) << i;
    }
    // Every pushed buffer is queued again, so after the tenth push the queue is back to four.
    ASSERT_TRUE(WaitUntil([&] { return r.service->QueuedCount(handle) == 4; }));
    EXPECT_EQ(r.sink.Data(), captured(10 * BufferBytes));
    // Pushes arrive on the test thread only in window mode; in thread mode each one comes from
    // another thread.
    for (auto id : r.sink.Threads())
        EXPECT_EQ(id == std::this_thread::get_id(), GetParam() == cmWindow);
    EXPECT_EQ(r.in.BytesDelivered(), 10 * BufferBytes);
    r.in.StopDevice();
    // In thread mode a stop that meets a buffer being handed down completes on the device's thread.
    EXPECT_TRUE(WaitUntil([&] { return !r.in.DeviceStarted(); }));
    // After the stop no buffer is left queued with the service.
    EXPECT_EQ(r.service->QueuedCount(handle), 0);
    r.in.CloseDevice();
    EXPECT_EQ(r.log.All(), (std::vector<std::string>{"Open", "Start", "Stop", "Close"}));
}

// A push that fails reaches the application's error handler; the device closes.
TEST_P(WaveInModes, AFailingPushIsReportedAndClosesTheDevice) {
    ScopedTestServices services;
    Recording r(makeService(Clock::Manual));
    r.in.SetCallBackMode(GetParam());
    // Throwing from the sink makes that push fail; the clock is advanced twice below so that the
    // failing push is reached.
    r.sink.duringPush = [](int push, PWaveHdr) {
        if (push == 1) throw EMMDSPError("the chain broke");
    };
    r.in.StartDevice();
    for (int i = 0; i < 2; ++i)
        r.service->AdvanceClock(BufferTime);
    ASSERT_TRUE(WaitUntil([&] { return !r.in.DeviceOpen(); }));
    // The exception text reaches the application's error handler once, and the device logs one
    // Error and one Close and leaves no handle open.
    EXPECT_EQ(services.errors->Messages(), (std::vector<std::string>{"the chain broke"}));
    EXPECT_EQ(r.log.Count("Error"), 1);
    EXPECT_EQ(r.log.Count("Close"), 1);
    EXPECT_EQ(r.service->OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(CallBackModes, WaveInModes, ::testing::Values(cmWindow, cmThread));

TEST(WaveInTest, MaxRecordTimeShortensTheLastBufferAndStopsByItself) {
    Recording r(makeService(Clock::Manual));
    r.in.SetCallBackMode(cmThread);
    r.in.SetTimeFormat(tfMillisecond);
    r.in.SetMaxRecordTime(100); // 17640 bytes: two full buffers and 1256 bytes of the third
    r.in.StartDevice();
    // Advances at most four buffer times, leaving early once the limit has stopped the device;
    // each step waits for the next push or for the stop.
    for (int i = 0; i < 4 && r.in.DeviceStarted(); ++i) {
        r.service->AdvanceClock(BufferTime);
        WaitUntil([&] { return r.sink.Pushes() > i || !r.in.DeviceStarted(); }, 2s);
    }
    ASSERT_TRUE(WaitUntil([&] { return r.log.Count("Stop") == 1; }));
    // Two full buffers and one cut to the 1256 bytes that remain of 17640.
    EXPECT_EQ(r.sink.Sizes(), (std::vector<uint32_t>{8192, 8192, 1256}));
    EXPECT_EQ(r.sink.Data(), captured(17640));
    EXPECT_TRUE(r.in.DeviceOpen()) << "the limit stops the device, it stays open";
}

TEST(WaveInTest, PositionCarriesOnAcrossTheDeviceCounterWrap) {
    auto service = makeService(Clock::Manual);
    // Starts the device's counter 3000 short of the 32-bit wrap, so four buffers of 2048 samples,
    // 8192 in all, carry it past the wrap.
    service->SetPositionStart(0xFFFFFFFFu - 3000);
    Recording r(service);
    r.in.SetTimeFormat(tfSample);
    r.in.StartDevice();
    for (int i = 0; i < 4; ++i) {
        service->AdvanceClock(BufferTime);
        ASSERT_TRUE(WaitUntil([&] { return r.sink.Pushes() == i + 1; }));
    }
    // The 64-bit position must equal the start plus 8192 samples, within two, instead of dropping
    // back to a small value after the wrap.
    EXPECT_NEAR(static_cast<double>(r.in.Position64()), double(0xFFFFFFFFu - 3000) + 4 * 2048, 2.0);
}

TEST(WaveInTest, StopWhileABufferIsPushedOnTheDeviceThreadCompletesAfterThePush) {
    Recording r(makeService(Clock::Manual));
    r.in.SetCallBackMode(cmThread);
    std::atomic<bool> inside{false}, release{false};
    // Holds the device thread inside the push until release is set, so StopDevice meets a buffer
    // being handed down.
    r.sink.duringPush = [&](int push, PWaveHdr) {
        if (push != 1) return;
        inside = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
    };
    r.in.StartDevice();
    r.service->AdvanceClock(BufferTime);
    r.service->AdvanceClock(BufferTime);
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    // The stop cannot complete yet: it is left pending, the device still counts as started and no
    // Stop event has fired.
    r.in.StopDevice();
    EXPECT_TRUE(r.in.StopPending());
    EXPECT_TRUE(r.in.DeviceStarted());
    EXPECT_EQ(r.log.Count("Stop"), 0);
    // Once the push returns, the device thread completes the stop: one Stop event, no pending stop
    // and no buffer left queued.
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return r.log.Count("Stop") == 1; }));
    EXPECT_FALSE(r.in.DeviceStarted());
    EXPECT_FALSE(r.in.StopPending());
    EXPECT_EQ(r.sink.Pushes(), 2);
    EXPECT_EQ(r.service->QueuedCount(r.service->LastHandle()), 0);
    // Waits a little longer to show that the pending stop fires Stop only once.
    Settle(30ms);
    EXPECT_EQ(r.log.Count("Stop"), 1);
}

// formats are the format bits the scripted devices offer, arrange sets up the failure, act is the
// call that must throw, and text is the exact exception message.
struct FailureCase {
    const char* name;
    uint32_t formats;
    std::function<void(ScriptedWaveService&, TMMWaveIn&)> arrange;
    std::function<void(TMMWaveIn&)> act;
    std::string text;
};

TEST(WaveInTest, FailuresFireOnErrorThenRaiseTheirExactText) {
    const std::vector<FailureCase> cases = {
        {"id out of range", WAVE_FORMAT_ALL_STANDARD, [](auto&, TMMWaveIn& in) { in.SetDeviceID(99); },
         [](TMMWaveIn& in) { in.OpenDevice(); }, "Invalid DeviceID"},
        {"no standard format bit for 44.1 kHz stereo 16-bit", WAVE_FORMAT_4M16 | WAVE_FORMAT_1S16,
         [](auto&, auto&) {}, [](TMMWaveIn& in) { in.OpenDevice(); },
         "WaveInOpen:\n\rThe actual device can't record this format"},
        {"format query refused", WAVE_FORMAT_ALL_STANDARD,
         [](ScriptedWaveService& s, auto&) { s.FailNext(Op::QueryFormat, WAVERR_BADFORMAT); },
         [](TMMWaveIn& in) { in.OpenDevice(); }, "WaveInOpen:\n\rThe actual device can't record this format"},
        {"open refused", WAVE_FORMAT_ALL_STANDARD,
         [](ScriptedWaveService& s, auto&) { s.FailNext(Op::Open, MMSYSERR_ALLOCATED); },
         [](TMMWaveIn& in) { in.OpenDevice(); }, "WaveInOpen:\n\rThe device is already in use"},
        {"open notification never comes", WAVE_FORMAT_ALL_STANDARD,
         [](ScriptedWaveService& s, auto&) { s.Withhold(WaveMessage::Open); },
         [](TMMWaveIn& in) { in.OpenDevice(); }, "WaveInOpen:\n\rUnable to open device"},
        {"prepare refused", WAVE_FORMAT_ALL_STANDARD,
         [](ScriptedWaveService& s, auto&) { s.FailNext(Op::Prepare, MMSYSERR_NOMEM); },
         [](TMMWaveIn& in) { in.OpenDevice(); }, "WaveInPrepareHeader:\n\rNot enough memory"},
        {"buffer refused", WAVE_FORMAT_ALL_STANDARD,
         [](ScriptedWaveService& s, auto&) { s.FailNext(Op::Queue, MMSYSERR_INVALPARAM); },
         [](TMMWaveIn& in) { in.StartDevice(); }, "WaveInAddBuffer:\n\rInvalid parameter"},
        {"start refused", WAVE_FORMAT_ALL_STANDARD,
         [](ScriptedWaveService& s, auto&) {
             // The error code is given its text through the service, and the raised message ends
             // with that text after the call name.
             s.SetErrorText(0x10005, "Input/output error");
             s.FailNext(Op::Start, 0x10005);
         },
         [](TMMWaveIn& in) { in.StartDevice(); }, "WaveInStart:\n\rInput/output error"},
    };
    // Every case gets a fresh service and fixture, so a failure left by one case never reaches the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = makeService(Clock::Manual, c.formats);
        Recording r(service);
        c.arrange(*service, r.in);
        // Stays -1 when nothing is caught, so the check below fails then too; otherwise it records
        // how many Error events had fired when the exception was caught, which must be one.
        int errorsWhenRaised = -1;
        try {
            c.act(r.in);
            ADD_FAILURE() << "no exception";
        } catch (const EMMWaveInError& e) {
            errorsWhenRaised = r.log.Count("Error");
            EXPECT_EQ(e.what(), c.text);
        }
        EXPECT_EQ(errorsWhenRaised, 1);
        // After any of these failures, whether at open or at start, the device counts as neither
        // open nor opened.
        EXPECT_FALSE(r.in.DeviceOpen());
        EXPECT_FALSE(r.in.IsOpened());
        // Withheld notifications are delivered and waited for before counting handles, so a late
        // Open notification cannot leave a handle behind.
        service->ReleaseWithheld();
        service->WaitDelivered();
        EXPECT_EQ(service->OpenHandleCount(), 0);
    }
}

TEST(WaveInTest, ADeviceWhoseStopFailsStillClosesItsHandleWhenDestroyed) {
    auto service = makeService(Clock::Manual);
    {
        TMMWaveIn in(service);
        in.SetOutput(nullptr);
        in.StartDevice();
        ASSERT_EQ(service->OpenHandleCount(), 1);
        // Set only after the start, so the stop run while in is destroyed is the call that fails.
        service->FailNext(Op::Stop, MMSYSERR_NOMEM);
    }
    // The service never calls a component that is gone: the handle is closed, not left behind
    // with a freed callback instance.
    EXPECT_EQ(service->OpenHandleCount(), 0);
}

TEST(WaveInTest, NoDevicesAndALostCloseNotificationAreReported) {
    auto none = std::make_shared<ScriptedWaveService>(Clock::Manual);
    TMMWaveIn empty(none);
    EXPECT_EQ(empty.ProductName(), "No wave audio recording device found");
    try {
        // With no device at all, opening raises the same text the product name shows.
        empty.OpenDevice();
        ADD_FAILURE();
    } catch (const EMMWaveInError& e) {
        EXPECT_STREQ(e.what(), "No wave audio recording device found");
    }

    auto service = makeService(Clock::Manual);
    Recording r(service);
    r.in.StartDevice();
    // The Close notification is held back, so CloseDevice raises the close failure; even so one
    // Error and one Close are logged and the device counts as closed.
    service->Withhold(WaveMessage::Close);
    try {
        r.in.CloseDevice();
        ADD_FAILURE();
    } catch (const EMMWaveInError& e) {
        EXPECT_STREQ(e.what(), "WaveInClose:\n\rUnable to close device");
    }
    EXPECT_EQ(r.log.Count("Error"), 1);
    EXPECT_EQ(r.log.Count("Close"), 1);
    EXPECT_FALSE(r.in.DeviceOpen());
    // Delivered while r still exists, before its destructor closes again.
    service->ReleaseWithheld();
    service->WaitDelivered();
}

} // namespace

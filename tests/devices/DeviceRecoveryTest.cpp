// Devices that survive a suspend: the one recovery rule for -EPIPE, -ESTRPIPE and -EINTR, and the
// wave devices going on through each of them on the scripted back end, counting what was lost.

#include <gtest/gtest.h>

#include <cerrno>

#include "WaveDeviceTestSupport.h"
#include "devices/DeviceRecovery.h"
#include "devices/testing/ScriptedWaveService.h"
#include "devices/wave/MMWaveIn.h"
#include "devices/wave/MMWaveOut.h"
#include "stream/StreamTestSupport.h"

using namespace std::chrono_literals;
using namespace streamtest;
using namespace wavetest;

namespace {

class ScriptedDevice : public RecoverableDevice {
public:
    explicit ScriptedDevice(std::vector<int> answers) : answers_(std::move(answers)) {}
    int Resume() override {
        const int answer = next_ < answers_.size() ? answers_[next_] : answers_.empty() ? 0 : answers_.back();
        ++next_;
        return answer;
    }
    size_t Resumes() const { return next_; }

private:
    std::vector<int> answers_;
    size_t next_ = 0;
};

TEST(DeviceRecoveryTest, EachErrorIsRetriedRestartedOrFailedAndLossesAreCounted) {
    struct Case {
        const char* what;
        int error;
        std::vector<int> resumeAnswers;
        Recovery expected;
        uint64_t xruns;
        size_t resumes;
    };
    const Case cases[] = {
        {"interrupted call", -EINTR, {}, Recovery::Retry, 0, 0},
        {"under- or overrun", -EPIPE, {}, Recovery::Restart, 1, 0},
        {"suspend, resumed at once", -ESTRPIPE, {0}, Recovery::Retry, 0, 1},
        {"suspend, still waking twice", -ESTRPIPE, {-EAGAIN, -EAGAIN, 0}, Recovery::Retry, 0, 3},
        {"suspend, cannot resume", -ESTRPIPE, {-ENOSYS}, Recovery::Restart, 1, 1},
        {"suspend, never wakes", -ESTRPIPE, {-EAGAIN}, Recovery::Restart, 1, 5},
        {"device gone", -ENODEV, {}, Recovery::Fail, 0, 0},
        {"input/output error", -EIO, {}, Recovery::Fail, 0, 0},
    };
    for (const Case& c : cases) {
        ScriptedDevice device(c.resumeAnswers);
        std::atomic<uint64_t> xruns{0};
        EXPECT_EQ(RecoverDevice(c.error, device, xruns, {5, 0ms}), c.expected) << c.what;
        EXPECT_EQ(xruns.load(), c.xruns) << c.what;
        EXPECT_EQ(device.Resumes(), c.resumes) << c.what;
    }
}

constexpr uint32_t BufferBytes = 4096; // 1024 frames of 16-bit stereo
constexpr auto BufferTime = std::chrono::microseconds(1024 * 1000000LL / 44100 + 1);

std::shared_ptr<ScriptedWaveService> makeService() {
    auto service = std::make_shared<ScriptedWaveService>(ScriptedWaveService::ClockMode::Manual);
    service->AddDevice(WaveDirection::Out, {"Speakers", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}});
    service->AddDevice(WaveDirection::In, {"Line in", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}});
    return service;
}

// A suspend (resumed after the device woke up), an interrupted call and an underrun while
// playing: every byte of the source is still played in order, one underrun is counted, and no
// error reaches the user.
TEST(DeviceRecoveryTest, AnOutputGoesOnThroughASuspendAnInterruptedCallAndAnUnderrun) {
    auto service = makeService();
    PatternSource source(10 * BufferBytes);
    TMMWaveOut out(service);
    out.SetBufferSize(BufferBytes);
    out.SetNumBuffers(4);
    out.SetCallBackMode(cmThread);
    out.SetInput(&source);
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    source.SetPWaveFormat(&format);
    EventLog log;
    RecordEvents(out, log);

    out.StartDevice();
    const WaveHandle handle = service->LastHandle();
    service->InjectDeviceError(handle, -ESTRPIPE, {-EAGAIN, -EAGAIN});
    service->InjectDeviceError(handle, -EINTR);
    service->InjectDeviceError(handle, -EPIPE);
    EXPECT_TRUE(WaitUntil(
        [&] {
            service->AdvanceClock(BufferTime);
            return log.Count("Stop") == 1;
        },
        10s));
    EXPECT_EQ(out.Underruns(), 1u);
    out.CloseDevice();
    EXPECT_EQ(out.Underruns(), 1u) << "the count outlives the handle";
    EXPECT_EQ(service->Played(handle), Pattern(10 * BufferBytes));
    EXPECT_EQ(log.Count("Error"), 0);
}

// Overruns and a suspend the device cannot resume from lose what arrived meanwhile; recording
// goes on, and both losses are counted.
TEST(DeviceRecoveryTest, AnInputGoesOnThroughOverrunsAndASuspendAndCountsThem) {
    auto service = makeService();
    // Each byte tells which buffer time of the source it comes from.
    service->SetCaptureSource([](uint8_t* data, size_t bytes, uint64_t offset) {
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>((offset + i) / BufferBytes);
    });
    TMMWaveIn in(service);
    RecordingSink sink;
    in.SetMode(mStereo);
    in.SetBitLength(b16Bit);
    in.SetSampleRate(44100);
    in.SetBufferSize(BufferBytes);
    in.SetNumBuffers(4);
    in.SetCallBackMode(cmThread);
    in.SetOutput(&sink);
    EventLog log;
    RecordEvents(in, log);

    in.StartDevice();
    const WaveHandle handle = service->LastHandle();
    service->InjectDeviceError(handle, -EPIPE);
    service->InjectDeviceError(handle, -ESTRPIPE, {-ENOSYS});
    service->InjectDeviceError(handle, -EINTR);
    EXPECT_TRUE(WaitUntil(
        [&] {
            service->AdvanceClock(BufferTime);
            return sink.Data().size() >= 6 * BufferBytes;
        },
        10s));
    EXPECT_EQ(in.Overruns(), 2u);
    in.CloseDevice();
    EXPECT_EQ(log.Count("Error"), 0);
    // The first two buffer times were lost: the recording starts with the third.
    const auto data = sink.Data();
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + BufferBytes),
              std::vector<uint8_t>(BufferBytes, 2));
}

} // namespace

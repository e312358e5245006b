// The DirectSound output through the PulseAudio back end of the private test server: a tone
// played into a null sink is recorded back from its monitor and measured.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include "SoundEnvironment.h"
#include "ToneSource.h"
#include "WaveDeviceTestSupport.h"
#include "devices/alsa/AlsaWaveService.h"
#include "devices/dsound/MMDSWaveOut.h"
#include "devices/pulse/PulseDirectSound.h"
#include "stream/MainThreadDispatcher.h"

namespace {

// Records a sink's monitor with parec into a file while it lives; stopped by its process id.
class MonitorRecorder {
public:
    MonitorRecorder(const std::string& sink, const std::string& path) : path_(path) {
        pid_ = fork();
        // In the child, standard output is pointed at the file and the process becomes parec,
        // which records the sink's monitor as raw interleaved 16-bit little-endian stereo at 44100
        // Hz. That is the layout Stop and measure read back.
        if (pid_ == 0) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            const std::string device = "--device=" + sink + ".monitor";
            execlp("parec", "parec", device.c_str(), "--raw", "--format=s16le", "--rate=44100",
                   "--channels=2", "--latency-msec=10", static_cast<char*>(nullptr));
            // Reached only if execlp fails; _exit ends the forked child without running the test
            // process's destructors or atexit handlers, and the file is left empty.
            _exit(127);
        }
        // The parent waits half a second so parec is already recording before the caller starts
        // playback; a tone started sooner could lose its beginning.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Ends a recorder that is still running so no parec child outlives the object; the samples
    // read here are discarded.
    ~MonitorRecorder() { Stop(); }
    // The child is signalled at most once, because pid_ becomes -1; a later call only reads the
    // file again. The 300 ms wait lets the end of playback reach the recording before SIGTERM.
    std::vector<int16_t> Stop() {
        if (pid_ > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        std::ifstream in(path_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Bytes become interleaved left/right samples; an odd trailing byte is dropped by the
        // division, e.g. 11 bytes give 5 samples.
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

private:
    std::string path_;
    pid_t pid_ = -1;
};

// Per-channel RMS in sample units and the estimated frequency in Hz; all three stay 0 when no loud
// part is found.
struct Measured {
    double rmsLeft = 0, rmsRight = 0, hz = 0;
};

// Level and frequency of the loud part of a stereo recording (the middle of the frames above a
// threshold, so start and end ramps do not count).
Measured measure(const std::vector<int16_t>& samples) {
    const size_t frames = samples.size() / 2;
    // first starts past the end and last at 0, so both stay unchanged when no frame is louder than
    // 300 on either channel.
    size_t first = frames, last = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (std::abs(samples[2 * i]) > 300 || std::abs(samples[2 * i + 1]) > 300) {
            first = std::min(first, i);
            last = i;
        }
    }
    Measured m;
    // Zeros are returned when no frame or only one frame is loud.
    if (first >= last) return m;
    // Only the middle half counts: first 1000 and last 5000 give begin 2000 and end 4000.
    const size_t begin = first + (last - first) / 4, end = last - (last - first) / 4;
    double sumL = 0, sumR = 0;
    int crossings = 0;
    for (size_t i = begin; i < end; ++i) {
        sumL += double(samples[2 * i]) * samples[2 * i];
        sumR += double(samples[2 * i + 1]) * samples[2 * i + 1];
        const int16_t channel = std::abs(samples[2 * i]) > 0 || std::abs(samples[2 * i + 1]) == 0 ? 0 : 1;
        if (i > begin && (samples[2 * (i - 1) + channel] < 0) != (samples[2 * i + channel] < 0)) ++crossings;
    }
    // A sine of amplitude 8000 gives an RMS of 8000/√2 ≈ 5657, the level the tests compare
    // against.
    m.rmsLeft = std::sqrt(sumL / (end - begin));
    m.rmsRight = std::sqrt(sumR / (end - begin));
    // Each period has two sign changes: 2000 crossings over a 44100-frame window give 2000 / 2 /
    // 1.0 s = 1000 Hz.
    m.hz = crossings / 2.0 / ((end - begin) / 44100.0);
    return m;
}

// The DirectSound device index of a sink of the test server.
int deviceOf(const std::string& sink) {
    auto api = LoadPulseDirectSound("libpulse.so.0");
    std::vector<DSDeviceInfo> devices;
    // -1 covers three cases: the library fails to load, enumeration fails, or no entry has that
    // id. Otherwise the result is the entry's place in the enumerated list.
    if (!api || api->Enumerate(devices) != DS_OK) return -1;
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].id == sink) return static_cast<int>(i);
    return -1;
}

// Wall time from StartDevice until stop or the 20 s limit, and the levels measured from the
// monitor.
struct Playback {
    double seconds = 0;
    Measured measured;
};

// Plays `seconds` of a 1 kHz tone at amplitude 8000 into sink tonalis_b with the given settings.
Playback play(double seconds, int32_t volume, int32_t pan, uint32_t rate) {
    Playback result;
    const int device = deviceOf("tonalis_b");
    // Index 0 is the primary device, so a real sink must be found at 1 or later; otherwise the
    // test fails and an empty result comes back.
    EXPECT_GE(device, 1);
    if (device < 1) return result;
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    // 2.0 s gives 88200 frames at 44100 Hz.
    ToneSource source(format, static_cast<int64_t>(seconds * 44100), 1000, 8000);
    TMMDSWaveOut out;
    out.SetDeviceID(device);
    out.SetInput(&source);
    out.SetBufferSize(16384);
    out.SetNumBuffers(8);
    out.SetVolume(volume);
    out.SetPan(pan);
    out.SetPlaybackRate(rate);
    bool stopped = false;
    out.OnStop = [&](TMMComponent*) { stopped = true; };
    // The recorder is built before the clock starts, so its 500 ms start-up wait does not count in
    // the measured time.
    MonitorRecorder recorder("tonalis_b", SoundEnvironment::Dir() + "/monitor.raw");
    const auto start = std::chrono::steady_clock::now();
    out.StartDevice();
    auto& dispatcher = MainThreadDispatcher::Instance();
    // Device events reach this thread through both the Qt event queue and the dispatcher, so both
    // are served every few milliseconds. The 20 s limit turns a hung device into a failure instead
    // of a hang.
    while (!stopped && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        dispatcher.ProcessPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(stopped);
    out.CloseDevice();
    // Stop waits another 300 ms, so audio still in flight after CloseDevice is recorded.
    result.measured = measure(recorder.Stop());
    return result;
}

// The primary device first, then every sink, under the names the wave output lists them by.
TEST(DSWaveOutPulse, ListsThePrimaryDeviceThenEverySinkAsTheWaveOutputDoes) {
    TONALIS_NEEDS_SOUND_ENV();
    auto api = LoadPulseDirectSound("libpulse.so.0");
    ASSERT_TRUE(api);
    std::vector<DSDeviceInfo> devices;
    ASSERT_EQ(api->Enumerate(devices), DS_OK);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& device : devices)
        listed.emplace_back(device.id, device.description);
    // The primary device comes first with an empty id and carries the description of the first
    // sink.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"", "Test Sink A"},
                                                                        {"tonalis_a", "Test Sink A"},
                                                                        {"tonalis_b", "Test Sink B"},
                                                                        {"tonalis_c", "Test Sink C"}}));
    TMMDSWaveOut out;
    // Four entries, the primary device plus three sinks.
    EXPECT_EQ(out.DeviceCount(), 4);
    EXPECT_EQ(out.GetProductName(), "Test Sink A");

    using wavetest::ScopedEnv;
    // The three variables are cleared for the rest of the test, so environment settings play no
    // part in the list compared below.
    ScopedEnv noDevices("TONALIS_ALSA_DEVICES", std::nullopt);
    ScopedEnv noOutputs("TONALIS_ALSA_OUTPUTS", std::nullopt);
    ScopedEnv noDefault("TONALIS_ALSA_DEFAULT", std::nullopt);
    AlsaWaveService wave;
    ASSERT_GE(wave.DeviceCount(WaveDirection::Out), 3);
    // Each wave output id, from MapperId up to 2, is compared with the DirectSound entry one place
    // further on.
    for (TMMDeviceId id = MapperId; id < 3; ++id) {
        WaveDeviceCaps caps;
        ASSERT_EQ(wave.GetCaps(WaveDirection::Out, id, caps), MMSYSERR_NOERROR);
        EXPECT_EQ(caps.productName, devices[static_cast<size_t>(id + 1)].description) << id;
    }
}

TEST(DSWaveOutPulse, PlaysATwoSecondToneInAboutTwoSecondsAtItsLevel) {
    TONALIS_NEEDS_SOUND_ENV();
    const Playback p = play(2.0, 0, 0, 0);
    EXPECT_NEAR(p.seconds, 2.0, 0.45);
    EXPECT_NEAR(p.measured.hz, 1000, 10);
    // The allowance is 6 percent of 5657, about 339.
    EXPECT_NEAR(p.measured.rmsLeft, 8000 / std::sqrt(2.0), 8000 / std::sqrt(2.0) * 0.06);
    EXPECT_NEAR(p.measured.rmsRight, 8000 / std::sqrt(2.0), 8000 / std::sqrt(2.0) * 0.06);
}

TEST(DSWaveOutPulse, VolumePanAndRateActOnWhatIsHeard) {
    TONALIS_NEEDS_SOUND_ENV();
    const double full = 8000 / std::sqrt(2.0);
    const Playback lower = play(1.0, -600, 0, 0);
    // A volume of -600 is expected to sound 6 dB lower, so the left RMS should be about half of
    // full.
    EXPECT_NEAR(20 * std::log10(lower.measured.rmsLeft / full), -6.0, 0.5);

    // Panning to 10000 keeps the full level on the right and leaves the left below 5.
    const Playback right = play(1.0, 0, 10000, 0);
    EXPECT_NEAR(right.measured.rmsRight, full, full * 0.06);
    EXPECT_LT(right.measured.rmsLeft, 5);

    // One and a half times the rate: the same data is over in two thirds of the time, higher.
    const Playback fast = play(2.0, 0, 0, 66150);
    EXPECT_NEAR(fast.seconds, 2.0 / 1.5, 0.4);
    EXPECT_NEAR(fast.measured.hz, 1500, 20);

    // -10000 is the lowest volume the component keeps, as the settings test reads back.
    const Playback muted = play(1.0, -10000, 0, 0);
    EXPECT_LT(muted.measured.rmsLeft, 1);
    EXPECT_LT(muted.measured.rmsRight, 1);
}

} // namespace

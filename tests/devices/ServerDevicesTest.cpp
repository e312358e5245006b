// The sound server's sinks, sources and monitors as wave devices, chosen by the names a user sees,
// in the private sound environment (null sinks "Test Sink A/B/C", tonalis_a the default).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "SoundEnvironment.h"
#include "WaveDeviceTestSupport.h"
#include "devices/alsa/AlsaWaveService.h"
#include "devices/wave/MMWaveIn.h"
#include "devices/wave/MMWaveOut.h"
#include "stream/MMErrors.h"
#include "stream/MMRingBuffer.h"
#include "stream/MMServices.h"
#include "stream/StreamTestSupport.h"

using namespace std::chrono_literals;
using namespace streamtest;
using namespace wavetest;

namespace {

// The name, kind and address a device lists. The defaulted equality lets whole listings compare at
// once.
struct Listed {
    std::string name, kind, alsa;
    bool operator==(const Listed&) const = default;
};

// This lets gtest print a differing entry when a listing check fails.
std::ostream& operator<<(std::ostream& out, const Listed& d) {
    return out << "{" << d.name << ", " << d.kind << ", " << d.alsa << "}";
}

// A failed GetCaps is flagged, but the entry is still built from the default caps, so the
// comparison that follows also fails.
Listed entry(WaveService& service, WaveDirection direction, TMMDeviceId id) {
    WaveDeviceCaps caps;
    EXPECT_EQ(service.GetCaps(direction, id, caps), MMSYSERR_NOERROR) << id;
    return {caps.productName, caps.kind, caps.address};
}

// The listing covers ids 0 through count − 1 in order, which is the order these tests check.
std::vector<Listed> listing(WaveService& service, WaveDirection direction) {
    std::vector<Listed> found;
    const int count = service.DeviceCount(direction);
    for (TMMDeviceId id = 0; id < count; ++id)
        found.push_back(entry(service, direction, id));
    return found;
}

// The id of the device listed under `name` (what a user picks), or InvalidId.
TMMDeviceId idOf(WaveService& service, WaveDirection direction, const std::string& name) {
    const int count = service.DeviceCount(direction);
    for (TMMDeviceId id = 0; id < count; ++id) {
        WaveDeviceCaps caps;
        // Devices whose caps cannot be read are skipped, and the first device with a matching name
        // wins.
        if (service.GetCaps(direction, id, caps) == MMSYSERR_NOERROR && caps.productName == name) return id;
    }
    return InvalidId;
}

// This collects whatever the command writes to its output; callers append 2>&1 to capture errors
// too. It returns the exit status, or -1 when the pipe cannot start or the command does not exit
// normally.
int shell(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 256> chunk{};
    size_t got;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        if (output) output->append(chunk.data(), got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A null sink loaded for one test, unloaded (by its module index) at the end unless already gone.
class ExtraSink {
public:
    ExtraSink(const std::string& name, const std::string& description) {
        std::string output;
        // The description is wrapped in single and escaped double quotes, so its spaces survive
        // both the shell and pactl's property parsing.
        shell("pactl load-module module-null-sink sink_name=" + name +
                  " \"sink_properties='device.description=\\\"" + description + "\\\"'\" 2>&1",
              &output);
        // On success pactl prints the module index. An error message parses as 0, which fails the
        // check and keeps Unload from acting.
        module_ = std::atoi(output.c_str());
        EXPECT_GT(module_, 0) << output;
    }
    ~ExtraSink() { Unload(); }
    // Setting the index to -1 makes a second call do nothing, so the destructor after an explicit
    // Unload is harmless.
    void Unload() {
        if (module_ > 0) shell("pactl unload-module " + std::to_string(module_) + " 2>&1");
        module_ = -1;
    }

private:
    int module_ = -1;
};

// Every error that reaches the application's handler.
class ErrorCollector : public ErrorHandlerService {
public:
    // Errors can arrive from device threads, so the list is locked. The exception is rethrown only
    // to read its text.
    void HandleException(std::exception_ptr error) override {
        std::lock_guard guard(lock_);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            messages_.push_back(e.what());
        }
    }
    // The list is returned as a copy taken under the lock, so callers can poll while devices keep
    // adding to it.
    std::vector<std::string> Messages() const {
        std::lock_guard guard(lock_);
        return messages_;
    }

private:
    // The mutex is mutable so that the const Messages can lock it.
    mutable std::mutex lock_;
    std::vector<std::string> messages_;
};

class ServerDevicesTest : public ::testing::Test {
protected:
    // Each test first checks for the private sound environment and does not run without it.
    void SetUp() override { TONALIS_NEEDS_SOUND_ENV(); }

    // The machine's own listing, not the test overrides.
    ScopedEnv devices_{"TONALIS_ALSA_DEVICES", std::nullopt};
    // Along with the variable above, each of these is held to no value while the fixture lives.
    ScopedEnv inputs_{"TONALIS_ALSA_INPUTS", std::nullopt};
    ScopedEnv outputs_{"TONALIS_ALSA_OUTPUTS", std::nullopt};
    ScopedEnv mapper_{"TONALIS_ALSA_DEFAULT", std::nullopt};
};

TEST_F(ServerDevicesTest, ListsServerDevicesByDescriptionThenCardsThenConfiguredPcms) {
    AlsaWaveService service;
    struct Case {
        WaveDirection direction;
        Listed mapper;
        std::vector<Listed> server;
    };
    // For recording, the mapper resolves to the monitor of the default sink A. For playback, it
    // resolves to sink A itself.
    const Case cases[] = {
        {WaveDirection::In,
         {"Monitor of Test Sink A", "default", "pulse"},
         {{"Monitor of Test Sink A", "server-monitor", "pulse:DEVICE=tonalis_a.monitor"},
          {"Monitor of Test Sink B", "server-monitor", "pulse:DEVICE=tonalis_b.monitor"},
          {"Monitor of Test Sink C", "server-monitor", "pulse:DEVICE=tonalis_c.monitor"}}},
        {WaveDirection::Out,
         {"Test Sink A", "default", "pulse"},
         {{"Test Sink A", "server-sink", "pulse:DEVICE=tonalis_a"},
          {"Test Sink B", "server-sink", "pulse:DEVICE=tonalis_b"},
          {"Test Sink C", "server-sink", "pulse:DEVICE=tonalis_c"}}},
    };
    for (const Case& c : cases) {
        const auto list = listing(service, c.direction);
        ASSERT_GE(list.size(), c.server.size());
        // The server devices come first, ordered A, B, C, ahead of cards and PCMs.
        EXPECT_EQ(std::vector<Listed>(list.begin(), list.begin() + c.server.size()), c.server);
        EXPECT_EQ(entry(service, c.direction, MapperId), c.mapper);

        // Then the cards, then the configured PCMs: the test PCMs in the order of the
        // configuration, never the mapper's other names nor the server PCM itself.
        std::vector<std::string> configured;
        // Once a configured PCM has been seen, any later card entry fails. Cards must therefore
        // precede all PCMs.
        bool pastCards = false;
        for (size_t i = c.server.size(); i < list.size(); ++i) {
            if (list[i].kind == "card") {
                EXPECT_FALSE(pastCards) << list[i];
                EXPECT_EQ(list[i].alsa.rfind("plughw:CARD=", 0), 0u) << list[i];
                continue;
            }
            pastCards = true;
            EXPECT_EQ(list[i].kind, "configured-pcm") << list[i];
            for (const char* never : {"null", "default", "pulse", "sysdefault"})
                EXPECT_NE(list[i].alsa, never);
            // Only the PCMs whose address begins with tonalis_ are the test's own, and their order
            // must follow the configuration.
            if (list[i].alsa.rfind("tonalis_", 0) == 0) configured.push_back(list[i].name);
        }
        std::vector<std::string> expected = {"Tonalis test sink A", "Tonalis test sink B",
                                             "Tonalis test sink C", "Tonalis test file"};
        if (c.direction == WaveDirection::Out) expected.push_back("Tonalis test underruns"); // playback only
        expected.push_back("Tonalis test null");
        EXPECT_EQ(configured, expected);
    }
}

// A tone played into sink A is recorded from A's monitor and passed on to sink B, every device
// chosen by its list entry; what sink B plays comes back from B's monitor.
TEST_F(ServerDevicesTest, ATonePlayedIntoOneSinkIsRecordedFromItsMonitorAndPlayedToTheOther) {
    auto service = DefaultWaveService();
    const TMMDeviceId sinkA = idOf(*service, WaveDirection::Out, "Test Sink A");
    const TMMDeviceId sinkB = idOf(*service, WaveDirection::Out, "Test Sink B");
    const TMMDeviceId monitorA = idOf(*service, WaveDirection::In, "Monitor of Test Sink A");
    const TMMDeviceId monitorB = idOf(*service, WaveDirection::In, "Monitor of Test Sink B");
    for (TMMDeviceId id : {sinkA, sinkB, monitorA, monitorB})
        ASSERT_NE(id, InvalidId);

    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    auto configure = [](TMMWaveIn& in, TMMDeviceId id) {
        ConfigureToneRecorder(in);
        in.SetDeviceID(id);
    };
    ToneSource tone(660, 9000, 44100);
    // The player feeds a tone into sink A, whose monitor is then recorded.
    TMMWaveOut player;
    player.SetDeviceID(sinkA);
    ConnectTonePlayer(player, tone, format);

    TMMWaveIn in;
    TMMRingBuffer ring;
    TMMWaveOut out;
    configure(in, monitorA);
    // The duplex ring of two buffers sits between recording from A's monitor and playing to sink
    // B, so the two devices need not run in step.
    ring.SetQueueMode(qmDuplex);
    ring.SetNumBuffers(2);
    out.SetDeviceID(sinkB);
    out.SetNumBuffers(4);
    out.SetCallBackMode(cmThread);
    in.SetOutput(&ring);
    ring.SetOutput(&out);
    EventLog outLog;
    RecordEvents(out, outLog);

    TMMWaveIn recorder;
    RecordingSink sink;
    configure(recorder, monitorB);
    recorder.SetOutput(&sink);

    player.StartDevice();
    in.StartDevice();
    // The half second lets the chain reach sink B before B's monitor starts recording, so the
    // capture holds the relayed tone.
    Settle(500ms);
    recorder.StartDevice();
    ASSERT_TRUE(WaitUntil([&] { return sink.Data().size() >= 44100 * 4; }, 5s));
    recorder.CloseDevice();
    in.CloseDevice();
    // Closing the input closes the output downstream, but on its own thread, so the test waits for
    // it.
    ASSERT_TRUE(WaitUntil([&] { return !out.DeviceOpen(); }, 5s));
    player.CloseDevice();
    EXPECT_EQ(outLog.Count("Error"), 0);

    std::string readings;
    EXPECT_TRUE(HeardTone(sink.Data(), 660, 9000, 4, 11025, 4, readings)) << readings;
}

// A sink loaded later is listed at the next listing; unloaded while a device plays on it, it ends
// that stream with the service's error within a second, and its id no longer opens.
TEST_F(ServerDevicesTest, ASinkLoadedLaterIsListedAndItsUnloadEndsTheStreamWithAnError) {
    auto service = DefaultWaveService();
    const int before = service->DeviceCount(WaveDirection::Out);
    ExtraSink late("tonalis_late", "Test Sink Late");
    EXPECT_EQ(service->DeviceCount(WaveDirection::Out), before + 1);
    // Sinks A, B and C hold ids 0 to 2, so the newly loaded sink is listed at id 3.
    EXPECT_EQ(entry(*service, WaveDirection::Out, 3),
              (Listed{"Test Sink Late", "server-sink", "pulse:DEVICE=tonalis_late"}));
    // Its monitor also appears at id 3 among the inputs.
    EXPECT_EQ(idOf(*service, WaveDirection::In, "Monitor of Test Sink Late"), 3);

    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    ToneSource tone(440, 8000, 44100);
    TMMWaveOut out;
    out.SetDeviceID(3);
    ASSERT_EQ(out.GetProductName(), "Test Sink Late");
    out.SetBufferSize(4096);
    out.SetNumBuffers(4);
    out.SetCallBackMode(cmThread);
    out.SetInput(&tone);
    tone.SetPWaveFormat(&format);
    EventLog log;
    RecordEvents(out, log);
    auto errors = std::make_shared<ErrorCollector>();
    struct Restore {
        std::shared_ptr<ErrorHandlerService> previous;
        ~Restore() { SetErrorHandlerService(previous); }
    } restore{SetErrorHandlerService(errors)};
    TMMWaveIn in; // records what the sink plays, from its monitor
    RecordingSink sink;
    in.SetDeviceID(idOf(*service, WaveDirection::In, "Monitor of Test Sink Late"));
    ConfigureToneRecorder(in);
    in.SetOutput(&sink);
    out.StartDevice();
    in.StartDevice();
    ASSERT_TRUE(WaitUntil([&] { return sink.Data().size() >= 8192; }, 5s));
    ASSERT_TRUE(out.DeviceStarted());

    // The sink is removed while both the player and the recorder are streaming on it.
    late.Unload();
    EXPECT_TRUE(WaitUntil([&] { return errors->Messages().size() >= 2; }, 1s))
        << "a stream goes on after its device went away: out " << out.DeviceStarted() << " in "
        << in.DeviceStarted();
    // Each with the operation's name, then the service's own text.
    auto messages = errors->Messages();
    // The two errors come from different device threads in either order, so they are sorted before
    // comparing.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"WaveInAddBuffer:\n\rNo such device",
                                                  "WaveOutWrite:\n\rNo such device"}));
    ASSERT_TRUE(WaitUntil([&] { return !out.DeviceOpen() && !in.DeviceOpen(); }, 5s)) << "both close";
    EXPECT_FALSE(out.DeviceStarted());
    EXPECT_FALSE(in.DeviceStarted());

    try {
        // Id 3 no longer exists once the listing is reread, so opening fails with the id error.
        out.StartDevice();
        ADD_FAILURE() << "a device id whose sink is gone opened";
    } catch (const EMMWaveOutError& error) {
        EXPECT_STREQ(error.what(), "Invalid DeviceID");
    }
    EXPECT_EQ(service->DeviceCount(WaveDirection::Out), before);
}

TEST_F(ServerDevicesTest, WithoutAServerTheConfiguredPcmsAreStillListed) {
    // The server address points at a socket that does not exist, so no server devices can be
    // listed.
    ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/tonalis/native");
    AlsaWaveService service;
    for (WaveDirection direction : {WaveDirection::In, WaveDirection::Out}) {
        const auto list = listing(service, direction);
        std::vector<std::string> names;
        for (const Listed& device : list) {
            // Without a server, only cards and configured PCMs remain in the listing.
            EXPECT_TRUE(device.kind == "card" || device.kind == "configured-pcm") << device;
            names.push_back(device.name);
        }
        // The test PCMs name their server themselves, so they still open.
        EXPECT_NE(std::find(names.begin(), names.end(), "Tonalis test file"), names.end());
        const Listed mapper = entry(service, direction, MapperId);
        // Without a server, the mapper's address falls back to "default" instead of "pulse".
        EXPECT_EQ(mapper.alsa, "default");
        EXPECT_EQ(mapper.kind, "default");
    }
}

} // namespace

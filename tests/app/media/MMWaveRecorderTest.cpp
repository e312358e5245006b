// The wave recorder on ALSA: a tone played into a PulseAudio null sink recorded back into a WAV
// file, appending to an existing file through the unpaced file PCM, and the forwarded properties.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "SoundEnvironment.h"
#include "WaveDeviceTestSupport.h"
#include "app/media/MMWaveRecorder.h"
#include "devices/wave/MMWaveOut.h"
#include "files/riff/RiffWave.h"
#include "stream/StreamTestSupport.h"
#include "support/TempFolder.h"
#include "support/TestServices.h"

using namespace std::chrono_literals;
using namespace streamtest;
using namespace wavetest;

namespace {

// The sample data of a WAVE file and its format.
std::vector<uint8_t> readData(const std::string& name, WAVEFORMATEX* format = nullptr) {
    // Returns an empty vector when the file cannot be opened or reopened for reading; the format
    // is copied out only when a pointer is given.
    PRiffWaveInfo info;
    if (RiffWaveOpen(name, info) != rcOK || RiffWaveReopen(info.get()) != rcOK) return {};
    if (format) *format = *info->Format;
    // The buffer is sized from the header's data size and then shrunk to the count RiffWaveRead
    // returned, so a negative read result gives an empty vector instead of a bad size.
    std::vector<uint8_t> data(static_cast<size_t>(info->DataSize));
    data.resize(
        static_cast<size_t>(std::max(0, RiffWaveRead(info.get(), data.data(), int32_t(data.size())))));
    return data;
}

// Writes a finished WAVE file with the given format and bytes; each ASSERT only returns from this
// void helper, so a failure is recorded and the calling test goes on to its own checks.
void writeWave(const std::string& name, const WAVEFORMATEX& format, const std::vector<uint8_t>& data) {
    PRiffWaveInfo info;
    ASSERT_EQ(RiffWaveFromFormat(&format, info), rcOK);
    ASSERT_EQ(RiffWaveCreate(info.get(), name), rcOK);
    ASSERT_EQ(RiffWaveWrite(info.get(), data.data(), int32_t(data.size())), int32_t(data.size()));
    ASSERT_EQ(RiffWaveFinish(info.get()), rcOK);
}

// A 1000 ms limit at 16-bit stereo 44100 Hz is 44100 × 2 × 2 = 176400 bytes, the count expected
// both from the OnData buffers and in the file.
TEST(WaveRecorderTest, RecordsOneSecondOfAToneFromANullSinkMonitor) {
    TONALIS_NEEDS_SOUND_ENV();
    ScopedEnv devices("TONALIS_ALSA_DEVICES", "tonalis_a");
    TempFolder folder;
    ToneSource tone(1000, 10000, 44100);
    TMMWaveOut out;
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
    ConnectTonePlayer(out, tone, format);

    TMMWaveRecorder recorder;
    ConfigureToneRecorder(recorder);
    recorder.SetTimeFormat(tfMillisecond);
    recorder.SetMaxRecordTime(1000);
    recorder.Wave().SetFileName(folder.File("take.wav"));
    EventLog log;
    recorder.OnStart = log.Note("Start");
    recorder.OnStop = log.Note("Stop");
    // The dwBytesRecorded of every buffer handed to OnData is summed here, and the total must
    // match the bytes that end up in the file.
    std::atomic<int64_t> dataBytes{0};
    recorder.OnData = [&](TMMDSPComponent* sender, PWaveHdr b) {
        EXPECT_EQ(sender, &recorder);
        dataBytes += b->dwBytesRecorded;
    };

    out.StartDevice();
    // The predicate never holds, so this is a fixed 300 ms pause before recording starts.
    WaitUntil([] { return false; }, 300ms); // the tone reaches the sink
    recorder.Record();
    EXPECT_NE(recorder.State() & rsRecording, 0u);
    // Only the max record time stops the recording; the wait needs both exactly one Stop and the
    // closed state.
    ASSERT_TRUE(WaitUntil([&] { return log.Count("Stop") == 1 && recorder.State() == rsClosed; }, 10s));
    out.CloseDevice();
    EXPECT_EQ(log.All(), (std::vector<std::string>{"Start", "Stop"}));
    EXPECT_EQ(dataBytes.load(), 176400);

    WAVEFORMATEX written{};
    const auto data = readData(folder.File("take.wav"), &written);
    EXPECT_EQ(data.size(), 176400u);
    EXPECT_EQ(written.nSamplesPerSec, 44100u);
    EXPECT_EQ(written.wBitsPerSample, 16);
    EXPECT_EQ(written.nChannels, 2);
    // Only the last half second, 22050 frames of 4 bytes, is analysed, away from the start of the
    // take.
    const std::vector<uint8_t> tail(data.end() - 22050 * 4, data.end());
    const ToneReading reading = ReadTone(tail, 44100);
    EXPECT_NEAR(reading.hz, 1000, 5);
    // The measured RMS is compared with 10000 / √2, the RMS of a sine whose peak is 10000, within
    // ±1 dB.
    EXPECT_NEAR(20 * std::log10(reading.rms / (10000 / std::sqrt(2.0))), 0, 1.0);
    EXPECT_EQ(recorder.RecordedTime(), 0) << "closed and overwriting";
}

// The 2 s of existing data (2 × 176400 bytes) make RecordedTime read 2000 ms while closed, and the
// 500 ms limit appends 0.5 × 176400 = 88200 bytes.
TEST(WaveRecorderTest, AppendingStartsRecordedTimeAtTheExistingLength) {
    TONALIS_NEEDS_SOUND_ENV();
    TempFolder folder;
    const std::string source = folder.File("input.raw");
    // 200000 bytes is more than the 88200 taken, so the appended data must equal the start of this
    // pattern.
    const std::vector<uint8_t> known = Pattern(200000);
    std::ofstream(source, std::ios::binary).write(reinterpret_cast<const char*>(known.data()), known.size());
    ScopedEnv inputs("TONALIS_ALSA_INPUTS", "tonalis_file:FILE=/dev/null,INFILE=" + source);

    const std::string target = folder.File("long.wav");
    const std::vector<uint8_t> existing = Pattern(176400 * 2, 99);
    writeWave(target, PcmBuildFormat(16, 2, 44100), existing);

    TMMWaveRecorder recorder;
    ConfigureToneRecorder(recorder);
    recorder.SetTimeFormat(tfMillisecond);
    // With overwriting off, the existing file's length counts as already recorded time.
    recorder.SetOverwriteExisting(false);
    recorder.Wave().SetFileName(target);
    EXPECT_EQ(recorder.RecordedTime(), 2000) << "closed: the file's length";
    recorder.SetMaxRecordTime(500);
    int64_t atStart = -1;
    bool stopped = false;
    // RecordedTime read inside OnStart must already include the existing 2000 ms.
    recorder.OnStart = [&](TMMComponent*) { atStart = recorder.RecordedTime(); };
    recorder.OnStop = [&](TMMComponent*) { stopped = true; };
    recorder.Record();
    ASSERT_TRUE(WaitUntil([&] { return stopped && recorder.State() == rsClosed; }, 10s));
    EXPECT_EQ(atStart, 2000);
    EXPECT_EQ(recorder.RecordedTime(), 2500);

    const auto data = readData(target);
    ASSERT_EQ(data.size(), 176400u * 2 + 88200);
    EXPECT_TRUE(std::equal(existing.begin(), existing.end(), data.begin())) << "the old recording stays";
    EXPECT_TRUE(std::equal(data.begin() + existing.size(), data.end(), known.begin()))
        << "the new one follows";
}

TEST(WaveRecorderTest, RecordWithoutAFileNameDoesNothing) {
    TONALIS_NEEDS_SOUND_ENV();
    TMMWaveRecorder recorder;
    bool started = false;
    recorder.OnStart = [&](TMMComponent*) { started = true; };
    recorder.Record();
    // Settle leaves time for any asynchronous start before the checks.
    Settle();
    EXPECT_FALSE(started);
    EXPECT_EQ(recorder.State(), rsClosed);
}

// Runs without the sound environment, since only format properties are touched.
TEST(WaveRecorderTest, FormatSettingsReachTheDeviceAndComeBackThroughTheChain) {
    TMMWaveRecorder recorder;
    recorder.SetMode(mStereo);
    recorder.SetBitLength(b16Bit);
    recorder.SetSampleRate(44100);
    ASSERT_NE(recorder.PWaveFormat(), nullptr);
    EXPECT_EQ(recorder.PWaveFormat()->nSamplesPerSec, 44100u);
    EXPECT_EQ(recorder.PWaveFormat()->nChannels, 2);
    EXPECT_EQ(recorder.InputFormat(), "PCM 44.100 kHz, 16 Bit, Stereo");

    const WAVEFORMATEX mono = PcmBuildFormat(16, 1, 22050);
    // SelectFormat must update the recorder's rate and mode and the device's format together.
    recorder.SelectFormat(&mono);
    EXPECT_EQ(recorder.SampleRate(), 22050);
    EXPECT_EQ(recorder.Mode(), mMono);
    EXPECT_TRUE(IsSameWaveFormat(recorder.PWaveFormat(), &mono));
    EXPECT_TRUE(IsSameWaveFormat(recorder.Device().PWaveFormat(), &mono));

    // The test services capture shown messages, so the rejected setter can be checked by its text.
    ScopedTestServices services;
    recorder.SetInputFormat("PCM 8.000 kHz, 8 Bit, Mono");
    ASSERT_EQ(services.messages->Shown().size(), 1u);
    EXPECT_EQ(services.messages->Shown()[0].text, "This is a read-only property, please use SelectFormat.");
    // The rejected setter leaves the format chosen by SelectFormat in place.
    EXPECT_EQ(recorder.InputFormat(), "PCM 22.050 kHz, 16 Bit, Mono");
}

// Changing the file name mid-recording must stop it once, raising one Change and one Stop, keep
// the first file and create no second one.
TEST(WaveRecorderTest, ANewTargetStopsTheRecordingAndKeepsTheFileWritten) {
    TONALIS_NEEDS_SOUND_ENV();
    ScopedEnv devices("TONALIS_ALSA_DEVICES", "tonalis_b");
    TempFolder folder;
    TMMWaveRecorder recorder;
    ConfigureToneRecorder(recorder);
    recorder.Wave().SetFileName(folder.File("first.wav"));
    RecordingSink sink;
    // The sink sees the recorded data pass through the recorder, which tells the test when enough
    // has been recorded to switch targets.
    recorder.SetOutput(&sink);
    EventLog log;
    recorder.OnChange = log.Note("Change");
    recorder.OnStop = log.Note("Stop");
    recorder.Record();
    ASSERT_TRUE(WaitUntil([&] { return sink.Data().size() >= 20000; }, 5s))
        << "the recording passes the recorder";
    recorder.Wave().SetFileName(folder.File("second.wav"));
    ASSERT_TRUE(WaitUntil([&] { return recorder.State() == rsClosed; }, 5s));
    EXPECT_EQ(log.Count("Change"), 1);
    EXPECT_EQ(log.Count("Stop"), 1);
    const auto data = readData(folder.File("first.wav"));
    EXPECT_GE(data.size(), 20000u);
    // A multiple of 4 means the file holds whole 4-byte frames.
    EXPECT_EQ(data.size() % 4, 0u);
    EXPECT_FALSE(std::filesystem::exists(folder.File("second.wav")));
    // Detaches the sink, which as a later local is destroyed before the recorder.
    recorder.SetOutput(nullptr);
}

} // namespace

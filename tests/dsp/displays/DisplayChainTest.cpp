// A whole chain: a WAV file read through the RIFF layer, driven by the trigger's thread through a
// peak detector and a connector into a sink, with a level meter, a spectrum analyser and an
// oscilloscope on the connector refreshed by the main thread. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <string>

#include "WidgetTestSupport.h"
#include "dsp/displays/MMLevel.h"
#include "dsp/displays/MMOscope.h"
#include "dsp/displays/MMPeakDetect.h"
#include "dsp/displays/MMSpectrum.h"
#include "files/riff/RiffWave.h"
#include "stream/MMConnector.h"
#include "stream/MMTrigger.h"
#include "stream/StreamTestSupport.h"

namespace {

using namespace std::chrono_literals;

// The head of the chain: serves a WAV file's samples to pulls.
class WaveFileSource : public TMMDSPComponent {
public:
    explicit WaveFileSource(const std::string& path) {
        if (RiffWaveOpen(path, info_) != rcOK || RiffWaveReopen(info_.get()) != rcOK) info_.reset();
        if (info_) SetPWaveFormat(info_->Format.get());
    }
    ~WaveFileSource() override { RiffWaveFree(info_); }
    bool Ready() const { return info_ != nullptr; }
    bool PublishesInput() const override { return false; }

    int BufferLoad(PWaveHdr b, bool& more) override {
        const int32_t n = RiffWaveRead(info_.get(), b->lpData, static_cast<int32_t>(b->dwBufferLength));
        b->dwBytesRecorded = n > 0 ? static_cast<uint32_t>(n) : 0;
        more = n > 0 && info_->BytesLeft > 0;
        return 0;
    }

private:
    PRiffWaveInfo info_;
};

TEST(DisplayChain, AFileFeedsAllFourDisplays) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string wav = dir.filePath("tone.wav").toStdString();
    // Two seconds of a 1 kHz tone at half scale, made by the reference tool.
    const std::string command =
        "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 2 sine 1000 vol 0.5 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "sox is missing";

    WaveFileSource source(wav);
    ASSERT_TRUE(source.Ready());
    TMMTrigger trigger;
    TMMPeakDetect detector;
    TMMConnector connector;
    streamtest::RecordingSink sink;
    trigger.SetBufferSize(32768); // 8192 frames: one whole detector block per buffer
    trigger.SetInterval(40);      // about five times faster than heard
    detector.SetFFTLength(8192);
    detector.SetWindow(fwRectangular);
    source.SetOutput(&trigger);
    trigger.SetOutput(&detector);
    detector.SetOutput(&connector);
    connector.SetOutput(&sink);
    connector.SetRefreshOnStop(false); // keep what the displays showed last
    std::atomic<int32_t> toneBin{0};
    detector.OnPeakReady = [&](TMMPeakDetect*, int32_t bin, int32_t value) {
        if (bin == 186 && value > toneBin.load()) toneBin.store(value);
    };

    TMMLevel level;
    TMMSpectrum spectrum;
    TMMOscope scope;
    spectrum.resize(256, 100);
    spectrum.SetFFTLength(512);
    scope.SetKind(okConLines);
    for (QWidget* w : std::initializer_list<QWidget*>{&level, &spectrum, &scope})
        w->show();
    connector.SetLevel1(&level);
    connector.SetSpectrum1(&spectrum);
    connector.SetOscope1(&scope);
    EXPECT_EQ(level.Mode(), mStereo);
    EXPECT_EQ(spectrum.SampleRate(), 44100);

    int32_t loudest = 0;
    connector.OnTrigger = [&](TMMComponent*) { loudest = std::max(loudest, level.CurrentPeak()); };
    std::atomic<bool> stopped{false};
    trigger.OnStop = [&](TMMComponent*) { stopped = true; };
    trigger.StartDevice();
    ASSERT_TRUE(streamtest::WaitUntil([&] { return stopped.load(); }, 30s));
    streamtest::Settle(30ms);

    // The audio passed unchanged: 2 s of stereo 16-bit.
    EXPECT_EQ(sink.Data().size(), 2u * 44100 * 4);
    // Each display saw the tone.
    EXPECT_NEAR(loudest, 16384, 200);
    EXPECT_EQ(detector.FreqToBin(1000), 185);
    EXPECT_GT(toneBin.load(), 8000);
    EXPECT_TRUE(scope.ValueArrayFilled());
    const auto bars = spectrum.BarValues(); // 512 points: 1 kHz lies in bin 11 or 12
    EXPECT_GT(std::max(bars[11], bars[12]), 10 * std::max(bars[40], 1));
    EXPECT_GT(connector.RefreshCount(dsLevel1), 0);
    EXPECT_GT(connector.RefreshCount(dsSpectrum1), 0);
    EXPECT_GT(connector.RefreshCount(dsOscope1), 0);
    trigger.CloseDevice();
}

TEST(DisplayChain, APausedStreamLetsItsMetersFallToRest) {
    const WAVEFORMATEX cd = PcmBuildFormat(16, 2, 44100);
    TMMConnector connector;
    connector.SetPWaveFormat(&cd);
    connector.SetBufferSize(8820);
    TMMLevel level;
    level.SetDecayMode(dmExponential);
    level.SetDecay(3);
    level.show();
    connector.SetLevel1(&level);
    connector.Started();
    ASSERT_TRUE(streamtest::WaitUntil([&] { return connector.IsTriggering(); }, 2s));

    const std::vector<int16_t> loud(8820 / 2, 32767);
    connector.Capture(reinterpret_cast<const uint8_t*>(loud.data()), 8820);
    ASSERT_TRUE(streamtest::WaitUntil([&] { return level.State().BarPosition() >= 95; }, 2s));
    // Once the buffer is shown nothing more arrives, and the meter stays where it was ...
    streamtest::Settle(150ms);
    EXPECT_GE(level.State().BarPosition(), 95);
    // ... until the stream pauses: then it is fed silence every 25 ms and falls to rest.
    connector.Paused();
    EXPECT_TRUE(streamtest::WaitUntil([&] { return level.State().BarPosition() == 0; }, 3s));
    connector.Restarted();
    connector.Stopped();
}

} // namespace

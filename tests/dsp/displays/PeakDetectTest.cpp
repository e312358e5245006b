/*
 * Tests the peak detector, a stream stage that cuts 16-bit or 8-bit PCM into FFT-length blocks and
 * reports a magnitude per bin and a peak per channel. The property tests cover FFT length limits,
 * frequency-to-bin mapping and format refusal. The run tests set a format and call Opened and
 * Started before pushing data, since nothing is analysed before opening. The fixture counts
 * OnPeakReady calls to learn how many blocks were analysed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "dsp/displays/MMPeakDetect.h"
#include "stream/MMErrors.h"
#include "stream/StreamTestSupport.h"

namespace {

using streamtest::Push;

// `frames` stereo 16-bit frames; each channel a sine of `bin` cycles per `period` frames.
std::vector<uint8_t> StereoSine(int frames, double cycles, int period, double left, double right) {
    // Each frame takes 4 bytes: a left then a right 16-bit sample from the same sine, each scaled
    // by its own amplitude. Amplitudes of opposite sign put the channels in antiphase.
    std::vector<uint8_t> data(static_cast<size_t>(frames) * 4);
    for (int i = 0; i < frames; ++i) {
        const double s = std::sin(2 * std::numbers::pi * cycles * i / period);
        const auto l = static_cast<int16_t>(std::lround(left * s));
        const auto r = static_cast<int16_t>(std::lround(right * s));
        std::memcpy(data.data() + 4 * i, &l, 2);
        std::memcpy(data.data() + 4 * i + 2, &r, 2);
    }
    return data;
}

struct PeakDetectRun : ::testing::Test {
    TMMPeakDetect detector;
    WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);

    void Prepare() {
        detector.SetPWaveFormat(&format);
        detector.Opened();
        detector.Started();
    }
    int BlocksAnalysed(const std::vector<uint8_t>& data) {
        int calls = 0;
        detector.OnPeakReady = [&](TMMPeakDetect*, int32_t, int32_t) { ++calls; };
        Push(detector, data);
        // The handler captures the local counter, so it is cleared before the counter goes out of
        // scope. The call count is then divided by the bin count.
        detector.OnPeakReady = nullptr;
        return calls / detector.BinCount();
    }
};

TEST(PeakDetectProperties, FFTLengthIsClampedAndRoundedDown) {
    TMMPeakDetect d;
    // The default is 128. Lengths are rounded down to a power of two and kept within 8 to 32768:
    // 10000 gives 8192, 1000 gives 512, 4 gives 8 and 100000 gives 32768. The bin count is half
    // the length.
    EXPECT_EQ(d.FFTLength(), 128);
    for (auto [written, kept] :
         {std::pair{10000, 8192}, {100000, 32768}, {4, 8}, {1000, 512}, {2048, 2048}}) {
        d.SetFFTLength(written);
        EXPECT_EQ(d.FFTLength(), kept) << written;
        EXPECT_EQ(d.BinCount(), kept / 2);
    }
}

TEST(PeakDetectProperties, FrequenciesMapOntoBins) {
    TMMPeakDetect d;
    d.SetFFTLength(8192);
    // Without a format, the bin width is 0 and every frequency maps to bin 0. At 44100 Hz over
    // 8192 points a bin is about 5.383 Hz, so 1000 Hz gives 185.8, truncated to 185. The sample
    // rate itself stops at 4096. Bins 4096 and -1 are out of range and read 0.
    EXPECT_EQ(d.BinWidth(), 0.0f);
    EXPECT_EQ(d.FreqToBin(1000), 0); // no format yet
    const WAVEFORMATEX cd = PcmBuildFormat(16, 2, 44100);
    d.SetPWaveFormat(&cd);
    EXPECT_FLOAT_EQ(d.BinWidth(), 44100.0f / 8192);
    EXPECT_EQ(d.FreqToBin(1000), 185);
    EXPECT_EQ(d.FreqToBin(44100), 4096);
    EXPECT_EQ(d.FreqToBin(0), 0);
    EXPECT_EQ(d.BinValue(4096), 0);
    EXPECT_EQ(d.BinValue(-1), 0);
}

TEST(PeakDetectProperties, RefusesFormatsItCannotAnalyse) {
    TMMPeakDetect d;
    // Four channels and 24 bits throw EMMPeakDetectError, a null format is accepted, and 8-bit
    // data takes 128 as its silence byte.
    for (WAVEFORMATEX bad : {PcmBuildFormat(16, 4, 44100), PcmBuildFormat(24, 2, 44100)}) {
        try {
            d.SetPWaveFormat(&bad);
            ADD_FAILURE() << "accepted";
        } catch (const EMMPeakDetectError& e) {
            EXPECT_STREQ(e.what(), "Invalid WaveFormat");
        }
    }
    d.SetPWaveFormat(nullptr); // unlinking sends no format: accepted
    EXPECT_EQ(d.PWaveFormat(), nullptr);
    const WAVEFORMATEX eight = PcmBuildFormat(8, 1, 8000);
    d.SetPWaveFormat(&eight);
    EXPECT_EQ(d.SilenceByte(), 128);
}

TEST_F(PeakDetectRun, AFullScaleSineCentredOnABinReachesItsAmplitude) {
    // A 64-cycle sine over exactly 1024 frames sits on bin 64, so under a rectangular window its
    // neighbours stay near 0. The left peak is full scale, while the right channel carries zeros.
    detector.SetFFTLength(1024);
    detector.SetWindow(fwRectangular);
    detector.SetChannel(chLeft);
    Prepare();
    Push(detector, StereoSine(1024, 64, 1024, 32767, 0));
    EXPECT_NEAR(detector.BinValue(64), 32767, 40);
    EXPECT_LT(detector.BinValue(63), 40);
    EXPECT_LT(detector.BinValue(65), 40);
    EXPECT_NEAR(detector.LeftPeak(), 32767, 1);
    EXPECT_EQ(detector.RightPeak(), 0);
}

TEST_F(PeakDetectRun, ChannelSelectsOrMixes) {
    detector.SetFFTLength(512);
    detector.SetWindow(fwRectangular);
    Prepare();
    // The channels are equal and opposite, so mixing cancels bin 16 to 0, while either channel
    // alone shows 20000.
    const auto opposite = StereoSine(512, 16, 512, 20000, -20000);
    struct Case {
        TMMChannel channel;
        bool seen;
    };
    for (auto c : {Case{chBoth, false}, Case{chLeft, true}, Case{chRight, true}}) {
        detector.SetChannel(c.channel);
        Push(detector, opposite);
        if (c.seen)
            EXPECT_NEAR(detector.BinValue(16), 20000, 30) << c.channel;
        else
            EXPECT_EQ(detector.BinValue(16), 0) << c.channel;
    }
}

TEST_F(PeakDetectRun, CutsBuffersIntoBlocksAndPadsTheLastWithSilence) {
    detector.SetFFTLength(8192);
    detector.SetWindow(fwRectangular);
    Prepare();
    // 8192 bytes of stereo 16-bit: 2048 frames of data, then 6144 frames of silence.
    std::vector<uint8_t> constant(8192);
    for (size_t i = 0; i < constant.size(); i += 2) {
        const int16_t v = 16000;
        std::memcpy(constant.data() + i, &v, 2);
    }
    EXPECT_EQ(BlocksAnalysed(constant), 1);
    // Bin 0 holds twice the block's mean: 2 * 15999 * 2048 / 8192 (the window weighs 32767/32768).
    EXPECT_EQ(detector.BinValue(0), 7999);

    detector.SetFFTLength(1024);
    // A partial last block is padded, so 1500 frames at length 1024 make two blocks and exactly
    // 1024 frames make one.
    EXPECT_EQ(BlocksAnalysed(std::vector<uint8_t>(4 * 1500)), 2);
    EXPECT_EQ(BlocksAnalysed(std::vector<uint8_t>(4 * 1024)), 1);
}

TEST_F(PeakDetectRun, EightBitDataReachesTheSameRange) {
    // The format is changed before Prepare, which hands it to the detector.
    format = PcmBuildFormat(8, 1, 22050);
    detector.SetFFTLength(256);
    detector.SetWindow(fwRectangular);
    Prepare();
    std::vector<uint8_t> square(256);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i < 128 ? 255 : 1; // +127 / -127
    Push(detector, square);
    EXPECT_EQ(detector.BinValue(0), 0);
    // A square wave's fundamental is 4/pi of its height.
    EXPECT_NEAR(detector.BinValue(1), 32512 * 4 / std::numbers::pi, 60);
    EXPECT_EQ(detector.LeftPeak(), 127);
}

TEST_F(PeakDetectRun, PeaksFollowTheLatestBufferOnly) {
    Prepare();
    // Bins and peaks reflect only the latest buffer, so a quiet second buffer drops them to its
    // own levels. With peak detection off, both peaks read 0 while the bins are still computed.
    Push(detector, StereoSine(1024, 8, 128, 30000, 10000));
    EXPECT_NEAR(detector.LeftPeak(), 30000, 1);
    EXPECT_NEAR(detector.RightPeak(), 10000, 1);
    const int32_t loudBin = detector.BinValue(8);
    EXPECT_GT(loudBin, 5000);
    Push(detector, StereoSine(1024, 8, 128, 300, 100));
    EXPECT_LT(detector.BinValue(8), loudBin / 50);
    EXPECT_NEAR(detector.LeftPeak(), 300, 1);

    detector.SetDetectPeaks(false);
    Push(detector, StereoSine(1024, 8, 128, 30000, 10000));
    EXPECT_EQ(detector.LeftPeak(), 0);
    EXPECT_EQ(detector.RightPeak(), 0);
    EXPECT_GT(detector.BinValue(8), 5000);
}

TEST_F(PeakDetectRun, ADisabledDetectorPassesBuffersAndKeepsItsPeaks) {
    // A disabled detector keeps the loud peaks because the quiet buffer is not analysed. Both
    // buffers still reach the sink, the first one byte for byte.
    streamtest::RecordingSink sink;
    detector.SetOutput(&sink);
    Prepare();
    const auto loud = StereoSine(1024, 8, 128, 30000, 10000);
    Push(detector, loud);
    detector.SetEnabled(false);
    Push(detector, StereoSine(1024, 8, 128, 5, 5));
    EXPECT_NEAR(detector.LeftPeak(), 30000, 1);
    EXPECT_EQ(sink.Pushes(), 2);
    const auto passed = sink.Data();
    EXPECT_EQ(std::vector<uint8_t>(passed.begin(), passed.begin() + loud.size()), loud);
}

TEST_F(PeakDetectRun, NothingIsAnalysedBeforeOpening) {
    // Without Opened, the pushed buffer is not analysed and both the peak and the bin stay 0.
    detector.SetPWaveFormat(&format);
    Push(detector, StereoSine(1024, 8, 128, 30000, 10000));
    EXPECT_EQ(detector.LeftPeak(), 0);
    EXPECT_EQ(detector.BinValue(8), 0);
}

} // namespace

/*
 * Tests SpectrumAnalysis through its public setters and readouts, mostly on synthetic 16-bit
 * sines. Configure sets up a mono analyser. Analyse turns PCM bytes into per-bin BarValues, and
 * UpdateSegments maps those onto columns and segment heights. Tick then ages the peak marks.
 * HeightAtBin chains Analyse and UpdateSegments, then finds the column showing a bin, so each call
 * re-analyses fresh data before heights are read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "dsp/displays/SpectrumAnalysis.h"

namespace {

// `frames` mono 16-bit samples of a sine with `cycles` periods per `period` frames.
std::vector<uint8_t> Sine16(int frames, double cycles, int period, double amplitude) {
    // Mono 16-bit means two bytes per frame.
    std::vector<uint8_t> data(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        // The value is rounded before narrowing, so an amplitude of up to 32767 always fits in
        // int16_t.
        const auto s = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * cycles * i / period)));
        // Copying the bytes keeps the samples in host byte order and avoids writing int16_t
        // through a byte buffer.
        std::memcpy(data.data() + 2 * i, &s, 2);
    }
    return data;
}

// A mono 16-bit analyser of `length` points on a `columns` x `rows` area.
void Configure(SpectrumAnalysis& a, int length, int rate, int columns, int rows) {
    a.SetBitLength(b16Bit);
    a.SetMode(mMono);
    a.SetFFTLength(length);
    a.SetSampleRate(rate);
    // A rectangular window lets a sine with a whole number of cycles per block land in a single
    // bin, which the height and bar-value checks depend on.
    a.SetWindow(fwRectangular);
    a.SetSize(columns, rows);
}

// The height of the column that shows `bin` after analysing `data`.
int HeightAtBin(SpectrumAnalysis& a, const std::vector<uint8_t>& data, int bin) {
    // Analyse takes a byte count, not a frame count.
    a.Analyse(data.data(), static_cast<int32_t>(data.size()));
    a.UpdateSegments();
    // Columns that share the previous column's bin report -1, so only the first column of each bin
    // can match.
    for (int c = 0; c < a.Columns(); ++c)
        if (a.ColumnFirstBin()[c] == bin) return a.ColumnHeight(c);
    // The failure is non-fatal, and returning -1 also makes the caller's height expectation fail.
    ADD_FAILURE() << "no column shows bin " << bin;
    return -1;
}

// Each case writes an out-of-range value and reads back what the analyser keeps. FFTLength is held
// within 8..4096 and rounded down to a power of two, so 100 becomes 64. SampleRate has a floor of
// 8000, RefFreq a ceiling of 44100, and VerticalScale a floor of 1. FrequencyScale is rounded down
// to a power of two with a top of 16.
TEST(SpectrumProperties, ClampOrIgnoreWrittenValues) {
    SpectrumAnalysis a;
    struct Case {
        const char* name;
        // The setter and getter are pointers to members, so one loop can check every property.
        void (SpectrumAnalysis::*set)(int32_t);
        int32_t (SpectrumAnalysis::*get)() const;
        int32_t written, kept;
    };
    const Case clamped[] = {
        {"FFTLength above", &SpectrumAnalysis::SetFFTLength, &SpectrumAnalysis::FFTLength, 5000, 4096},
        {"FFTLength rounds down", &SpectrumAnalysis::SetFFTLength, &SpectrumAnalysis::FFTLength, 100, 64},
        {"FFTLength below", &SpectrumAnalysis::SetFFTLength, &SpectrumAnalysis::FFTLength, 4, 8},
        {"SampleRate", &SpectrumAnalysis::SetSampleRate, &SpectrumAnalysis::SampleRate, 5000, 8000},
        {"RefFreq", &SpectrumAnalysis::SetRefFreq, &SpectrumAnalysis::RefFreq, 50000, 44100},
        {"VerticalScale", &SpectrumAnalysis::SetVerticalScale, &SpectrumAnalysis::VerticalScale, 0, 1},
        {"FrequencyScale rounds down", &SpectrumAnalysis::SetFrequencyScale,
         &SpectrumAnalysis::FrequencyScale, 3, 2},
        {"FrequencyScale above", &SpectrumAnalysis::SetFrequencyScale, &SpectrumAnalysis::FrequencyScale, 17,
         16},
    };
    for (const auto& c : clamped) {
        (a.*c.set)(c.written);
        EXPECT_EQ((a.*c.get)(), c.kept) << c.name;
    }
    a.SetDecay(0);
    EXPECT_EQ(a.Decay(), 1);
    a.SetNumPeaks(16);
    EXPECT_EQ(a.NumPeaks(), 1);
    a.SetPeakDelay(51);
    EXPECT_EQ(a.PeakDelay(), 20);
    a.SetPeakSpeed(-1);
    EXPECT_EQ(a.PeakSpeed(), 0);
    a.SetBitLength(b16Bit);
    a.SetMode(mStereo);
    a.SetFFTLength(128);
    // 128 points times 2 channels times 2 bytes gives 512 bytes per refresh.
    EXPECT_EQ(a.RefreshBytes(), 512);
}

// A 64-point FFT gives 32 bins over 800 columns, which is 25 columns per bin. Column 25 is the
// first to show bin 1, and columns 1..24 repeat bin 0 and report -1.
TEST(SpectrumAxis, LinearColumnsShowTheirBinsAndShareSegments) {
    SpectrumAnalysis a;
    Configure(a, 64, 44100, 800, 100);
    const auto& first = a.ColumnFirstBin();
    int expectedPrevious = -1;
    for (int i = 0; i < 800; ++i) {
        // The +0.01 keeps a product such as 25 * 32 / 800 from rounding just below a whole number
        // and flooring one bin low.
        const int expected = static_cast<int>(std::floor(i * 32.0 / 800 + 0.01));
        if (expected == expectedPrevious)
            EXPECT_EQ(first[i], -1) << i;
        else
            EXPECT_EQ(first[i], expected) << i;
        expectedPrevious = expected;
    }
    int segments = 0;
    for (const auto& s : a.Segments())
        segments += s.start >= 0;
    EXPECT_EQ(segments, 32);
    EXPECT_EQ(a.Segments()[1].start, 25);
    EXPECT_EQ(a.Segments()[0].end, 24);
}

// With 2048 points at 44100 Hz, a bin is 44100 / 2048 = 21.53 Hz wide, and the log axis starts at
// that first bin rather than at 0 Hz. Bin numbers must never fall across the columns and must pass
// 900 of the 1024 bins.
TEST(SpectrumAxis, LogarithmicAxisStartsAtTheFirstBin) {
    SpectrumAnalysis a;
    Configure(a, 2048, 44100, 400, 100);
    a.SetLogFreq(true);
    EXPECT_NEAR(a.StartFrequency(), 21.53, 0.01);
    EXPECT_EQ(a.ColumnFirstBin()[0], 0);
    // Bins grow along the axis and reach the top.
    int last = 0;
    for (int i = 0; i < 400; ++i)
        if (a.ColumnFirstBin()[i] >= 0) {
            EXPECT_GE(a.ColumnFirstBin()[i], last);
            last = a.ColumnFirstBin()[i];
        }
    EXPECT_GT(last, 900);
}

// A quarter of the 22050 Hz band is 5512.5 Hz. Starting at 20000 would run past 22050, so the
// start is pulled back to 22050 - 5512.5 = 16537.5.
TEST(SpectrumAxis, ZoomKeepsTheStartInsideTheBand) {
    SpectrumAnalysis a;
    Configure(a, 256, 44100, 200, 100);
    a.SetFrequencyScale(4); // a quarter of the band is shown: it must end at the top
    a.SetStartFrequency(20000);
    EXPECT_FLOAT_EQ(a.StartFrequency(), 22050.0f - 44100.0f / 8);
}

// At 32000 Hz, 1024 points give 31.25 Hz bins, and 32 cycles per block lands in bin 32. A
// full-scale sine fills 300 rows. 32767 / 32.8 is about 999, or 60 dB down, which gives 0 rows.
// Dividing by sqrt(1000) is 30 dB down, which gives half the axis, 150 rows.
TEST(SpectrumAmplitude, DecibelAxisSpansSixtyDecibels) {
    SpectrumAnalysis a;
    Configure(a, 1024, 32000, 512, 300);
    a.SetLogAmp(true);
    const int full = HeightAtBin(a, Sine16(1024, 32, 1024, 32767), 32);
    EXPECT_NEAR(full, 300, 1);
    EXPECT_EQ(HeightAtBin(a, Sine16(1024, 32, 1024, 32.8), 32), 0);
    const int minus30 = HeightAtBin(a, Sine16(1024, 32, 1024, 32767 / std::sqrt(1000.0)), 32);
    EXPECT_NEAR(minus30, 150, 2);
}

// With RefFreq at 1000 Hz, the tilted analyser must match the plain one at bin 32. One octave up,
// at bin 64, it must be higher by the slope, which at ten rows per decibel is 60.2 or 120.4 rows.
TEST(SpectrumAmplitude, PreEmphasisIsUnityAtTheReferenceFrequency) {
    struct Case {
        TMMSpectrumGain gain;
        double decibelsPerOctave;
    };
    for (auto c : {Case{sg6db, 6.02}, Case{sg12db, 12.04}}) {
        SCOPED_TRACE(c.gain);
        SpectrumAnalysis plain, tilted;
        Configure(plain, 1024, 32000, 512, 600);
        Configure(tilted, 1024, 32000, 512, 600);
        plain.SetLogAmp(true);
        tilted.SetLogAmp(true);
        tilted.SetGain(c.gain);
        tilted.SetRefFreq(1000);
        // Amplitude 8000 is about 12.25 dB below full scale, so even with the 12 dB slope the 2000
        // Hz bar stays under the top of the axis.
        const auto at1000 = Sine16(1024, 32, 1024, 8000); // bin 32 = 1000 Hz
        const auto at2000 = Sine16(1024, 64, 1024, 8000);
        EXPECT_NEAR(HeightAtBin(tilted, at1000, 32), HeightAtBin(plain, at1000, 32), 2);
        // 600 rows for 60 dB: ten rows per decibel.
        EXPECT_NEAR(HeightAtBin(tilted, at2000, 64) - HeightAtBin(plain, at2000, 64),
                    10 * c.decibelsPerOctave, 4);
    }
}

// On the linear axis, a full-scale sine in bin 20 gives a bar value of about 16 * 32767 and fills
// all 200 rows. After SetVerticalScale(50), half that amplitude fills the axis and a quarter fills
// half of it. Full amplitude would then pass the top and set gainOverflow.
TEST(SpectrumAmplitude, LinearAxisTopIsTheVerticalScale) {
    SpectrumAnalysis a;
    Configure(a, 512, 44100, 256, 200);
    // 1024 bytes is the 512 mono frames of one block.
    a.Analyse(Sine16(512, 20, 512, 32767).data(), 1024);
    EXPECT_NEAR(a.BarValues()[20], 16 * 32767, 40); // 16 units per step of amplitude
    a.UpdateSegments();
    EXPECT_NEAR(HeightAtBin(a, Sine16(512, 20, 512, 32767), 20), 200, 1);
    a.SetVerticalScale(50);
    EXPECT_NEAR(HeightAtBin(a, Sine16(512, 20, 512, 16384), 20), 200, 1);
    EXPECT_NEAR(HeightAtBin(a, Sine16(512, 20, 512, 8192), 20), 100, 1);
    EXPECT_FALSE(a.gainOverflow);
    HeightAtBin(a, Sine16(512, 20, 512, 32767), 20);
    EXPECT_TRUE(a.gainOverflow);
}

// The top code sits at byte 300, the first byte past a 300-byte call. Analysing 300 bytes must
// therefore neither see it nor set pcmOverflow, and bin 0 stays 0. Analysing 512 bytes does read
// it, so a sample of 32767 counts as overflow.
TEST(SpectrumAnalyse, ReportsTopCodesAndReadsNoFurtherThanGiven) {
    SpectrumAnalysis a;
    Configure(a, 256, 44100, 128, 100);
    std::vector<uint8_t> data(512, 0);
    const int16_t top = 32767;
    std::memcpy(data.data() + 300, &top, 2); // frame 150
    a.Analyse(data.data(), 300);             // frames 0 .. 149 only
    EXPECT_FALSE(a.pcmOverflow);
    EXPECT_EQ(a.BarValues()[0], 0);
    a.Analyse(data.data(), 512);
    EXPECT_TRUE(a.pcmOverflow);
}

// The right channel is the negated left, so mixing both cancels bin 8 to zero. Picking chRight
// alone gives the full 16 * 20000, because negation does not change the magnitude.
TEST(SpectrumAnalyse, StereoMixesOrPicksAChannel) {
    SpectrumAnalysis a;
    Configure(a, 256, 44100, 128, 100);
    a.SetMode(mStereo);
    std::vector<uint8_t> stereo(256 * 4);
    const auto left = Sine16(256, 8, 256, 20000);
    for (int i = 0; i < 256; ++i) {
        std::memcpy(stereo.data() + 4 * i, left.data() + 2 * i, 2);
        int16_t l;
        std::memcpy(&l, left.data() + 2 * i, 2);
        // -l is computed as int and narrowed back. The sine peaks at 20000, so it always fits.
        const auto r = static_cast<int16_t>(-l);
        std::memcpy(stereo.data() + 4 * i + 2, &r, 2);
    }
    a.Analyse(stereo.data(), static_cast<int32_t>(stereo.size()));
    EXPECT_EQ(a.BarValues()[8], 0);
    a.SetChannel(chRight);
    a.Analyse(stereo.data(), static_cast<int32_t>(stereo.size()));
    EXPECT_NEAR(a.BarValues()[8], 16 * 20000, 40);
}

// With dmStepUp and decay 9, one silent block leaves bin 8 at 0.98217 of its loud value. ResetData
// clears the held value, so a silent block afterwards stays at 0.
TEST(SpectrumAnalyse, DecayHoldsBinsAfterTheSignalStops) {
    SpectrumAnalysis a;
    Configure(a, 256, 44100, 128, 100);
    a.SetDecayMode(dmStepUp);
    a.SetDecay(9);
    const auto loud = Sine16(256, 8, 256, 20000);
    const std::vector<uint8_t> silence(512, 0);
    // 512 bytes is one 256-frame block.
    a.Analyse(loud.data(), 512);
    const int32_t start = a.BarValues()[8];
    a.Analyse(silence.data(), 512);
    EXPECT_NEAR(a.BarValues()[8], start * 0.98217, 2);
    a.ResetData();
    EXPECT_EQ(a.BarValues()[8], 0);
    a.Analyse(silence.data(), 512);
    EXPECT_EQ(a.BarValues()[8], 0);
}

// After a sine and then silence, some segment must hold a peak. At speed 0 the peak survives 40
// ticks and is gone after the 41st. At speed 50 it is still above 0 after 541 ticks and is cleared
// only by ResetData.
TEST(SpectrumPeaks, HoldForTheirDelayOrUntilReset) {
    for (int speed : {0, 50}) {
        SCOPED_TRACE(speed);
        SpectrumAnalysis a;
        Configure(a, 256, 44100, 128, 100);
        a.SetPeakSpeed(speed);
        HeightAtBin(a, Sine16(256, 8, 256, 20000), 8);
        const std::vector<uint8_t> silence(512, 0);
        HeightAtBin(a, silence, 8);
        // The pointer is kept across Tick and ResetData, so the test relies on neither call moving
        // the Segments storage.
        const SpectrumSegment* peak = nullptr;
        for (const auto& s : a.Segments())
            if (s.peakHeight > 0) peak = &s;
        ASSERT_NE(peak, nullptr);
        for (int t = 1; t <= 40; ++t)
            a.Tick();
        EXPECT_GT(peak->peakHeight, 0);
        a.Tick(); // the 41st tick
        if (speed == 0) {
            EXPECT_EQ(peak->peakHeight, 0);
        } else {
            for (int t = 0; t < 500; ++t)
                a.Tick();
            EXPECT_GT(peak->peakHeight, 0);
            a.ResetData();
            EXPECT_EQ(peak->peakHeight, 0);
        }
    }
}

// On the linear axis, BinFrequency gives a bin's centre, so bin 10 is 10.5 * 43.07 = 452.2 Hz. On
// the log axis, bin 10 is at 10 bin widths and bin 1 at 1.25 widths.
TEST(SpectrumReadouts, BinFrequencies) {
    SpectrumAnalysis a;
    Configure(a, 1024, 44100, 256, 100);
    EXPECT_NEAR(a.BinFrequency(10), 10.5 * 44100 / 1024, 1e-9);
    a.SetLogFreq(true);
    EXPECT_NEAR(a.BinFrequency(10), 10.0 * 44100 / 1024, 1e-9);
    EXPECT_NEAR(a.BinFrequency(1), 1.25 * 44100 / 1024, 1e-9);
}

} // namespace

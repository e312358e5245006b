/*
 * Tests the spectrum widget with a 64-sample rectangular-window FFT drawn into 64 by 100 pixels.
 * Each of the 32 bins gets two columns: its bar in column 2b and a black space after it. Lit spots
 * are Aqua low and Red at the top; dark spots are Teal or Maroon. Cases cover each drawing kind,
 * silence, peaks that hold and then fall, the mouse readout that pauses analysis, application bar
 * values, data requests on reset, format refusal, and linking to an equalizer from either side.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>

#include <memory>

#include "WidgetTestSupport.h"
#include "dsp/displays/MMSpectrum.h"
#include "dsp/equalizer/MMEqualizer.h"
#include "stream/MMErrors.h"
#include "stream/StreamTestSupport.h"

namespace {

using namespace displaytest;
using namespace std::chrono_literals;

const WAVEFORMATEX mono16 = PcmBuildFormat(16, 1, 44100);

// 64 columns over 32 bins: bin b is drawn in column 2b; 50 spots of one row with one row between.
struct SpectrumWidget : ::testing::Test {
    TMMSpectrum spectrum;
    void SetUp() override {
        spectrum.resize(64, 100);
        spectrum.SetDisplayFormat(&mono16);
        spectrum.SetFFTLength(64);
        spectrum.SetWindow(fwRectangular);
        spectrum.show();
    }
    // Feeds raw bytes straight into the display, as the audio path would.
    void Analyse(const std::vector<uint8_t>& data) {
        spectrum.RefreshDisplay(data.data(), static_cast<int32_t>(data.size()));
    }
    // Counts a spot as lit in either zone colour.
    static bool Active(const QColor& c) { return c == Aqua || c == Red; }
};

TEST_F(SpectrumWidget, AFullScaleSineLightsItsBar) {
    // A full-scale sine of one FFT length falls in bin 8. Column 16 is therefore lit from row 99
    // up to row 1, and no other bottom pixel is lit.
    Analyse(Sine16(64, 1, 8, 64, 32767));
    const QImage image = Grab(spectrum);
    EXPECT_EQ(Pixel(image, 16, 99), Aqua); // bottom spot of bin 8
    EXPECT_EQ(Pixel(image, 16, 1), Red);   // top spot
    EXPECT_EQ(Pixel(image, 16, 98), QColor(Qt::black));
    EXPECT_EQ(Pixel(image, 20, 99), Teal);              // bin 10 stays dark
    EXPECT_EQ(Pixel(image, 17, 99), QColor(Qt::black)); // the space after each bar
    int lit = 0;
    for (int x = 0; x < 64; ++x)
        lit += Active(Pixel(image, x, 99));
    EXPECT_EQ(lit, 1);
}

TEST_F(SpectrumWidget, EveryKindDrawsTheSineAtItsColumn) {
    // Each kind draws the same sine differently. The check only asks for some bright pixel in
    // columns 14 to 19 of the upper three quarters, and for none in the top 60 rows of column 50.
    for (TMMSpectrumKind kind : {skDots, skLines, skVLines, skBars, skPeaks, skScroll}) {
        SCOPED_TRACE(kind);
        spectrum.SetKind(kind);
        Analyse(Sine16(64, 1, 8, 64, 20000));
        const QImage image = Grab(spectrum);
        // Something bright in the sine's columns above the bottom quarter ...
        bool drawn = false;
        for (int x = 14; x <= 19; ++x)
            for (int y = 0; y < 75; ++y)
                drawn = drawn || Active(Pixel(image, x, y));
        EXPECT_TRUE(drawn);
        // ... and nothing of it far away, high up.
        for (int y = 0; y < 60; ++y)
            EXPECT_FALSE(Active(Pixel(image, 50, y))) << y;
    }
}

TEST_F(SpectrumWidget, SilenceDrawsNothing) {
    // The 128 zero bytes are one 64-sample block of 16-bit mono.
    Analyse(std::vector<uint8_t>(128, 0));
    const QImage image = Grab(spectrum);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_FALSE(Active(Pixel(image, x, y))) << x << "," << y;
}

TEST_F(SpectrumWidget, PeaksFallAfterTheirDelay) {
    spectrum.SetPeakDelay(4); // nine ticks
    Analyse(Sine16(64, 1, 8, 64, 32767));
    Grab(spectrum); // the peak is taken while drawing
    // After silence the bar is empty, but its peak stays at the top row until the delay passes.
    // The test then polls the analysis until every segment's peak height is 0.
    Analyse(std::vector<uint8_t>(128, 0));
    QImage image = Grab(spectrum);
    EXPECT_EQ(Pixel(image, 16, 99), Teal); // the bar is gone ...
    EXPECT_EQ(Pixel(image, 16, 1), Red);   // ... its peak holds
    auto peakGone = [&] {
        bool gone = true;
        spectrum.Inspect([&](const SpectrumAnalysis& a) {
            for (const auto& s : a.Segments())
                gone = gone && s.peakHeight == 0;
        });
        return gone;
    };
    ASSERT_TRUE(streamtest::WaitUntil(peakGone, 2s));
    image = Grab(spectrum);
    // Once the peak has fallen, the top spot shows its dark colour.
    EXPECT_EQ(Pixel(image, 16, 1), Maroon);
}

TEST_F(SpectrumWidget, HoldingTheLeftButtonStopsTheAnalysis) {
    // Pressing the left button enters readout mode, and data sent meanwhile is not analysed, so
    // bin 8 stays 0. Releasing the button resumes the analysis.
    const QPointF at(30, 50);
    QMouseEvent press(QEvent::MouseButtonPress, at, spectrum.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&spectrum, &press);
    EXPECT_TRUE(spectrum.InReadout());
    Analyse(Sine16(64, 1, 8, 64, 32767));
    EXPECT_EQ(spectrum.BarValues()[8], 0);
    QMouseEvent release(QEvent::MouseButtonRelease, at, spectrum.mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&spectrum, &release);
    EXPECT_FALSE(spectrum.InReadout());
    Analyse(Sine16(64, 1, 8, 64, 32767));
    EXPECT_GT(spectrum.BarValues()[8], 0);
}

TEST_F(SpectrumWidget, ApplicationBarValuesAreDrawn) {
    std::vector<int32_t> values(32, 0);
    // The value set in bin 4 lights its bottom spot at column 8, while bin 8 at column 16 stays
    // dark.
    values[4] = 16 * 32767;
    spectrum.SetBarValues(values);
    const QImage image = Grab(spectrum);
    EXPECT_EQ(Pixel(image, 8, 99), Aqua);
    EXPECT_EQ(Pixel(image, 16, 99), Teal);
}

TEST_F(SpectrumWidget, ResettingAsksForData) {
    // OnNeedData fires on a reset and on an FFT length change. A disabled spectrum resets without
    // asking.
    int asked = 0;
    spectrum.OnNeedData = [&] { ++asked; };
    spectrum.ResetDisplay();
    EXPECT_EQ(asked, 1);
    spectrum.SetFFTLength(128); // a new length resets the data
    EXPECT_EQ(asked, 2);
    spectrum.SetEnabled(false);
    spectrum.ResetDisplay();
    EXPECT_EQ(asked, 2);
}

TEST(SpectrumFormats, RefusesWhatItCannotShow) {
    TMMSpectrum spectrum;
    // Four channels and 24 bits are refused with EMMSpectrumError. The 8-bit stereo format then
    // reports its sample rate and needs 2 bytes per frame for 128 frames.
    for (const WAVEFORMATEX& bad : {PcmBuildFormat(16, 4, 44100), PcmBuildFormat(24, 1, 44100)}) {
        try {
            spectrum.SetDisplayFormat(&bad);
            ADD_FAILURE() << "accepted";
        } catch (const EMMSpectrumError& e) {
            EXPECT_STREQ(e.what(), "Invalid WaveFormat");
        }
    }
    const WAVEFORMATEX stereo8 = PcmBuildFormat(8, 2, 22050);
    spectrum.SetDisplayFormat(&stereo8);
    EXPECT_EQ(spectrum.SampleRate(), 22050);
    EXPECT_EQ(spectrum.RefreshBytes(), 2 * 128);
}

// --- the equalizer's response ---

TEST(SpectrumEqualizer, ShowsTheEqualizersResponse) {
    // The equalizer's length is 1024 while the spectrum has 512 points. After linking, the two
    // refer to each other, and the spectrum reports a rectangular window and 16-bit data.
    TMMEqualizer eq;
    eq.SetFFTLength(1024);
    eq.SetSampleRate(44100);
    TMMSpectrum spectrum;
    spectrum.resize(512, 100);
    spectrum.SetFFTLength(512);
    spectrum.show();
    spectrum.LinkEqualizer(&eq);
    ASSERT_EQ(eq.GetSpectrum(), &spectrum);
    EXPECT_EQ(spectrum.Window(), fwRectangular);
    EXPECT_EQ(spectrum.BitLength(), b16Bit);
    auto average = [&](int from, int to) {
        const auto bars = spectrum.BarValues();
        double sum = 0;
        for (int b = from; b < to; ++b)
            sum += bars[b];
        return sum / (to - from);
    };
    // With no filters the response is flat, so the low and high bands average within 10 percent of
    // each other.
    const double flatLow = average(10, 40), flatHigh = average(120, 200);
    EXPECT_GT(flatLow, 0);
    EXPECT_NEAR(flatHigh / flatLow, 1.0, 0.1);

    // A 20 dB cut from 10 kHz up: bins 116 .. 255 of 512 points at 44.1 kHz.
    eq.Filters().Add(new TMMEQFilter(10000, 22050, -20));
    // A 20 dB cut scales amplitude by 10^(-20/20) = 0.1, so the cut band averages about a tenth of
    // the untouched low band.
    EXPECT_NEAR(average(130, 200) / average(10, 40), 0.1, 0.03);

    // Unlinking clears both directions: the equalizer forgets the spectrum, and the spectrum's
    // data callback is emptied.
    spectrum.LinkEqualizer(nullptr);
    EXPECT_EQ(eq.GetSpectrum(), nullptr);
    EXPECT_FALSE(spectrum.OnNeedData);
}

TEST(SpectrumEqualizer, EitherSideMayGoFirst) {
    {
        TMMEqualizer eq;
        {
            TMMSpectrum spectrum;
            spectrum.LinkEqualizer(&eq);
        }
        EXPECT_EQ(eq.GetSpectrum(), nullptr);
    }
    TMMSpectrum spectrum;
    {
        TMMEqualizer eq;
        spectrum.LinkEqualizer(&eq);
    }
    EXPECT_FALSE(spectrum.OnNeedData);
    spectrum.ResetDisplay(); // nothing left to call
}

} // namespace

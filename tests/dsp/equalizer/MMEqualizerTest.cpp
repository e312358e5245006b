/*
 * Tests TMMEqualizer: how it clamps its settings and checks formats, and the per-bin gains its
 * block filter builds from the band list. They also cover audio pushed through BufferReady, calls
 * from a second thread, and reading and writing the band list as a byte stream. Finally they check
 * Assign, the response fed to a display, and rendered mode against the block filter. Audio tests
 * follow one order: set the FFT length, format and buffer size, then call Opened and Started
 * before any buffer is passed in.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/equalizer/MMEqualizer.h"
#include "stream/MMErrors.h"
#include "stream/MainThreadDispatcher.h"

namespace {

// This 16-bit stereo 44.1 kHz format is shared by the fixture and most tests.
const WAVEFORMATEX stereo = PcmBuildFormat(16, 2, 44100);

float dB(float linear) {
    return 20.0f * std::log10(linear);
}
// Gains hold the block filter's 6 dB headroom offset; report the band's own gain.
float binGain(const TMMEqualizer& eq, int bin) {
    return dB(eq.StreamFilter()->Gains[bin]) - 6.0f;
}

// An ASSERT in SetUp stops the test if the equalizer is not Prepared after Opened.
struct Prepared : ::testing::Test {
    TMMEqualizer eq;
    void SetUp() override {
        eq.SetFFTLength(2048);
        eq.SetPWaveFormat(&stereo);
        eq.SetBufferSize(4096);
        eq.Opened();
        ASSERT_TRUE(eq.Prepared());
    }
};

// Lengths are rounded down to a power of two within 8..4096. For example, 3000 becomes 2048, 1000
// becomes 512, and both 5 and -1 become 8.
TEST(Equalizer, FFTLengthIsClampedToAPowerOfTwo) {
    struct Case {
        int32_t in, out;
    } cases[] = {{3000, 2048}, {5, 8}, {100000, 4096}, {256, 256}, {1000, 512}, {-1, 8}};
    for (const auto& c : cases) {
        TMMEqualizer eq;
        eq.SetFFTLength(c.in);
        EXPECT_EQ(eq.GetFFTLength(), c.out) << c.in;
    }
}

// 8-bit samples, four channels and a changed format tag each throw EMMEqualizerError. A null
// format is accepted, and a valid one sets the sample rate.
TEST(Equalizer, RefusesFormatsItCannotEqualize) {
    auto eight = PcmBuildFormat(8, 2, 44100);
    auto quad = PcmBuildFormat(16, 4, 44100);
    auto adpcm = stereo;
    adpcm.wFormatTag = 2;
    for (auto* f : {&eight, &quad, &adpcm}) {
        TMMEqualizer eq;
        try {
            eq.SetPWaveFormat(f);
            ADD_FAILURE();
        } catch (const EMMEqualizerError& e) {
            EXPECT_STREQ(e.what(), "Invalid WaveFormat");
        }
    }
    TMMEqualizer eq;
    EXPECT_NO_THROW(eq.SetPWaveFormat(nullptr));
    eq.SetPWaveFormat(&stereo);
    EXPECT_EQ(eq.GetSampleRate(), 44100);
}

// An FFT length of 2048 gives a block filter of 1024.
TEST_F(Prepared, BlockFilterWorksWithAtMost1024) {
    EXPECT_EQ(eq.StreamFilter()->BlockLength, 1024);
}

TEST_F(Prepared, LaterBandsOverwriteEarlierOnes) {
    // Bin width 44100/1024 = 43 Hz: 100-200 Hz is bins 2..4, 150-300 Hz bins 3..6.
    eq.Filters().Add(new TMMEQFilter(100, 200, 6));
    // The second band overrides bins 3 and 4 where the two bands overlap. Bin 2 keeps +6 dB, and
    // bin 20 (about 861 Hz) lies in neither band.
    eq.Filters().Add(new TMMEQFilter(150, 300, -6));
    EXPECT_NEAR(binGain(eq, 2), 6, 0.01);
    for (int bin = 3; bin <= 6; ++bin)
        EXPECT_NEAR(binGain(eq, bin), -6, 0.01) << bin;
    EXPECT_NEAR(binGain(eq, 20), 0, 0.01);
}

// Disabling a band sets its bins to 0 dB rather than restoring what earlier bands gave them. Only
// RebuildResponse recomputes from every enabled band, which gives bin 3 back the first band's +6
// dB.
TEST_F(Prepared, DisablingABandFlattensItUntilTheNextRebuild) {
    eq.Filters().Add(new TMMEQFilter(100, 300, 6));
    eq.Filters().Add(new TMMEQFilter(150, 200, -6));
    eq.Filters()[1]->SetEnabled(false);
    EXPECT_NEAR(binGain(eq, 3), 0, 0.01); // not the earlier band's +6 dB
    eq.RebuildResponse();
    EXPECT_NEAR(binGain(eq, 3), 6, 0.01);
}

// Here SetValue with index 2 sets the band's gain. Bin 30 (about 1292 Hz) is inside 1000..2000 Hz
// and follows it. OnChange fires once per real change, and writing the same value again does not
// fire it.
TEST_F(Prepared, SliderGainChangesApplyOneBand) {
    eq.Filters().Add(new TMMEQFilter(1000, 2000, 0));
    int changes = 0;
    eq.OnChange = [&](TMMEqualizer*) { ++changes; };
    eq.Filters()[0]->SetValue(2, -12);
    EXPECT_NEAR(binGain(eq, 30), -12, 0.01);
    EXPECT_EQ(changes, 1);
    eq.Filters()[0]->SetValue(2, -12); // unchanged: no notification
    EXPECT_EQ(changes, 1);
}

// Left and right carry the same 44.1 kHz sine, truncated to int16_t.
std::vector<int16_t> tone(double hz, int frames, double amplitude = 8000) {
    std::vector<int16_t> s(2 * frames);
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / 44100.0));
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    return s;
}

// Averaging starts at fromFrame, so the filter's start-up and latency are left out of the level.
double rms(const std::vector<int16_t>& s, int channel, int fromFrame) {
    double sum = 0;
    int n = 0;
    for (size_t i = 2 * fromFrame + channel; i < s.size(); i += 2, ++n)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / n);
}

// The samples are taken by value and changed in place in 4096-byte buffers (1024 stereo frames),
// with a shorter last buffer. The processed copy is returned.
std::vector<int16_t> pushThrough(TMMEqualizer& eq, std::vector<int16_t> samples) {
    const uint32_t chunk = 4096;
    for (size_t at = 0; at < samples.size() * 2; at += chunk) {
        TMMAudioBuffer b{};
        b.lpData = reinterpret_cast<uint8_t*>(samples.data()) + at;
        b.dwBufferLength = b.dwBytesRecorded =
            static_cast<uint32_t>(std::min<size_t>(chunk, samples.size() * 2 - at));
        eq.BufferReady(&b);
    }
    return samples;
}

// A 1000 Hz tone inside an 800..1300 Hz band at -12 dB must come out 12 dB lower, within 1 dB.
// Reset clears the filter state, and a 5000 Hz tone outside the band must then stay within 0.5 dB.
TEST_F(Prepared, CutsAToneInItsBandAndLeavesOthers) {
    eq.Filters().Add(new TMMEQFilter(800, 1300, -12));
    eq.Started();
    const auto in = tone(1000, 44100);
    const auto out = pushThrough(eq, in);
    EXPECT_NEAR(dB(float(rms(out, 0, 4096) / rms(in, 0, 4096))), -12, 1.0);

    eq.Reset();
    const auto other = tone(5000, 44100);
    const auto kept = pushThrough(eq, other);
    EXPECT_NEAR(dB(float(rms(kept, 0, 4096) / rms(other, 0, 4096))), 0, 0.5);
}

// With chRight, every left sample must come out bit-identical, while the right channel loses more
// than half its RMS.
TEST_F(Prepared, RightChannelOnlyLeavesLeftExactly) {
    eq.Filters().Add(new TMMEQFilter(800, 1300, -12));
    eq.Channel = chRight;
    eq.Started();
    const auto in = tone(1000, 20000);
    const auto out = pushThrough(eq, in);
    for (size_t i = 0; i < in.size(); i += 2)
        ASSERT_EQ(out[i], in[i]) << i;
    EXPECT_LT(rms(out, 1, 4096), rms(in, 1, 4096) / 2);
}

// A disabled equalizer must return the input exactly, with no latency shift.
TEST_F(Prepared, DisabledPassesUnchangedWithoutDelay) {
    eq.Filters().Add(new TMMEQFilter(800, 1300, -12));
    eq.Started();
    eq.SetEnabled(false);
    const auto in = tone(1000, 5000);
    EXPECT_EQ(pushThrough(eq, in), in);
}

// A +12 dB band over the whole range pushes a 30000-amplitude tone past full scale. The overflow
// handler must not run on the audio thread. It runs only when the main thread calls
// ProcessPending, and just once for however many buffers overflowed.
TEST_F(Prepared, OverflowFromAnAudioThreadIsPostedToTheMainThread) {
    eq.Filters().Add(new TMMEQFilter(20, 20000, 12));
    eq.Started();
    std::vector<std::thread::id> seen;
    eq.OnPcmOverflow = [&](TMMEqualizer*) { seen.push_back(std::this_thread::get_id()); };
    std::thread audio([&] { pushThrough(eq, tone(1000, 20000, 30000)); });
    audio.join();
    EXPECT_TRUE(seen.empty()); // not run on the audio thread, not yet on the main thread
    MainThreadDispatcher::Instance().ProcessPending();
    ASSERT_EQ(seen.size(), 1u); // coalesced
    EXPECT_EQ(seen[0], std::this_thread::get_id());
}

// ReadData must take the description, FFT length and single band from the stored bytes. WriteData
// must then reproduce the same 48 bytes.
TEST(EqualizerStream, ReadsAndWritesTheStoredExample) {
    const std::vector<uint8_t> example = {
        0x45, 0x51, 0x55, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 'U',  'n',  't',  'i',  't',  'l',  'e',
        'd',  0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x0B, 'T',  'M',  'M',  'E',  'Q',  'F',  'i',  'l',
        't',  'e',  'r',  0x01, 0x00, 0x00, 0xA0, 0x41, 0x00, 0x00, 0xC8, 0x41, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(example.size(), 48u);
    TMMEqualizer eq;
    eq.Description = "Other";
    eq.Filters().ReadData(example);
    ASSERT_EQ(eq.Filters().Count(), 1);
    EXPECT_EQ(eq.Description, "Untitled");
    EXPECT_EQ(eq.GetFFTLength(), 2048);
    EXPECT_TRUE(eq.Filters()[0]->Enabled);
    EXPECT_EQ(eq.Filters()[0]->F1, 20.0f);
    EXPECT_EQ(eq.Filters()[0]->F2, 25.0f);
    EXPECT_EQ(eq.Filters()[0]->Gain, 0.0f);
    EXPECT_EQ(eq.Filters().WriteData(), example);
}

// Each damaged stream must throw EStreamError with its message. The list must still hold its one
// band with gain 3, the update count must be back at 0, and loading must no longer be suppressed,
// so a failed read leaves no trace.
TEST(EqualizerStream, DamagedStreamsLeaveTheListAsItWas) {
    TMMEqualizer source;
    source.Filters().Add(new TMMEQFilter(100, 200, 3));
    source.Filters().Add(new TMMEQFilter(200, 400, -3));
    const auto good = source.Filters().WriteData();

    auto badMagic = good;
    badMagic[0] = 'X';
    auto truncated = good;
    truncated.resize(good.size() - 3);
    auto hugeDescription = good;
    hugeDescription[5] = 0xFF; // length 0x000000FF past the end
    auto negativeCount = good; // "Untitled" puts the count at offset 15 + 8
    negativeCount[23] = negativeCount[24] = 0xFF;
    auto unknownClass = good;
    unknownClass[15 + 8 + 1] = 'X'; // "XMMEQFilter"

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"bad magic", badMagic, "Invalid Object stream"},
        {"truncated", truncated, "Invalid Object stream"},
        {"description past the end", hugeDescription, "Invalid Object stream"},
        {"unknown class", unknownClass, "Class <XMMEQFilter> not registered"},
        {"negative count", negativeCount, "Invalid Object stream"},
        {"empty", {}, "Invalid Object stream"},
    };
    for (const auto& c : cases) {
        TMMEqualizer eq;
        eq.Filters().Add(new TMMEQFilter(1, 2, 3));
        try {
            eq.Filters().ReadData(c.bytes);
            ADD_FAILURE() << c.name;
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        ASSERT_EQ(eq.Filters().Count(), 1) << c.name;
        EXPECT_EQ(eq.Filters()[0]->Gain, 3.0f) << c.name;
        EXPECT_EQ(eq.Filters().UpdateCount(), 0) << c.name;
        EXPECT_FALSE(eq.LoadingSuppressed()) << c.name;
    }
}

// An out-of-range index throws EListError, and the index is part of the message.
TEST(EqualizerStream, ListIndexOutOfBounds) {
    TMMEqualizer eq;
    try {
        eq.Filters().Items(3);
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
}

// Assign must make its own band objects, not share a's pointers. It copies the description and FFT
// length, and fires OnChange once for the whole copy rather than once per band.
TEST(EqualizerStream, AssignCopiesTheListAndRebuildsOnce) {
    TMMEqualizer a, b;
    a.Filters().Add(new TMMEQFilter(100, 200, 3));
    a.Filters().Add(new TMMEQFilter(300, 400, 4));
    a.Description = "Mine";
    a.SetFFTLength(1024);
    int changes = 0;
    b.OnChange = [&](TMMEqualizer*) { ++changes; };
    b.Assign(a);
    EXPECT_EQ(b.Filters().Count(), 2);
    EXPECT_NE(b.Filters()[0], a.Filters()[0]);
    EXPECT_EQ(b.Filters()[1]->Gain, 4.0f);
    EXPECT_EQ(b.Description, "Mine");
    EXPECT_EQ(b.GetFFTLength(), 1024);
    EXPECT_EQ(changes, 1);
}

// Records what the equalizer hands its response display. RefreshResponse calls the need-data
// handler at once, so any data the equalizer supplies arrives within the same call.
struct FakeAnalyser : EqualizerResponseDisplay {
    WAVEFORMATEX format{};
    TMMFFTWindow window = fwHamming;
    std::function<void()> needData;
    std::vector<int16_t> analysed;
    void SetResponseFormat(const WAVEFORMATEX* f) override { format = *f; }
    void SetResponseWindow(TMMFFTWindow w) override { window = w; }
    void SetOnNeedData(std::function<void()> h) override { needData = std::move(h); }
    void RefreshResponse() override {
        if (needData) needData();
    }
    int32_t AnalysisBlockBytes() const override { return 1024; }
    void AnalyseResponse(const uint8_t* data, int32_t bytes) override {
        analysed.assign(reinterpret_cast<const int16_t*>(data),
                        reinterpret_cast<const int16_t*>(data + bytes));
    }
};

// SetSpectrum switches the display to a rectangular window and a mono format at the equalizer's
// rate, then feeds it 1024 samples. Adding a band cuts the whole range by 12 dB and replaces the
// analysed data without an explicit refresh, lowering its energy by about 12 dB. Detaching the
// display clears its need-data handler.
TEST(EqualizerDisplay, ShowsTheImpulseResponseOfTheKernelInUse) {
    TMMEqualizer eq;
    eq.SetFFTLength(1024);
    eq.SetSampleRate(44100);
    FakeAnalyser view;
    eq.SetSpectrum(&view);
    EXPECT_EQ(view.window, fwRectangular);
    EXPECT_EQ(view.format.nChannels, 1);
    EXPECT_EQ(view.format.nSamplesPerSec, 44100u);
    ASSERT_EQ(view.analysed.size(), 1024u); // max(1024 bytes, 2 x 1024) bytes of 16-bit samples
    double energyFlat = 0;
    for (auto s : view.analysed)
        energyFlat += double(s) * s;
    EXPECT_GT(energyFlat, 0);

    eq.Filters().Add(new TMMEQFilter(20, 22000, -12)); // the whole band down by 12 dB
    double energyCut = 0;
    for (auto s : view.analysed)
        energyCut += double(s) * s;
    EXPECT_NEAR(10 * std::log10(energyCut / energyFlat), -12, 1.0);

    eq.SetSpectrum(nullptr);
    EXPECT_FALSE(view.needData);
}

} // namespace

namespace {

// Builds 31 third-octave bands upward from 20 Hz. The main thread moves every slider three times
// while an audio thread keeps processing, and the audio thread must get through at least 3 passes
// before stopping. Band 16 spans about 806..1016 Hz, and its last value is (16 + 2) % 25 - 12 = 6
// dB.
TEST_F(Prepared, SliderMovesWhileAnotherThreadEqualizes) {
    double lo = 20;
    for (int band = 0; band < 31; ++band) {
        const double hi = lo * std::pow(2.0, 1.0 / 3.0);
        eq.Filters().Add(new TMMEQFilter(float(lo), float(hi), 0));
        lo = hi;
    }
    eq.Started();
    std::atomic<bool> stop{false};
    std::atomic<int> buffers{0};
    std::thread audio([&] {
        auto samples = tone(1000, 2048, 3000);
        while (!stop) {
            pushThrough(eq, samples);
            ++buffers;
        }
    });
    for (int round = 0; round < 3; ++round)
        for (int band = 0; band < 31; ++band)
            eq.Filters()[band]->SetValue(2, double((band + round) % 25 - 12));
    while (buffers < 3)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_NEAR(binGain(eq, 21), double((16 + 2) % 25 - 12), 0.01); // bin 21 (904 Hz) lies in band 16
}

// Rendered, the block filter's kernel runs by long-block convolution: after the convolver's own
// latency the output is the block filter's within float rounding (a sample truncated one step
// apart at most), clipping included, for every channel selection and inline or on a worker.
TEST(EqualizerRendered, GivesTheBlockFiltersOutputAfterItsLatency) {
    struct Case {
        int channels;
        TMMChannel channel;
        int workers;
    };
    const Case cases[] = {{2, chBoth, 0}, {2, chBoth, 1}, {2, chLeft, 0}, {2, chRight, 1}, {1, chBoth, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, select " + std::to_string(int(c.channel)) +
                     ", " + std::to_string(c.workers) + " workers");
        const WAVEFORMATEX format = PcmBuildFormat(16, static_cast<uint16_t>(c.channels), 44100);
        TMMEqualizer blocks, rendered;
        // The second argument to SetRendered is the number of workers, and the cases use 0 and 1.
        rendered.SetRendered(true, c.workers);
        for (TMMEqualizer* eq : {&blocks, &rendered}) {
            eq->SetFFTLength(2048);
            eq->SetWindow(fwHanning);
            eq->Filters().Add(new TMMEQFilter(40, 160, 12)); // loud enough to clip the noise peaks
            eq->Filters().Add(new TMMEQFilter(800, 1300, -12));
            eq->Filters().Add(new TMMEQFilter(6000, 9000, 7));
            eq->Channel = c.channel;
            eq->SetPWaveFormat(&format);
            eq->SetBufferSize(4096);
            eq->Opened();
            eq->Started();
        }
        // The block filter's latency is 256 frames. The rendered output is compared after shifting
        // it by its extra latency.
        ASSERT_EQ(blocks.LatencyFrames(), 256);
        const int latency = rendered.LatencyFrames() - blocks.LatencyFrames();
        ASSERT_GT(latency, 0);
        // Noise with a low hum, some of it driven past full scale by the +12 dB band.
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0, 3000);
        const int frames = 3 * latency + 5000;
        std::vector<int16_t> in(static_cast<size_t>(frames) * c.channels);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int16_t>(
                std::clamp(noise(rng) + 12000 * std::sin(2 * M_PI * 80 * double(i / c.channels) / 44100),
                           -32768.0, 32767.0));
        const auto push = [](TMMEqualizer& eq, std::vector<int16_t> samples) {
            // Whole blocks of the block filter per call, so it adds no queueing delay.
            const size_t chunk = 1024 * 2 * (samples.size() % 2 == 0 ? 2 : 1);
            // Only whole chunks are pushed, so a trailing part of the input stays unprocessed.
            // This is why usable is rounded down to a multiple of 1024 frames.
            for (size_t at = 0; at + chunk <= samples.size() * 2; at += chunk) {
                TMMAudioBuffer b{};
                b.lpData = reinterpret_cast<uint8_t*>(samples.data()) + at;
                b.dwBufferLength = b.dwBytesRecorded = static_cast<uint32_t>(chunk);
                eq.BufferReady(&b);
            }
            return samples;
        };
        const auto a = push(blocks, in), b = push(rendered, in);
        int worst = 0, clipped = 0;
        size_t differing = 0;
        // The extra latency is subtracted so the shifted index into b stays inside the processed
        // frames.
        const size_t usable = (static_cast<size_t>(frames) / 1024 * 1024 - latency) * c.channels;
        for (size_t i = 0; i < usable; ++i) {
            const int ch = static_cast<int>(i % c.channels);
            // chLeft and chRight select channel int(channel) - 1, and mono is always filtered.
            const bool filtered = c.channels == 1 || c.channel == chBoth || ch == int(c.channel) - 1;
            // An unfiltered channel keeps the caller's samples, undelayed, in both.
            const int16_t got = filtered ? b[i + static_cast<size_t>(latency) * c.channels] : b[i];
            worst = std::max(worst, std::abs(int(got) - int(a[i])));
            differing += got != a[i];
            clipped += std::abs(int(a[i])) >= 32767;
        }
        // Outputs may differ by at most one step, in fewer than 2% of samples. Some samples must
        // actually clip, so the clipping path is compared too.
        EXPECT_LE(worst, 1);
        EXPECT_LT(differing, usable / 50) << "rounded another way?";
        EXPECT_GT(clipped, 0);
    }
}

// A slider moved while a rendered equalizer runs reaches the sound a block later.
TEST(EqualizerRendered, FollowsASliderMovedMidStream) {
    TMMEqualizer eq;
    eq.SetRendered(true);
    eq.SetFFTLength(2048);
    eq.Filters().Add(new TMMEQFilter(800, 1300, 0));
    eq.SetPWaveFormat(&stereo);
    eq.SetBufferSize(4096);
    eq.Opened();
    eq.Started();
    const int latency = eq.LatencyFrames();
    const auto before = pushThrough(eq, tone(1000, 2 * latency));
    eq.Filters()[0]->SetValue(2, -12.0);
    const auto after = pushThrough(eq, tone(1000, 4 * latency));
    // The "before" level is measured from latency + 1024 frames, and the "after" level from 3 *
    // latency. Both skip the transition, and the -12 dB move must show in full.
    EXPECT_NEAR(dB(float(rms(after, 0, 3 * latency) / rms(before, 0, latency + 1024))), -12, 1.0);
}

} // namespace

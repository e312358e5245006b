/*
 * Checks a pitch component that steps through its input with a 16.16 fixed-point step. A step of
 * 65536 passes each frame once, 98304 (1.5) drops every third frame and 32768 (0.5) repeats each
 * one. CountingSource hands out a ramp whose values equal their frame numbers, so each output
 * sample names the input frame it came from. pullAll drives the pitch with repeated BufferLoad
 * calls into one reused scratch block until the pitch reports no more.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dsp/pitch/MMPitch.h"
#include "stream/MMErrors.h"

namespace {

const WAVEFORMATEX mono16 = PcmBuildFormat(16, 1, 44100);

// Hands out frames 0, 1, 2, ... (one 16-bit sample each) until `total` frames are gone.
struct CountingSource : TMMDSPComponent {
    int total;
    int16_t next = 0;
    explicit CountingSource(int frames) : total(frames) {
        OnBufferLoad = [this](TMMDSPComponent*, PWaveHdr h, bool& more) {
            // Takes what is left or what fits at two bytes a frame, whichever is less: with 3000
            // frames and 256-byte blocks, each call gives 128 frames.
            const int n = std::min<int>(total - next, static_cast<int>(h->dwBufferLength / 2));
            auto* s = reinterpret_cast<int16_t*>(h->lpData);
            for (int i = 0; i < n; ++i)
                s[i] = next++;
            h->dwBytesRecorded = static_cast<uint32_t>(2 * n);
            // Goes false on the call that hands out the last frame, not one call later.
            more = next < total;
        };
    }
};

std::vector<int16_t> pullAll(TMMPitch& pitch, uint32_t chunk) {
    std::vector<int16_t> out;
    std::vector<uint8_t> storage(chunk);
    bool more = true;
    // The guard caps the loop at 10000 calls, so a pitch that never clears `more` fails instead of
    // hanging.
    for (int guard = 0; more && guard < 10000; ++guard) {
        TMMAudioBuffer b{};
        b.lpData = storage.data();
        b.dwBufferLength = chunk;
        // Cleared before each call, so only the pitch can keep the loop going.
        more = false;
        pitch.BufferLoad(&b, more);
        auto* s = reinterpret_cast<int16_t*>(b.lpData);
        out.insert(out.end(), s, s + b.dwBytesRecorded / 2);
    }
    return out;
}

TEST(TMMPitch, PitchIsClampedAndSetsTheStep) {
    TMMPitch p;
    struct Case {
        float in, stored;
        int32_t step;
    } cases[] = {{75, 50, 98304}, {0, 0, 65536}, {-50, -50, 32768}, {-80, -50, 32768}, {25, 25, 81920}};
    for (const auto& c : cases) {
        p.SetPitch(c.in);
        EXPECT_EQ(p.GetPitch(), c.stored) << c.in;
        EXPECT_EQ(p.Step(), c.step) << c.in;
    }
}

TEST(TMMPitch, FiftyPercentTurnsThreeFramesIntoTwo) {
    CountingSource source(3000);
    TMMPitch pitch;
    source.SetPWaveFormat(&mono16);
    source.SetOutput(&pitch);
    // This is the only test that sets a buffer size before opening; the others use the default.
    pitch.SetBufferSize(512);
    pitch.Opened();
    pitch.Started();
    pitch.SetPitch(50);
    const auto out = pullAll(pitch, 256);
    EXPECT_NEAR(double(out.size()), 2000, 4);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1); // phase 1.5: the nearest earlier frame
    // Phases 3.0 and 4.5 land on frames 3 and 4, because the fraction is dropped, not rounded.
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 4);
}

TEST(TMMPitch, MinusFiftyPercentDoublesTheFrames) {
    CountingSource source(1000);
    TMMPitch pitch;
    source.SetPWaveFormat(&mono16);
    source.SetOutput(&pitch);
    pitch.Opened();
    pitch.Started();
    pitch.SetPitch(-50);
    const auto out = pullAll(pitch, 300);
    EXPECT_NEAR(double(out.size()), 2000, 4);
    // Phases 0, 0.5 and 1.0 give frames 0, 0 and 1.
    EXPECT_EQ(out[2], 1);
}

TEST(TMMPitch, ZeroPercentPassesThroughUnchanged) {
    CountingSource source(1000);
    TMMPitch pitch;
    source.SetPWaveFormat(&mono16);
    source.SetOutput(&pitch);
    pitch.Opened();
    pitch.Started();
    const auto out = pullAll(pitch, 200);
    // With the step at exactly 65536, every frame comes out once and in order.
    ASSERT_EQ(out.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(out[i], i);
}

TEST(TMMPitch, RefusesFormatsOutsideThePcmRule) {
    TMMPitch p;
    auto adpcm = mono16;
    adpcm.wFormatTag = 2;
    const auto quad = PcmBuildFormat(16, 4, 44100);
    // Tag 2 is not PCM, and four channels are refused as well; a null format is accepted.
    EXPECT_THROW(p.SetPWaveFormat(&adpcm), EMMPitchError);
    EXPECT_THROW(p.SetPWaveFormat(&quad), EMMPitchError);
    EXPECT_NO_THROW(p.SetPWaveFormat(nullptr));
}

} // namespace

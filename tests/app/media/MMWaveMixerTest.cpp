// The wave mixer pulled directly, as an output device would: port start times, gains, overflow,
// port ends, the end time and ports that need a format conversion.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/media/MMWaveMixer.h"

namespace {

// Delivers `frames` frames in which every sample has the value `value` (16-bit) or `value8`
// (8-bit, as stored), in whatever PCM format it is given.
class ConstantSource : public TMMDSPComponent {
public:
    // The source records how often it is opened and closed, so tests can check the mixer's port
    // handling.
    ConstantSource(const WAVEFORMATEX& format, int64_t frames, int16_t value)
        : frames_(frames), value_(value) {
        SetPWaveFormat(&format);
    }
    int opens = 0, closes = 0;
    void Opened() override {
        ++opens;
        TMMDSPComponent::Opened();
    }
    void Closed() override {
        ++closes;
        TMMDSPComponent::Closed();
    }
    // Fills as many whole frames as fit, up to the frames left; for example, a 16384-byte stereo
    // 16-bit buffer takes 4096 frames. An 8-bit format stores the value's low byte, so 192 stays
    // 192. MoreBuffers turns false with the last frame, and the byte count is returned.
    int BufferLoad(PWaveHdr buffer, bool& MoreBuffers) override {
        const WAVEFORMATEX* f = PWaveFormat();
        const int64_t n = std::min<int64_t>(buffer->dwBufferLength / f->nBlockAlign, frames_ - position_);
        const int64_t samples = n * f->nChannels;
        for (int64_t i = 0; i < samples; ++i) {
            if (f->wBitsPerSample == 8)
                buffer->lpData[i] = static_cast<uint8_t>(value_);
            else
                std::memcpy(buffer->lpData + 2 * i, &value_, 2);
        }
        position_ += n;
        buffer->dwBytesRecorded = static_cast<uint32_t>(n * f->nBlockAlign);
        MoreBuffers = position_ < frames_;
        return static_cast<int>(buffer->dwBytesRecorded);
    }

private:
    int64_t frames_;
    int16_t value_;
    int64_t position_ = 0;
};

// Its 4-byte frames are what pull assumes when it converts between frames, bytes and out.size()/2.
const WAVEFORMATEX Stereo16 = PcmBuildFormat(16, 2, 44100);

// Pulls from the mixer in 16384-byte buffers until it has given `frames` frames or reports the
// end; returns the samples (interleaved left, right).
std::vector<int16_t> pull(TMMWaveMixer& mixer, int64_t frames, bool* more = nullptr) {
    std::vector<int16_t> out;
    std::vector<uint8_t> data(16384);
    bool moreBuffers = true;
    // Each request asks for at most the frames still wanted, so the mixer is never pulled past
    // `frames`. A buffer with no bytes ends the loop so it cannot spin. `more` gives the last
    // MoreBuffers.
    while (static_cast<int64_t>(out.size() / 2) < frames && moreBuffers) {
        TMMAudioBuffer buffer{};
        buffer.lpData = data.data();
        buffer.dwBufferLength = static_cast<uint32_t>(
            std::min<int64_t>(16384, (frames - static_cast<int64_t>(out.size() / 2)) * 4));
        mixer.BufferLoad(&buffer, moreBuffers);
        const auto* s = reinterpret_cast<const int16_t*>(data.data());
        out.insert(out.end(), s, s + buffer.dwBytesRecorded / 2);
        if (buffer.dwBytesRecorded == 0) break;
    }
    if (more) *more = moreBuffers;
    return out;
}

// Opened and then Started, as an output device would call them before pulling.
void start(TMMWaveMixer& mixer) {
    mixer.Opened();
    mixer.Started();
}

TEST(MMWaveMixer, PortIsSilentBeforeItsStartTime) {
    TMMWaveMixer mixer;
    ConstantSource first(Stereo16, 44100 * 4, 1000), second(Stereo16, 44100 * 4, 2000);
    mixer.SetPort(0, &first);
    mixer.SetPort(1, &second);
    // 2000 ms is frame 88200. Frame 88199 is the last with port 0 alone (1000), and from 88200 on
    // both sum to 3000 on both channels.
    mixer.SetPortStart(1, 2000);
    EXPECT_EQ(mixer.GetPortStart(1), 2000);
    start(mixer);
    const auto out = pull(mixer, 44100 * 3);
    ASSERT_EQ(out.size(), 44100u * 3 * 2);
    for (size_t frame : {size_t{0}, size_t{44100}, size_t{88199}})
        EXPECT_EQ(out[2 * frame], 1000) << frame;
    for (size_t frame : {size_t{88200}, size_t{100000}, size_t{132299}}) {
        EXPECT_EQ(out[2 * frame], 3000) << frame;
        EXPECT_EQ(out[2 * frame + 1], 3000) << frame;
    }
    EXPECT_EQ(second.opens, 1);
}

TEST(MMWaveMixer, FinishedPortClosesWhileTheMixGoesOn) {
    std::vector<int> opened, closed; // outlives the sources, whose end may still close a port
    TMMWaveMixer mixer;
    ConstantSource shortOne(Stereo16, 10000, 500), longOne(Stereo16, 44100, 100);
    mixer.SetPort(0, &shortOne);
    mixer.SetPort(2, &longOne);
    mixer.OnOpenPort = [&](TMMComponent*, int index) { opened.push_back(index); };
    mixer.OnClosePort = [&](TMMComponent*, int index) { closed.push_back(index); };
    start(mixer);
    bool more = false;
    const auto out = pull(mixer, 60000, &more);
    // Frame 9999 is the short source's last frame, where 500 + 100 = 600. From frame 10000 only
    // port 2 is heard. Pulling 60000 frames also passes the long source's end at 44100, so both
    // ports close in order.
    EXPECT_EQ(out[2 * 9999], 600);
    EXPECT_EQ(out[2 * 10000], 100);
    EXPECT_EQ(opened, (std::vector<int>{0, 2}));
    EXPECT_EQ(closed, (std::vector<int>{0, 2}));
    EXPECT_TRUE(mixer.PortDone(0));
    EXPECT_EQ(shortOne.closes, 1);
    // With every port done and no end, the mixer keeps delivering silence.
    EXPECT_TRUE(more);
    EXPECT_EQ(out.back(), 0);
    const auto later = pull(mixer, 1000, &more);
    EXPECT_TRUE(more);
    EXPECT_TRUE(std::all_of(later.begin(), later.end(), [](int16_t s) { return s == 0; }));
}

TEST(MMWaveMixer, GainsFromVolumeAndPanning) {
    struct Case {
        int32_t volume, panning, left, right;
    };
    // Cases are volume, panning, expected left gain and right gain, where 16384 is unity. A
    // negative panning lowers the right gain and a positive one the left. For example, volume 8192
    // with panning -4096 gives right 8192·(16384-4096)/16384 = 6144. Panning clamps at ±16384, a
    // negative volume gives 0, and 32768 doubles.
    const Case cases[] = {
        {16384, 0, 16384, 16384},
        {16384, -16384, 16384, 0},
        {16384, 16384, 0, 16384},
        {16384, 8192, 8192, 16384},
        {8192, -4096, 8192, 6144},
        {16384, -40000, 16384, 0},
        {-5, 0, 0, 0},
        {32768, 0, 32768, 32768},
    };
    for (const Case& c : cases) {
        TMMWaveMixer mixer;
        mixer.SetVolume(c.volume);
        mixer.SetPanning(c.panning);
        EXPECT_EQ(mixer.LeftGain(), c.left) << c.volume << " " << c.panning;
        EXPECT_EQ(mixer.RightGain(), c.right) << c.volume << " " << c.panning;
        ConstantSource source(Stereo16, 1000, 8000);
        mixer.SetPort(0, &source);
        start(mixer);
        const auto out = pull(mixer, 100);
        // A sample of 8000 is scaled by gain/16384. Doubling gives 16000, so these cases never
        // reach the cap.
        EXPECT_EQ(out[0], std::min(32767, 8000 * c.left / 16384));
        EXPECT_EQ(out[1], std::min(32767, 8000 * c.right / 16384));
    }
}

TEST(MMWaveMixer, SumsSaturateInsteadOfWrapping) {
    for (int16_t value : {int16_t(30000), int16_t(-30000)}) {
        TMMWaveMixer mixer;
        ConstantSource a(Stereo16, 1000, value), b(Stereo16, 1000, value), c(Stereo16, 1000, value),
            d(Stereo16, 1000, value);
        mixer.SetPort(0, &a);
        mixer.SetPort(1, &b);
        mixer.SetPort(2, &c);
        mixer.SetPort(3, &d);
        // Four ports of ±30000 at double volume sum far past 16 bits, so every sample must clamp.
        // TakeClipped reports the clip once and then clears.
        mixer.SetVolume(32768);
        start(mixer);
        const auto out = pull(mixer, 500);
        EXPECT_EQ(out[0], value > 0 ? 32767 : -32768);
        EXPECT_EQ(out[999], value > 0 ? 32767 : -32768);
        EXPECT_TRUE(mixer.TakeClipped());
        EXPECT_FALSE(mixer.TakeClipped());
    }
}

TEST(MMWaveMixer, EndTimeEndsTheMix) {
    TMMWaveMixer mixer;
    ConstantSource source(Stereo16, 44100 * 5, 10);
    mixer.SetPort(0, &source);
    // 1000 ms is 44100 frames, or 88200 samples, after which the mix reports no more buffers even
    // though the source holds 5 s.
    mixer.SetEndTime(1000);
    start(mixer);
    bool more = true;
    const auto out = pull(mixer, 44100 * 3, &more);
    EXPECT_EQ(out.size(), 44100u * 2);
    EXPECT_FALSE(more);
    EXPECT_EQ(mixer.TimelineSamples(), 44100);
}

TEST(MMWaveMixer, ThreeMinuteFilesWithFourSecondCrossFadesRenderTheirSum) {
    // Three 60 s sources overlapping by 4 s, as the mix list plays them: 172 s in all.
    std::vector<int> closed;
    TMMWaveMixer mixer;
    const int64_t minute = 44100 * 60;
    ConstantSource a(Stereo16, minute, 24000), b(Stereo16, minute, 12000), c(Stereo16, minute, -25000);
    mixer.SetPort(0, &a);
    mixer.SetPort(1, &b);
    mixer.SetPort(2, &c);
    // Sources start at 0, 56 and 112 s and each lasts 60 s. In the overlaps, 24000 + 12000
    // saturates to 32767, and 12000 - 25000 gives -13000.
    mixer.SetPortStart(1, 56000);
    mixer.SetPortStart(2, 112000);
    mixer.SetEndTime(172000);
    mixer.OnClosePort = [&](TMMComponent*, int index) { closed.push_back(index); };
    start(mixer);
    bool more = true;
    const auto out = pull(mixer, 44100 * 200, &more);
    ASSERT_EQ(out.size(), 44100u * 172 * 2);
    EXPECT_FALSE(more);
    struct Region {
        double from, to;
        int16_t value;
    };
    const Region regions[] = {
        {0, 56, 24000}, {56, 60, 32767}, {60, 112, 12000}, {112, 116, 12000 - 25000}, {116, 172, -25000}};
    for (const Region& r : regions) {
        const size_t first = static_cast<size_t>(r.from * 44100),
                     last = static_cast<size_t>(r.to * 44100) - 1;
        for (size_t frame : {first, (first + last) / 2, last}) {
            EXPECT_EQ(out[2 * frame], r.value) << "at " << frame / 44100.0 << " s";
            EXPECT_EQ(out[2 * frame + 1], r.value) << "at " << frame / 44100.0 << " s";
        }
    }
    EXPECT_EQ(closed, (std::vector<int>{0, 1, 2}));
}

TEST(MMWaveMixer, ConvertsAPortOfAnotherFormatOrLeavesItSilent) {
    std::vector<int> closed;
    TMMWaveMixer mixer;
    // 8-bit mono at 22050 Hz: 192 is a quarter of full scale above the middle.
    ConstantSource eight(PcmBuildFormat(8, 1, 22050), 22050, 192);
    WAVEFORMATEX unknown = Stereo16;
    unknown.wFormatTag = 0x1234;
    ConstantSource strange(unknown, 22050, 1);
    mixer.SetPort(0, &eight);
    mixer.SetPort(1, &strange);
    mixer.OnClosePort = [&](TMMComponent*, int index) { closed.push_back(index); };
    start(mixer);
    // 192 is 64 above the 8-bit middle of 128; 64·256 = 16384 in 16 bits, on both channels after
    // conversion to 44100 Hz stereo. The tolerance of 300 allows for the conversion. The port with
    // an unknown format tag is marked done without being opened.
    const auto out = pull(mixer, 30000);
    EXPECT_NEAR(out[2 * 20000], 16384, 300);
    EXPECT_NEAR(out[2 * 20000 + 1], 16384, 300);
    EXPECT_TRUE(mixer.PortDone(1));
    EXPECT_EQ(strange.opens, 0);
}

TEST(MMWaveMixer, FormatAndRateRules) {
    TMMWaveMixer mixer;
    // The rate clamps to 8000..100000. A set format gives the mixer its rate, but the mixer stays
    // 16-bit stereo, and 24-bit is rejected with an exception.
    mixer.SetSampleRate(200000);
    EXPECT_EQ(mixer.SampleRate(), 100000);
    mixer.SetSampleRate(10);
    EXPECT_EQ(mixer.SampleRate(), 8000);
    const WAVEFORMATEX mono8 = PcmBuildFormat(8, 1, 22050);
    mixer.SetPWaveFormat(&mono8);
    EXPECT_EQ(mixer.SampleRate(), 22050);
    EXPECT_EQ(mixer.PWaveFormat()->nChannels, 2);
    EXPECT_EQ(mixer.PWaveFormat()->wBitsPerSample, 16);
    WAVEFORMATEX odd = Stereo16;
    odd.wBitsPerSample = 24;
    try {
        mixer.SetPWaveFormat(&odd);
        ADD_FAILURE() << "24-bit accepted";
    } catch (const EMMWaveMixerError& e) {
        EXPECT_STREQ(e.what(), "Invalid WaveFormat");
    }
}

TEST(MMWaveMixer, PortLinksFollowTheChainRules) {
    TMMWaveMixer mixer;
    ConstantSource a(Stereo16, 10, 1), head(Stereo16, 10, 1);
    ConstantSource middle(Stereo16, 10, 1);
    middle.SetInput(&head);
    // Port 0 is published as the link "Input1", with the mixer as the source's output. A source
    // already on a port cannot take a second one, while a source that has its own input can.
    mixer.SetPort(0, &a);
    EXPECT_EQ(mixer.PublishedLink("Input1"), &a);
    EXPECT_EQ(a.Output(), &mixer);
    EXPECT_EQ(a.OutputLinkName(), "Input1");
    mixer.SetPort(1, &a); // already on a port
    EXPECT_EQ(mixer.Port(1), nullptr);
    mixer.SetPort(1, &middle);
    EXPECT_EQ(mixer.Port(1), &middle);
    // head feeds middle, which feeds port 1, so making head the mixer's output would close a loop,
    // and the output stays null.
    mixer.SetOutput(&head); // upstream of a port
    EXPECT_EQ(mixer.Output(), nullptr);
    // Linking a port's source elsewhere empties the port.
    ConstantSource other(Stereo16, 10, 1);
    // Relinking the source's output to another component empties port 0 and also clears its loop
    // flag and start time.
    other.SetInput(&a);
    EXPECT_EQ(mixer.Port(0), nullptr);
    EXPECT_EQ(mixer.Loop(0), false);
    EXPECT_EQ(mixer.GetPortStart(0), 0);
    {
        ConstantSource shortLived(Stereo16, 10, 1);
        mixer.SetPort(2, &shortLived);
    }
    EXPECT_EQ(mixer.Port(2), nullptr);
}

} // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <utility>

#include "app/jobs/RefreshJob.h"
#include "files/wave/MMWave.h"
#include "support/TempFolder.h"

namespace {

std::vector<int16_t> readSamples(const std::filesystem::path& file) {
    TMMWave wave;
    wave.SetFileName(file.string());
    wave.SetTimeFormat(tfByte);
    wave.OpenFile();
    std::vector<int16_t> samples(static_cast<size_t>(wave.DataSize() / 2));
    wave.SetPosition(0);
    wave.ReadData(reinterpret_cast<uint8_t*>(samples.data()), static_cast<int32_t>(samples.size() * 2));
    return samples;
}

// The level of one frequency in the left channel, in dB, by correlation over the middle second.
double levelDb(const std::vector<int16_t>& samples, double frequency) {
    const size_t frames = samples.size() / 2, from = frames / 2 - 22050, to = frames / 2 + 22050;
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / 44100;
        re += samples[2 * i] * std::cos(phase);
        im += samples[2 * i] * std::sin(phase);
    }
    return 20 * std::log10(std::hypot(re, im) / double(to - from));
}

std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RefreshJob : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TONALIS_CONFIG_DIR", (folder / "config").c_str(), 1);
        ::setenv("TONALIS_HOME", (folder / "home").c_str(), 1);
        // Tones at band centres of the start-up layout: 2000 Hz (band 21), 5023 Hz (band 25) and
        // 7962 Hz (band 27). Bands far below are narrower than the resolution of the equalizer's
        // 1024-point kernel, which smooths their peaks by design.
        ASSERT_EQ(std::system(("sox -q -n -r 44100 -b 16 -c 2 '" + source.string() +
                               "' synth 4 sine 2000 synth 4 sine mix 5023 synth 4 sine mix 7962 gain -12")
                                  .c_str()),
                  0);
    }
    void TearDown() override {
        ::unsetenv("TONALIS_CONFIG_DIR");
        ::unsetenv("TONALIS_HOME");
    }
    TempFolder folder;
    std::filesystem::path source = folder / "song.wav";
};

TEST_F(RefreshJob, BandGainsShapeTheOutput) {
    RefreshOptions options;
    options.Source = source;
    options.Mp3 = false;
    options.UsePlugin = false;
    options.Gains[24] = 6;
    options.Gains[26] = -6;
    const RefreshResult result = RefreshFile(options);
    EXPECT_EQ(result.Written, folder / "song_EQ.Wav");
    const auto in = readSamples(source);
    const auto out = readSamples(result.Written);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(levelDb(out, 2000) - levelDb(in, 2000), 0.0, 1.0);
    EXPECT_NEAR(levelDb(out, 5023) - levelDb(in, 5023), 6.0, 1.0);
    EXPECT_NEAR(levelDb(out, 7962) - levelDb(in, 7962), -6.0, 1.0);
}

// The accurate equalizer puts each band centre at its slider's gain and leaves the others alone.
TEST_F(RefreshJob, AccurateModeFollowsTheSliders) {
    RefreshOptions options;
    options.Source = source;
    options.Mp3 = false;
    options.UsePlugin = false;
    options.Accurate = true;
    options.Gains[24] = 6;
    options.Gains[26] = -6;
    const RefreshResult result = RefreshFile(options);
    const auto in = readSamples(source);
    const auto out = readSamples(result.Written);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(levelDb(out, 2000) - levelDb(in, 2000), 0.0, 0.2);
    EXPECT_NEAR(levelDb(out, 5023) - levelDb(in, 5023), 6.0, 0.2);
    EXPECT_NEAR(levelDb(out, 7962) - levelDb(in, 7962), -6.0, 0.2);
}

// The encoder on its own thread writes exactly the bytes it writes inline, correction moving the
// sliders included, in both equalizer modes; with fixed sliders the file is read and the rendered
// response's blocks are transformed on threads of their own as well, and that too changes no byte.
TEST_F(RefreshJob, EncoderThreadWritesTheSameBytes) {
    for (const auto& [accurate, autoCorrect] :
         {std::pair{false, true}, {true, true}, {false, false}, {true, false}}) {
        RefreshOptions options;
        options.Source = source;
        options.AutoCorrect = autoCorrect;
        options.Accurate = accurate;
        options.PluginLibrary = DSP_ENH_PATH;
        options.EncoderThread = false;
        options.Destination = folder / "inline.Mp3";
        options.Overwrite = true;
        const RefreshResult inline_ = RefreshFile(options);
        options.EncoderThread = true;
        options.Destination = folder / "threaded.Mp3";
        const RefreshResult threaded = RefreshFile(options);
        EXPECT_EQ(
            std::system(
                ("cmp -s '" + inline_.Written.string() + "' '" + threaded.Written.string() + "'").c_str()),
            0)
            << (accurate ? "accurate" : "band") << (autoCorrect ? ", correcting" : ", fixed");
        EXPECT_EQ(inline_.FinalGains, threaded.FinalGains);
    }
}

TEST_F(RefreshJob, SameInputGivesTheSameFileEveryTime) {
    RefreshOptions options;
    options.Source = source;
    options.AutoCorrect = true;
    options.PluginLibrary = DSP_ENH_PATH;
    options.Destination = folder / "first.Mp3";
    const RefreshResult first = RefreshFile(options);
    EXPECT_TRUE(first.PluginUsed);
    options.Destination = folder / "second.Mp3";
    const RefreshResult second = RefreshFile(options);
    EXPECT_EQ(bytesOf(first.Written), bytesOf(second.Written));
    EXPECT_EQ(first.FinalGains, second.FinalGains);
    EXPECT_NE(first.FinalGains, FaderPositions{}) << "the correction moved some bands";
    EXPECT_EQ(bytesOf(first.Written).substr(0, 4), "RIFF");
}

TEST_F(RefreshJob, NeverWritesOverTheSourceOrAnExistingFile) {
    WriteText(folder / "song_EQ.Mp3", "mine");
    RefreshOptions options;
    options.Source = source;
    options.UsePlugin = false;
    const auto errorOf = [&](const RefreshOptions& o) -> std::string {
        try {
            RefreshFile(o);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(errorOf(options), "The destination exists");
    EXPECT_EQ(bytesOf(folder / "song_EQ.Mp3"), "mine");
    options.Destination = folder.Path() / "." / "song.wav";
    options.Overwrite = true;
    EXPECT_EQ(errorOf(options), "The destination is the source file");
    options.Destination.clear();
    options.Source = folder / "missing.wav";
    EXPECT_EQ(errorOf(options), "No such file");

    options.Source = source;
    options.Overwrite = false;
    options.Destination = folder / "cancelled.Wav";
    options.Mp3 = false;
    options.Progress = [](int64_t, int64_t) { return false; };
    EXPECT_EQ(errorOf(options), "Cancelled");
    EXPECT_FALSE(std::filesystem::exists(folder / "cancelled.Wav"));
}

// Every sample of the source comes out, lined up with it, whatever the last buffer holds: less
// than a filter block, exactly one, several pieces and a part one, more than one pulled buffer.
// Flat bands leave the signal as it was (within the kernel's window), so the output must match
// the source sample by sample, also at its first and last frames.
TEST_F(RefreshJob, KeepsEverySampleInPlaceForEveryKindOfLastBuffer) {
    struct Case {
        int frames;
        bool plugin;
        bool accurate = false;
    };
    const Case cases[] = {
        {500, false}, {1024, false},    {8192, false}, {8192 * 3 + 700, false}, {270000, false},
        {500, true},  {8192 + 1, true}, {44100, true}, {700, false, true},      {8192 * 3 + 700, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + (c.plugin ? " frames with the plug-in" : " frames") +
                     (c.accurate ? ", accurate" : ""));
        const auto tone = folder / ("tone" + std::to_string(c.frames) + ".wav");
        ASSERT_EQ(std::system(("sox -q -n -r 44100 -b 16 -c 2 '" + tone.string() + "' synth " +
                               std::to_string(c.frames) + "s sine 1000 gain -6")
                                  .c_str()),
                  0);
        RefreshOptions options;
        options.Source = tone;
        options.Mp3 = false;
        options.UsePlugin = c.plugin;
        options.Accurate = c.accurate;
        if (c.plugin) options.PluginLibrary = DSP_ENH_PATH;
        options.Destination = folder / ("out" + std::to_string(c.frames) + (c.plugin ? "p" : "") +
                                        (c.accurate ? "a" : "") + ".Wav");
        const RefreshResult result = RefreshFile(options);
        const auto in = readSamples(tone);
        const auto out = readSamples(result.Written);
        ASSERT_EQ(out.size(), in.size());
        if (c.plugin) {
            // The enhancer shapes the sound; lined up, the output still follows the source.
            double dot = 0, inEnergy = 0, outEnergy = 0;
            for (size_t i = 0; i < in.size(); ++i) {
                dot += double(in[i]) * out[i];
                inEnergy += double(in[i]) * in[i];
                outEnergy += double(out[i]) * out[i];
            }
            EXPECT_GT(dot / std::sqrt(inEnergy * outEnergy), 0.9);
            continue;
        }
        int worst = 0;
        for (size_t i = 0; i < in.size(); ++i)
            worst = std::max(worst, std::abs(int(out[i]) - int(in[i])));
        EXPECT_LT(worst, 100) << "of a peak of 16400";
        EXPECT_NE(out.back(), 0);
    }
}

// Every file convert decodes is refreshed: 8-bit, 24-bit and float sources as well as 16-bit. A
// 24-bit source comes out as its 16-bit version would, within the dither's noise; formats the
// equalizer cannot carry are refused by name and limit.
TEST_F(RefreshJob, RefreshesEveryWidthAndRefusesWhatTheEqualizerCannotCarry) {
    const auto make = [&](const std::string& name, const std::string& options) {
        const auto path = folder / name;
        EXPECT_EQ(std::system(("sox -q -n -r 44100 -c 2 " + options + " '" + path.string() +
                               "' synth 0.5 sine 1000 sine 1500 gain -6.02")
                                  .c_str()),
                  0);
        return path;
    };
    const auto refresh = [&](const std::filesystem::path& file) {
        RefreshOptions options;
        options.Source = file;
        options.Mp3 = false;
        options.UsePlugin = false;
        return RefreshFile(options);
    };
    const auto wide = make("wide.wav", "-b 24");
    const auto narrow = folder / "narrow.wav";
    ASSERT_EQ(std::system(("sox -q -D '" + wide.string() + "' -b 16 '" + narrow.string() + "'").c_str()), 0);
    const RefreshResult fromWide = refresh(wide);
    EXPECT_EQ(fromWide.DitheredFrom, 24);
    const RefreshResult fromNarrow = refresh(narrow);
    EXPECT_EQ(fromNarrow.DitheredFrom, 0);
    const auto a = readSamples(fromWide.Written), b = readSamples(fromNarrow.Written);
    ASSERT_EQ(a.size(), b.size());
    double power = 0;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = a[i] - b[i];
        power += double(d) * d;
        worst = std::max(worst, std::abs(d));
    }
    EXPECT_LE(worst, 3);
    EXPECT_LT(std::sqrt(power / double(a.size())), 1.2) << "TPDF noise of one step is 0.7 steps RMS";
    EXPECT_GT(power, 0) << "the dither is there";

    const char* const others[] = {"-b 8", "-e floating-point -b 32", "-b 32"};
    for (size_t i = 0; i < std::size(others); ++i) {
        SCOPED_TRACE(others[i]);
        const auto source = make("other" + std::to_string(i) + ".wav", others[i]);
        EXPECT_EQ(readSamples(refresh(source).Written).size(), b.size());
    }

    const auto errorOf = [&](const std::filesystem::path& file) -> std::string {
        try {
            refresh(file);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    const auto quad = folder / "quad.wav", low = folder / "low.wav";
    ASSERT_EQ(
        std::system(("sox -q -n -r 8000 -c 3 -b 24 '" + quad.string() + "' synth 0.1 sine 440").c_str()), 0);
    ASSERT_EQ(std::system(("sox -q -n -r 2000 -c 1 -b 16 '" + low.string() + "' synth 0.1 sine 440").c_str()),
              0);
    EXPECT_EQ(errorOf(quad), "8.000 kHz, 24 Bit, 3 Channels: the equalizer takes 1 or 2 channels");
    EXPECT_EQ(errorOf(low), "2.000 kHz, 16 Bit, Mono: the equalizer takes rates from 4000 to 100000 Hz");
}

} // namespace

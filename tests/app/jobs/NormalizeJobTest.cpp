/*
 * Exercises NormalizeFile end to end on WAVE files that are written and read back through TMMWave
 * in a temporary folder. A source is scanned for its peak in a first pass. When a gain is found, a
 * scaled copy is written in a second pass to a norm_ file beside the source. The Progress callback
 * sees both passes and can stop the job by returning false. The tests also pin down when nothing
 * is written: full-scale or silent input, an existing or self-pointing destination, and a
 * cancelled second pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/jobs/NormalizeJob.h"
#include "files/wave/MMWave.h"
#include "support/TempFolder.h"

namespace {

// The ASSERTs here return from this helper only, so a failed write still lets the calling test go
// on.
void writeWave(const std::filesystem::path& file, const WAVEFORMATEX& format,
               const std::vector<uint8_t>& data) {
    TMMWave wave;
    wave.CreateFile(file.string(), &format);
    ASSERT_EQ(wave.WriteData(data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    wave.CloseFile();
    ASSERT_TRUE(wave.LastCloseSucceeded());
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function that returns void.
std::vector<uint8_t> readData(const std::filesystem::path& file) {
    TMMWave wave;
    wave.SetFileName(file.string());
    wave.SetTimeFormat(tfByte);
    wave.OpenFile();
    std::vector<uint8_t> data(static_cast<size_t>(wave.DataSize()));
    wave.SetPosition(0);
    EXPECT_EQ(wave.ReadData(data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    return data;
}

// Copies the samples in the host's byte order, which matches the little-endian WAVE data only on a
// little-endian machine.
std::vector<uint8_t> bytes16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// More than one 4096-byte block, with the peak in the second.
std::vector<int16_t> halfScaleRamp() {
    // 6000 samples make 12000 bytes. Each sample is its index modulo 2000 minus 1000, so values
    // run from -1000 to 999, well under the peak placed below at byte offset 10000.
    std::vector<int16_t> samples(6000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>((int(i) % 2000) - 1000);
    samples[5000] = -16384;
    return samples;
}

TEST(NormalizeJob, WritesTheScaledCopyBesideTheSource) {
    TempFolder folder;
    const auto source = folder / "take.wav";
    const auto samples = halfScaleRamp();
    writeWave(source, PcmBuildFormat(16, 2, 44100), bytes16(samples));

    NormalizeOptions options;
    options.Source = source;
    int passes = 0;
    // Records the highest pass number reported and always returns true, so the job runs to the
    // end.
    options.Progress = [&](int pass, int64_t done, int64_t total) {
        passes = std::max(passes, pass);
        EXPECT_LE(done, total);
        return true;
    };
    const NormalizeResult result = NormalizeFile(options);
    // The gain is 32767/16384, so the peak -16384 becomes exactly -32767, and sample 1, which is
    // -999, becomes -1997.94, rounded to -1998.
    EXPECT_EQ(result.Peak.Sample, -16384);
    ASSERT_TRUE(result.Gain);
    EXPECT_EQ(NormalizeGainText(*result.Gain), " 1.9999 db");
    EXPECT_EQ(result.Written, folder / "norm_take.wav");
    // One scanning pass and one writing pass.
    EXPECT_EQ(passes, 2);

    const auto written = readData(result.Written);
    ASSERT_EQ(written.size(), samples.size() * 2);
    std::vector<int16_t> out(samples.size());
    std::memcpy(out.data(), written.data(), written.size());
    EXPECT_EQ(out[5000], -32767);
    EXPECT_EQ(out[1], -1998);
    EXPECT_EQ(readData(source), bytes16(samples)); // the source is untouched
}

// A sample of -32768 already reaches full scale and an all-zero file has no peak, so in both cases
// no gain is found and no norm_ file appears.
TEST(NormalizeJob, FullScaleAndSilentFilesWriteNothing) {
    TempFolder folder;
    for (const auto& samples : {std::vector<int16_t>{0, -32768, 5, 0}, std::vector<int16_t>(64, 0)}) {
        const auto source = folder / "loud.wav";
        writeWave(source, PcmBuildFormat(16, 1, 22050), bytes16(samples));
        NormalizeOptions options;
        options.Source = source;
        const NormalizeResult result = NormalizeFile(options);
        EXPECT_FALSE(result.Gain);
        EXPECT_TRUE(result.Written.empty());
        EXPECT_FALSE(std::filesystem::exists(folder / "norm_loud.wav"));
    }
}

TEST(NormalizeJob, RefusesWhatItMustNotTouch) {
    TempFolder folder;
    const auto source = folder / "a.wav";
    writeWave(source, PcmBuildFormat(8, 1, 8000), {128, 160, 96});
    // A file already at the default destination name, whose content must survive both refused
    // runs.
    WriteText(folder / "norm_a.wav", "keep me");

    struct Case {
        std::filesystem::path destination;
        const char* error;
    } cases[] = {
        {folder / "norm_a.wav", "The destination exists"},
        {folder.Path() / "." / "a.wav", "The destination is the source file"},
    };
    // Overwrite stays unset, so the existing norm_a.wav must be refused. The second path reaches
    // the source through '.'; although that path exists too, the source message is the one
    // expected.
    for (const auto& c : cases) {
        NormalizeOptions options;
        options.Source = source;
        options.Destination = c.destination;
        try {
            NormalizeFile(options);
            ADD_FAILURE() << "no error for " << c.destination;
        } catch (const ENormalizeError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    // Reads back the first 7 bytes to show that neither attempt touched the existing file.
    std::string kept(7, '\0');
    std::ifstream(folder / "norm_a.wav").read(kept.data(), 7);
    EXPECT_EQ(kept, "keep me");
}

// What convert decodes is normalized too: 24-bit PCM is reduced to 16 bits with dither first, and
// the result says so.
TEST(NormalizeJob, WiderSamplesAreDitheredTo16BitsFirst) {
    TempFolder folder;
    // Starts from the 16-bit mono format and patches it to 24 bits: 3 bytes per frame, and 8000 ×
    // 3 = 24000 bytes per second.
    WAVEFORMATEX twentyFour = PcmBuildFormat(16, 1, 8000);
    twentyFour.wBitsPerSample = 24;
    twentyFour.nBlockAlign = 3;
    twentyFour.nAvgBytesPerSec = 24000;
    std::vector<uint8_t> data;
    // Each value is stored as three little-endian bytes. The largest magnitude, 100 × 40000 =
    // 4000000, is a little under half of the 24-bit full scale of 8388608.
    for (int i = 0; i < 5000; ++i) {
        const int32_t v = ((i % 200) - 100) * 40000; // half scale at most, with low bits
        data.insert(data.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
    }
    writeWave(folder / "deep.wav", twentyFour, data);
    NormalizeOptions deep;
    deep.Source = folder / "deep.wav";
    const NormalizeResult result = NormalizeFile(deep);
    EXPECT_EQ(result.DitheredFrom, 24);
    ASSERT_EQ(result.Written, folder / "norm_deep.wav");
    const auto out = readData(result.Written);
    ASSERT_EQ(out.size(), 5000u * 2);
    // Rebuilds each output sample from its two little-endian bytes and keeps the largest
    // magnitude, which after gain and dither must land near the 16-bit top.
    int16_t peak = 0;
    for (size_t i = 0; i < out.size(); i += 2)
        peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(int16_t(out[i] | out[i + 1] << 8))));
    EXPECT_GE(peak, 32700);
    // Only deep.wav and norm_deep.wav may remain, so no temporary file outlives the job.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2)
        << "no work file left";
}

TEST(NormalizeJob, CancellingTheSecondPassLeavesNoFile) {
    TempFolder folder;
    const auto source = folder / "b.wav";
    writeWave(source, PcmBuildFormat(16, 2, 44100), bytes16(halfScaleRamp()));
    NormalizeOptions options;
    options.Source = source;
    // Stops as soon as the second pass reports more than 4096 bytes done, which is after the first
    // block of the writing pass.
    options.Progress = [](int pass, int64_t done, int64_t) { return !(pass == 2 && done > 4096); };
    // Cancelling surfaces as ENormalizeError, and afterwards the folder holds only the source.
    EXPECT_THROW(NormalizeFile(options), ENormalizeError);
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().filename(), "b.wav");
}

} // namespace

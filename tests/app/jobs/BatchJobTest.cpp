/*
 * Runs RunBatch end to end on real audio files and checks what it writes, what it reports and what
 * it leaves behind. Each test gets a temporary folder; environment variables point the batch's
 * config and home into it, and the sox and lame tools make the sources there: two tagged MP3s, one
 * of them in a subfolder, and an untagged WAV. A test fills BatchOptions through options(), calls
 * RunBatch and reads the BatchResult, whose Files list follows the order of the sources given.
 * Outputs land flat in the destination as the source's stem plus _EQ.Mp3, and are read back as
 * bytes, as ID3v1 tags and as decoded audio.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "app/jobs/BatchJob.h"
#include "files/audiofile/MMAudioFile.h"
#include "files/id3/ID3v1Tag.h"
#include "files/wave/MMWave.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The whole file as bytes, read in binary mode; a file that cannot be opened gives an empty
// string.
std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below a folder with its contents.
std::map<fs::path, std::string> snapshot(const fs::path& folder) {
    // Keyed by full path, so before and after snapshots of one folder compare file by file; files
    // in subfolders and dot files are included.
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path()] = bytesOf(entry.path());
    return files;
}

// The fields of an ID3v1 tag as the tests write them and expect them back.
struct TagFields {
    std::string Title, Artist, Album, Year, Comment;
    int Track = 0;
    int Genre = 0;
};

void writeTag(const fs::path& file, const TagFields& fields) {
    // The numbers are SetField's field indices, here title, artist, year, album and comment in
    // that order.
    TID3v1Tag tag;
    tag.SetField(1, fields.Title);
    tag.SetField(2, fields.Artist);
    tag.SetField(3, fields.Year);
    tag.SetField(4, fields.Album);
    tag.SetField(5, fields.Comment);
    tag.SetTrack(fields.Track);
    tag.SetGenre(fields.Genre);
    tag.SaveToFile(file.string());
}

class BatchJob : public ::testing::Test {
protected:
    // The environment variables replace any values already set, and TearDown removes them again.
    void SetUp() override {
        ::setenv("TONALIS_CONFIG_DIR", (folder / "config").c_str(), 1);
        ::setenv("TONALIS_HOME", (folder / "home").c_str(), 1);
        // in/sub holds the second MP3; out must exist before a run, since a missing destination
        // fails the whole run.
        fs::create_directories(in / "sub");
        fs::create_directories(out);
        // Two seconds of a tone and of noise, so the plug-in has something to work on.
        ASSERT_EQ(run("sox -q -n -r 44100 -b 16 -c 2 '" + (folder / "noise.wav").string() +
                      "' synth 2 pinknoise gain -12 synth 2 sine mix 330"),
                  0);
        // noise.wav lies outside in, so it only feeds lame and is never a source; three.wav is the
        // untagged source.
        ASSERT_EQ(run("sox -q -n -r 44100 -b 16 -c 2 '" + (in / "three.wav").string() +
                      "' synth 2 sine 440 gain -9"),
                  0);
        // one.mp3 gets every field filled, with track 7 and genre 17; two.mp3 gets an empty
        // comment, no track and genre 255.
        makeMp3(in / "one.mp3", {"First Song", "Some Artist", "An Album", "1999", "a comment", 7, 17});
        makeMp3(in / "sub" / "two.mp3", {"Second", "Other", "B", "2024", "", 0, 255});
    }
    void TearDown() override {
        ::unsetenv("TONALIS_CONFIG_DIR");
        ::unsetenv("TONALIS_HOME");
    }

    // Returns std::system's status; the callers compare it with 0, so a failing or absent tool
    // fails the assert.
    static int run(const std::string& command) { return std::system(command.c_str()); }

    // Encodes the noise at 128 kbit/s, then adds the ID3v1 tag to the MP3.
    void makeMp3(const fs::path& file, const TagFields& tag) {
        ASSERT_EQ(
            run("lame --quiet -b 128 '" + (folder / "noise.wav").string() + "' '" + file.string() + "'"), 0);
        writeTag(file, tag);
    }

    // Only the sources, destination, plug-in and job count are set; every other option keeps its
    // BatchOptions default.
    BatchOptions options(std::vector<fs::path> files, const fs::path& destination, int jobs = 2) const {
        BatchOptions o;
        o.Files = std::move(files);
        o.Destination = destination;
        o.PluginLibrary = DSP_ENH_PATH;
        o.Jobs = jobs;
        return o;
    }
    // Tests index result.Files in this order: one, two, three.
    std::vector<fs::path> allSources() const {
        return {in / "one.mp3", in / "sub" / "two.mp3", in / "three.wav"};
    }

    TempFolder folder;
    fs::path in = folder / "in";
    fs::path out = folder / "out";
};

TEST_F(BatchJob, EveryFileArrivesWithItsSourcesTag) {
    const BatchResult result = RunBatch(options(allSources(), out));
    ASSERT_EQ(result.Files.size(), 3u);
    EXPECT_TRUE(result.PluginUsed);
    EXPECT_EQ(result.Written, 3);
    EXPECT_EQ(result.StatusText,
              "3 Files are new recorded with the Compessor, Limiter and Enhancer settings.");

    // The source from the subfolder also lands directly in out, with _EQ.Mp3 after its stem.
    const std::vector<fs::path> expected{out / "one_EQ.Mp3", out / "two_EQ.Mp3", out / "three_EQ.Mp3"};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_TRUE(result.Files[i].Ok) << result.Files[i].Error;
        EXPECT_EQ(result.Files[i].Written, expected[i]);
        // Raw MPEG audio that decodes to the source's length, after the ID3v2 tag that carries the
        // source's fields.
        const std::string bytes = bytesOf(expected[i]);
        ASSERT_GT(bytes.size(), 10u);
        size_t audio = 0;
        // An ID3v2 header is 10 bytes, and its size field at bytes 6 to 9 is syncsafe, 7 bits per
        // byte; bytes 00 00 02 01, for example, give 2 << 7 | 1 = 257, so the audio starts at 267.
        // Without that tag, the audio starts at 0.
        if (bytes.compare(0, 3, "ID3") == 0)
            audio = 10 + ((size_t(bytes[6]) & 0x7f) << 21 | (size_t(bytes[7]) & 0x7f) << 14 |
                          (size_t(bytes[8]) & 0x7f) << 7 | (size_t(bytes[9]) & 0x7f));
        ASSERT_GT(bytes.size(), audio);
        // 0xFF is the first byte of an MPEG frame sync.
        EXPECT_EQ(static_cast<unsigned char>(bytes[audio]), 0xFF);
        TMMAudioFile decoded;
        decoded.SetFileName(expected[i].string());
        // The sources last two seconds, so the length must be within 100 of 2000.
        EXPECT_NEAR(static_cast<double>(decoded.Length()), 2000.0, 100.0);
    }

    struct Case {
        fs::path file;
        TagFields tag;
    };
    // Each output's ID3v1 tag repeats the fields of its source's tag.
    const Case cases[] = {
        {out / "one_EQ.Mp3", {"First Song", "Some Artist", "An Album", "1999", "a comment", 7, 17}},
        {out / "two_EQ.Mp3", {"Second", "Other", "B", "2024", "", 0, 255}},
        // A source without a tag gives an empty tag that claims no genre.
        {out / "three_EQ.Mp3", {"", "", "", "", "", 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TID3v1Tag tag;
        tag.LoadFromFile(c.file.string());
        ASSERT_TRUE(tag.HasTag);
        EXPECT_EQ(tag.Title, c.tag.Title);
        EXPECT_EQ(tag.Artist, c.tag.Artist);
        EXPECT_EQ(tag.Album, c.tag.Album);
        EXPECT_EQ(tag.Year, c.tag.Year);
        EXPECT_EQ(tag.Comment, c.tag.Comment);
        EXPECT_EQ(tag.Track, c.tag.Track);
        EXPECT_EQ(tag.Genre, c.tag.Genre);
    }

    // Nothing but the sources is left in the source tree: no work file, no partial file.
    std::vector<fs::path> left;
    // Sorted to match the list below, which is in path order: one.mp3, then sub, then three.wav.
    for (const auto& entry : fs::recursive_directory_iterator(in))
        if (entry.is_regular_file()) left.push_back(entry.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{in / "one.mp3", in / "sub" / "two.mp3", in / "three.wav"}));
    // out holds the three results and nothing else.
    EXPECT_EQ(snapshot(out).size(), 3u);
}

// One job against three must give byte-identical results, so files run side by side do not change
// each other's output.
TEST_F(BatchJob, RunningFilesAtOnceGivesTheSameFiles) {
    fs::create_directories(folder / "serial");
    fs::create_directories(folder / "parallel");
    const BatchResult serial = RunBatch(options(allSources(), folder / "serial", 1));
    const BatchResult parallel = RunBatch(options(allSources(), folder / "parallel", 3));
    ASSERT_EQ(serial.Written, 3);
    ASSERT_EQ(parallel.Written, 3);
    for (const char* name : {"one_EQ.Mp3", "two_EQ.Mp3", "three_EQ.Mp3"}) {
        SCOPED_TRACE(name);
        const std::string a = bytesOf(folder / "serial" / name);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == bytesOf(folder / "parallel" / name));
    }
}

TEST_F(BatchJob, EncoderThreadsGiveTheSameFiles) {
    fs::create_directories(folder / "inline");
    fs::create_directories(folder / "threaded");
    // EncoderThreads off against its default, with one job each, so only the encoder setting
    // differs.
    BatchOptions inline_ = options(allSources(), folder / "inline", 1);
    inline_.EncoderThreads = false;
    ASSERT_EQ(RunBatch(inline_).Written, 3);
    ASSERT_EQ(RunBatch(options(allSources(), folder / "threaded", 1)).Written, 3);
    for (const char* name : {"one_EQ.Mp3", "two_EQ.Mp3", "three_EQ.Mp3"}) {
        SCOPED_TRACE(name);
        const std::string a = bytesOf(folder / "inline" / name);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == bytesOf(folder / "threaded" / name));
    }
}

// Work file and destination are the same file: it is renamed into place and nothing a user had
// is written over, not even a file that already bears an output's name.
TEST_F(BatchJob, DestinationEqualToTheSourceFolderLosesNothing) {
    // mine_EQ.Mp3 already bears an output's name, three_EQ.Mp3 is three.wav's output from before,
    // and song_EQ.Mp3 is both song.mp3's output and a listed source.
    WriteText(in / "mine_EQ.Mp3", "a file of my own");
    WriteText(in / "three_EQ.Mp3", "an older result");
    fs::copy_file(in / "one.mp3", in / "song.mp3");
    WriteText(in / "song_EQ.Mp3", "listed as a source");
    const auto before = snapshot(in);

    const std::vector<fs::path> files{in / "one.mp3", in / "three.wav", in / "mine_EQ.Mp3", in / "song.mp3",
                                      in / "song_EQ.Mp3"};
    const BatchResult result = RunBatch(options(files, in));
    ASSERT_EQ(result.Files.size(), files.size());
    EXPECT_TRUE(result.Files[0].Ok) << result.Files[0].Error;
    EXPECT_TRUE(result.Files[1].Ok) << result.Files[1].Error; // replaces the older result, as asked
    EXPECT_FALSE(result.Files[2].Ok) << "not audio";
    // song.mp3 is refused because its output would replace a source of the same run.
    EXPECT_EQ(result.Files[3].Error, "The destination is a source file");
    EXPECT_FALSE(result.Files[4].Ok) << "not audio";

    const auto after = snapshot(in);
    // Everything that was there before is unchanged byte for byte, except three_EQ.Mp3, which the
    // run replaces.
    for (const auto& [file, bytes] : before) {
        if (file == in / "three_EQ.Mp3") continue;
        SCOPED_TRACE(file);
        ASSERT_TRUE(after.count(file));
        EXPECT_TRUE(after.at(file) == bytes);
    }
    EXPECT_NE(after.at(in / "three_EQ.Mp3"), "an older result");
    TID3v1Tag tag;
    // one.mp3's output, written into the source folder itself, carries its source's tag.
    tag.LoadFromFile((in / "one_EQ.Mp3").string());
    EXPECT_EQ(tag.Title, "First Song");
    // The sources, the user's files and the two new results; no partial file.
    EXPECT_EQ(after.size(), before.size() + 1);
    // Any leftover whose name starts with a dot fails here.
    for (const auto& [file, bytes] : after)
        EXPECT_NE(file.filename().string().front(), '.') << file;
}

TEST_F(BatchJob, FilesThatCannotBeWrittenAreReportedAndLeaveNothing) {
    // three.mp3 and three.wav both map to three_EQ.Mp3; the first listed, three.wav, gets it, and
    // the later one is refused.
    fs::copy_file(in / "one.mp3", in / "three.mp3"); // the same output as three.wav
    WriteText(in / "broken.mp3", "this is no audio at all");
    WriteText(out / "one_EQ.Mp3", "already here");
    BatchOptions o = options(
        {in / "three.wav", in / "three.mp3", in / "missing.mp3", in / "broken.mp3", in / "one.mp3"}, out);
    // With overwriting off, one.mp3 is refused because out already holds its output.
    o.Overwrite = false;
    const BatchResult result = RunBatch(o);
    ASSERT_EQ(result.Files.size(), 5u);
    EXPECT_TRUE(result.Files[0].Ok) << result.Files[0].Error;
    EXPECT_EQ(result.Files[1].Error,
              "Another file of the batch is written to " + (out / "three_EQ.Mp3").string());
    EXPECT_EQ(result.Files[2].Error, "No such file");
    // broken.mp3 fails with some message; its exact text is not checked.
    EXPECT_FALSE(result.Files[3].Ok);
    EXPECT_FALSE(result.Files[3].Error.empty());
    EXPECT_EQ(result.Files[4].Error, "The destination exists");
    EXPECT_EQ(result.Written, 1);
    EXPECT_EQ(result.StatusText,
              "1 Files are new recorded with the Compessor, Limiter and Enhancer settings.");
    // The user's file is untouched, and out holds it and three_EQ.Mp3 only.
    EXPECT_EQ(bytesOf(out / "one_EQ.Mp3"), "already here");
    EXPECT_EQ(snapshot(out).size(), 2u);
    // No _EQ output is left next to the sources.
    for (const auto& entry : fs::recursive_directory_iterator(in))
        EXPECT_EQ(entry.path().filename().string().find("_EQ"), std::string::npos) << entry.path();
}

TEST_F(BatchJob, WholeRunErrors) {
    // Returns the message of an EBatchError, or "no error" when the run ends normally; any other
    // exception propagates out of the test.
    const auto errorOf = [&](const BatchOptions& o) -> std::string {
        try {
            RunBatch(o);
        } catch (const EBatchError& e) {
            return e.what();
        }
        return "no error";
    };
    BatchOptions o = options(allSources(), out);
    o.BitRate = 100;
    EXPECT_EQ(errorOf(o), "Unsupported bit rate 100");
    o = options(allSources(), folder / "nowhere");
    EXPECT_EQ(errorOf(o), "The destination folder does not exist");
    o = options(allSources(), out);
    o.PluginLibrary = folder / "no_such_plugin.so";
    EXPECT_EQ(errorOf(o), "Unable to load the enhancer plug-in");
    // None of the three failed runs leaves a file in out.
    EXPECT_TRUE(snapshot(out).empty());
}

TEST_F(BatchJob, CancellingLeavesNoWorkFile) {
    // Runs with one job and with two; out is emptied and made again after each pass, so the second
    // pass's counts stand alone.
    for (int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        BatchOptions o = options(allSources(), out, jobs);
        o.UsePlugin = false;
        // Cancelled at the first report, while the third file still waits for a slot: a later
        // report may come after every short file has finished.
        o.Progress = [&](double) { return false; };
        const BatchResult result = RunBatch(o);
        EXPECT_TRUE(result.Cancelled);
        EXPECT_FALSE(result.PluginUsed);
        // A file that did not finish must report Cancelled, not some other error.
        for (const auto& file : result.Files) {
            if (!file.Ok) {
                EXPECT_EQ(file.Error, "Cancelled");
            }
        }
        EXPECT_LT(result.Written, 3);
        // Whatever was finished is complete; nothing else is anywhere.
        EXPECT_EQ(snapshot(out).size(), static_cast<size_t>(result.Written));
        // The three sources are all that remain in in.
        EXPECT_EQ(snapshot(in).size(), 3u);
        fs::remove_all(out);
        fs::create_directories(out);
    }
}

// Wider samples reach the plug-in and the encoder at 16 bits, with dither, and the result says so.
TEST_F(BatchJob, WiderSourcesAreDitheredTo16Bits) {
    // A half-second 24-bit source next to the 16-bit three.wav; only the first reports a width it
    // was dithered from, and 0 means none.
    ASSERT_EQ(
        run("sox -q -n -r 44100 -b 24 -c 2 '" + (in / "deep.wav").string() + "' synth 0.5 sine 440 gain -9"),
        0);
    const BatchResult result = RunBatch(options({in / "deep.wav", in / "three.wav"}, out));
    ASSERT_EQ(result.Files.size(), 2u);
    EXPECT_TRUE(result.Files[0].Ok) << result.Files[0].Error;
    EXPECT_EQ(result.Files[0].DitheredFrom, 24);
    EXPECT_EQ(result.Files[1].DitheredFrom, 0);
}

// The enhancer's delay is taken off the start and flushed at the end: a click stays where it was
// and the song keeps its length (the MP3's own delay and padding are trimmed by its decoder).
TEST_F(BatchJob, OutputLinesUpWithTheSourceAndKeepsItsLength) {
    // 30000 stereo frames of silence with one click of 20000 on both channels at frame 10000;
    // samples are interleaved, so frame f sits at indices 2f and 2f + 1.
    const int frames = 30000, click = 10000;
    std::vector<int16_t> samples(2 * frames, 0);
    samples[2 * click] = samples[2 * click + 1] = 20000;
    {
        TMMWave wave;
        const WAVEFORMATEX format = PcmBuildFormat(16, 2, 44100);
        wave.CreateFile((in / "click.wav").string(), &format);
        // frames * 4 bytes: two channels of two bytes each.
        ASSERT_EQ(wave.WriteData(reinterpret_cast<const uint8_t*>(samples.data()), frames * 4), frames * 4);
        wave.CloseFile();
    }
    const BatchResult result = RunBatch(options({in / "click.wav"}, out));
    ASSERT_TRUE(result.Files[0].Ok) << result.Files[0].Error;
    const fs::path decoded = folder / "decoded.wav";
    ASSERT_EQ(run("mpg123 -q -w '" + decoded.string() + "' '" + result.Files[0].Written.string() + "'"), 0);
    TMMWave wave;
    wave.SetFileName(decoded.string());
    wave.SetTimeFormat(tfByte);
    wave.OpenFile();
    // Two bytes per sample, so the buffer holds every decoded sample of both channels.
    std::vector<int16_t> back(static_cast<size_t>(wave.DataSize() / 2));
    wave.SetPosition(0);
    wave.ReadData(reinterpret_cast<uint8_t*>(back.data()), static_cast<int32_t>(back.size() * 2));
    // Equal sample counts mean the output kept the source's 30000 frames.
    ASSERT_EQ(back.size(), samples.size());
    size_t loudest = 0;
    // Steps of 2 look at the left channel only; loudest / 2 turns its index back into a frame,
    // which must lie within 2 of 10000.
    for (size_t i = 0; i < back.size(); i += 2)
        if (std::abs(back[i]) > std::abs(back[loudest])) loudest = i;
    EXPECT_NEAR(static_cast<double>(loudest / 2), click, 2);
}

} // namespace

/*
 * Tests FileClassRegistry: ordering by priority, a repeated registration being ignored, the
 * combined dialog filter with and without an all-files pair, the empty answers of the base class,
 * lookup of the first class that accepts a file, and TMMWaveFile's place in the process-wide
 * registry. The small classes derived from TMMCustomFile give only static answers, which
 * FileClassOf turns into one class object per type; the registry stores and compares these by
 * address. The StartupRegistry fixture registers MpegLike, CdaLike and TMMWaveFile at priorities
 * 1, 4 and 5 before each of its tests.
 */
#include <gtest/gtest.h>

#include "files/FileTestSupport.h"
#include "files/base/FileClassRegistry.h"
#include "files/wave/MMWaveFile.h"

namespace {

// Stand-ins for the other file kinds: only their class-level answers matter here.
struct MpegLike : TMMCustomFile {
    static const char* ClassName() { return "MpegLike"; }
    static TMMAudioFileType ClassFileType() { return ftMpeg; }
    // The check is a case-sensitive suffix test, so "a.mp3" in the lookup test is claimed here
    // whatever bytes the file holds.
    static bool ClassIsFileOfType(const std::string& name) { return name.ends_with(".mp3"); }
    static std::string ClassFilterText() {
        // Both pairs list *.atx; the all-files mask built from this registry shows *.atx once, so
        // repeated masks are dropped there but kept in the plain pairs.
        return "MPEG Files (*.mp?;*.atx)|*.mp2;*.mp3;*.atx|Antex Files (*.atx)|*.atx";
    }
};
// Declares no ClassIsFileOfType of its own; in the lookup test the .wav files still reach
// TMMWaveFile behind it at priority 5, so this class claims none of them.
struct CdaLike : TMMCustomFile {
    static const char* ClassName() { return "CdaLike"; }
    static TMMAudioFileType ClassFileType() { return ftCDA; }
    static std::string ClassFilterText() { return "Digital Audio File (*.cda)|*.cda"; }
};
// Has no ClassFileType; it serves as a further distinct class for the ordering tests and as the
// third entry of their pool.
struct Third : TMMCustomFile {
    static const char* ClassName() { return "Third"; }
    static std::string ClassFilterText() { return "Third (*.wav;*.thr)|*.wav;*.thr"; }
};

// Lists class names in registry order, so each comparison checks the order as well as which
// classes are present.
std::vector<std::string> names(const FileClassRegistry& registry) {
    std::vector<std::string> result;
    for (const auto& e : registry.Entries())
        result.push_back(e.FileClass->ClassName());
    return result;
}

struct StartupRegistry : ::testing::Test {
    FileClassRegistry registry;
    void SetUp() override {
        registry.Register(FileClassOf<MpegLike>(), 1);
        registry.Register(FileClassOf<CdaLike>(), 4);
        registry.Register(FileClassOf<TMMWaveFile>(), 5);
    }
};

TEST_F(StartupRegistry, OrdersByPriorityAndIgnoresASecondRegistration) {
    // A second Register of an already listed class, even at priority 0 that would put it first,
    // leaves the list unchanged: the first registration and its priority 5 stand.
    registry.Register(FileClassOf<TMMWaveFile>(), 0);
    EXPECT_EQ(names(registry), (std::vector<std::string>{"MpegLike", "CdaLike", "TMMWaveFile"}));
    // Ascending priorities: 3 goes before the CD track class (4).
    registry.Register(FileClassOf<Third>(), 3);
    // Third lands at index 1 because CdaLike is the first entry with a greater priority;
    // MpegLike's 1 is smaller.
    EXPECT_EQ(names(registry), (std::vector<std::string>{"MpegLike", "Third", "CdaLike", "TMMWaveFile"}));
}

TEST(FileClassRegistry, InsertsBeforeTheFirstNonNegativeGreaterPriority) {
    struct Case {
        std::vector<int> existing;
        int priority;
        size_t at;
    };
    // Each case registers `existing` priorities from the pool in order, then TMMWaveFile at
    // `priority`, which must end up at index `at`. {1,5} with 5 gives 2, so an equal priority goes
    // after the earlier entry; {-1,5} with -2 gives 1, because a negative existing priority never
    // counts as greater; {-3,-1} with -2 finds no non-negative greater entry and is appended at 2.
    for (const Case& c : {Case{{}, 2, 0}, Case{{1, 5}, 3, 1}, Case{{1, 5}, 5, 2}, Case{{1, 5}, 0, 0},
                          Case{{-1, 5}, -2, 1}, Case{{-3, -1}, -2, 2}}) {
        SCOPED_TRACE(c.priority);
        FileClassRegistry registry;
        // Distinct classes by type: the registry tells classes apart by their class object.
        const TMMFileClass* pool[] = {&FileClassOf<MpegLike>(), &FileClassOf<CdaLike>(),
                                      &FileClassOf<Third>()};
        for (size_t i = 0; i < c.existing.size(); ++i)
            registry.Register(*pool[i], c.existing[i]);
        registry.Register(FileClassOf<TMMWaveFile>(), c.priority);
        // Only the new class's position is checked, not the order of the pool entries.
        EXPECT_EQ(registry.Entries()[c.at].FileClass, &FileClassOf<TMMWaveFile>());
    }
}

// Without the all-files pair the filter is each entry's filter text in registry order, joined by
// '|'. With it, "All Audio Files" goes first and joins every mask in order, keeping the repeated
// *.atx once: mp2, mp3, atx, then cda, then wav.
TEST_F(StartupRegistry, BuildsTheFilterWithAnAllEntryOfDistinctMasks) {
    const std::string plain = "MPEG Files (*.mp?;*.atx)|*.mp2;*.mp3;*.atx|Antex Files (*.atx)|*.atx|"
                              "Digital Audio File (*.cda)|*.cda|Wave Files(*.wav)|*.wav";
    EXPECT_EQ(registry.BuildFilter(false), plain);
    EXPECT_EQ(registry.BuildFilter(true),
              "All Audio Files (*.mp2;*.mp3;*.atx;*.cda;*.wav)|*.mp2;*.mp3;*.atx;*.cda;*.wav|" + plain);
}

// An empty registry gives an empty string even when the all-files pair is asked for, and with one
// class the all-files pair is left out.
TEST(FileClassRegistry, ASingleClassFilterHasNoAllEntry) {
    FileClassRegistry registry;
    EXPECT_EQ(registry.BuildFilter(true), "");
    registry.Register(FileClassOf<TMMWaveFile>(), 5);
    EXPECT_EQ(registry.BuildFilter(true), "Wave Files(*.wav)|*.wav");
}

TEST(FileClassRegistry, TheBaseClassAnswersNothing) {
    const TMMFileClass& base = FileClassOf<TMMCustomFile>();
    TMMFileInfo info;
    // Preset to a non-zero value so the check below proves GetFileInfo clears the info even when
    // it returns false.
    info.PlayTime = 7;
    EXPECT_EQ(base.FileType(), ftNone);
    EXPECT_FALSE(base.IsFileOfType("/etc/hostname"));
    EXPECT_FALSE(base.GetFileInfo("/etc/hostname", info));
    EXPECT_EQ(info.PlayTime, 0);
    EXPECT_EQ(base.GetFilterText(), "");
    EXPECT_EQ(base.GetFilterMask(), "");
    // Create still yields an object, which reports no type and zero sample rate and channels.
    auto instance = base.Create();
    EXPECT_EQ(instance->FileType(), ftNone);
    EXPECT_EQ(instance->GetSampleRate(), 0);
    EXPECT_EQ(instance->GetChannels(), 0);
}

// Entries are asked in priority order and the first one that accepts the file wins; nullptr means
// none did.
TEST_F(StartupRegistry, FindsTheFirstClassThatAcceptsAFile) {
    TempFolder folder;
    const WAVEFORMATEX f = PcmBuildFormat(16, 1, 8000);
    // 16 bytes of 16-bit mono data at 8000 Hz are 8 frames, which GetFileInfo reports below as 1
    // ms.
    const auto image = RiffImage({Chunk("fmt ", FormatBytes(f)), Chunk("data", std::vector<uint8_t>(16))});
    WriteBytes(folder.File("a.wav"), image);
    // The upper-case suffix is still claimed by TMMWaveFile, so its acceptance does not rest on a
    // lower-case ".wav".
    WriteBytes(folder.File("a.WAV"), image);
    // This file holds wave data, yet MpegLike at priority 1 is asked first and takes it.
    WriteBytes(folder.File("a.mp3"), image);
    // Valid wave data under a ".txt" name is refused by every class, so TMMWaveFile checks the
    // name as well as the content.
    WriteBytes(folder.File("a.txt"), image);
    // Two bytes under a ".wav" name are refused too: the name alone does not suffice.
    WriteBytes(folder.File("b.wav"), {'n', 'o'});
    EXPECT_EQ(registry.FindClassFor(folder.File("a.wav")), &FileClassOf<TMMWaveFile>());
    EXPECT_EQ(registry.FindClassFor(folder.File("a.WAV")), &FileClassOf<TMMWaveFile>());
    EXPECT_EQ(registry.FindClassFor(folder.File("a.mp3")), &FileClassOf<MpegLike>());
    EXPECT_EQ(registry.FindClassFor(folder.File("a.txt")), nullptr);
    EXPECT_EQ(registry.FindClassFor(folder.File("b.wav")), nullptr);

    auto file = registry.FindClassFor(folder.File("a.wav"))->Create();
    EXPECT_EQ(file->FileType(), ftWave);
    TMMFileInfo info;
    ASSERT_TRUE(FileClassOf<TMMWaveFile>().GetFileInfo(folder.File("a.wav"), info));
    EXPECT_EQ(info.FileType, ftWave);
    EXPECT_EQ(info.PlayTime, 1); // 8 frames at 8 kHz
    // The title falls back to the bare file name, without the folder.
    EXPECT_EQ(info.Title, "a.wav");
}

// FileClasses() is the registry the program fills for itself; it must list TMMWaveFile at the same
// priority 5 the fixture uses.
TEST(FileClassRegistry, TheProcessRegistryHoldsTheWaveClass) {
    bool found = false;
    for (const auto& e : FileClasses().Entries())
        found = found || (e.FileClass == &FileClassOf<TMMWaveFile>() && e.Priority == 5);
    EXPECT_TRUE(found);
}

} // namespace

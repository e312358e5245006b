// Damaged and hostile WAVE files: each gives its result code, never a crash, a hang or an
// allocation its claimed sizes ask for.

#include <gtest/gtest.h>

#include <random>

#include "FileTestSupport.h"
#include "files/riff/RiffWave.h"

namespace {

WAVEFORMATEX pcm(int bits, int channels, uint32_t rate) {
    // Shorthand for a plain PCM format.
    return PcmBuildFormat(bits, channels, rate);
}

std::vector<uint8_t> fmt(const WAVEFORMATEX& f, int bytes = 16) {
    // 16 bytes is a plain PCM header; other counts give short chunks (14) or longer ones with zero
    // fill (18, 40).
    return Chunk("fmt ", FormatBytes(f, bytes));
}

std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t n) {
    // Keeps the first `n` bytes; an `n` past the end leaves the copy whole. In `good`, 12 bytes of
    // RIFF header, 24 of fmt chunk and 8 of data header make 44, so a cut at 44 ends just after
    // the data header.
    v.resize(std::min(n, v.size()));
    return v;
}

WAVEFORMATEX with(WAVEFORMATEX f, void (*change)(WAVEFORMATEX&)) {
    // The cases pass capture-free lambdas, which convert to this function pointer.
    change(f);
    return f;
}

TEST(RiffRobustness, DamagedFilesGiveTheirResultCodes) {
    TempFolder folder;
    // 444 bytes: the RIFF header, a fmt chunk from offset 12, the data header at 36 and 400 bytes
    // of 7 from 44.
    const auto good = RiffImage({fmt(pcm(16, 2, 44100)), Chunk("data", std::vector<uint8_t>(400, 7))});
    WAVEFORMATEX compressed{};
    compressed.wFormatTag = 0x11;
    compressed.nChannels = 1;
    compressed.nSamplesPerSec = 8000;
    compressed.nBlockAlign = 256;
    compressed.nAvgBytesPerSec = 4055;
    compressed.wBitsPerSample = 4;
    std::vector<uint8_t> riffx = good;
    // Changes the last letter of the "RIFF" id.
    riffx[3] = 'Z';
    std::vector<uint8_t> avi = good;
    // Puts a different form type at offset 8, where "WAVE" stands.
    std::copy_n("AVI ", 4, avi.begin() + 8);
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        int result;
        int64_t dataSize;
    } cases[] = {
        {"empty file", {}, rcFileError, 0},
        {"just RIFF", cut(good, 4), rcFileError, 0},
        {"no form type", cut(good, 11), rcFileError, 0},
        {"only the RIFF header", cut(good, 12), rcNoFormat, 0},
        {"not RIFF", riffx, rcFileError, 0},
        {"not WAVE", avi, rcFileError, 0},
        {"cut inside the fmt chunk", cut(good, 30), rcNoFormat, 0},
        {"cut inside the fmt header", cut(good, 17), rcNoFormat, 0},
        {"cut inside the data", cut(good, 44 + 203), rcOK, 200},
        {"cut after the data header", cut(good, 44), rcOK, 0},
        {"fmt under 16 bytes", RiffImage({fmt(pcm(16, 2, 44100), 14), Chunk("data", {1, 2})}), rcNoFormat, 0},
        {"zero channels", RiffImage({fmt(with(pcm(16, 2, 44100), [](WAVEFORMATEX& f) { f.nChannels = 0; }))}),
         rcNoFormat, 0},
        {"zero rate",
         RiffImage({fmt(with(pcm(16, 2, 44100), [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0; }))}), rcNoFormat,
         0},
        {"PCM of zero bits",
         RiffImage({fmt(with(pcm(16, 2, 44100), [](WAVEFORMATEX& f) { f.wBitsPerSample = 0; }))}), rcNoFormat,
         0},
        {"PCM of 50629 channels of 50629 bits: the block align is taken in 16 bits",
         RiffImage({fmt(with(pcm(16, 2, 8000),
                             [](WAVEFORMATEX& f) {
                                 // Both fields get the same large value; the case expects the open
                                 // to succeed but no data to be reported from the four bytes
                                 // present.
                                 f.nChannels = 50629;
                                 f.wBitsPerSample = 50629;
                             })),
                    Chunk("data", {1, 2, 3, 4})}),
         rcOK, 0},
        {"compressed without block align",
         RiffImage({fmt(with(compressed, [](WAVEFORMATEX& f) { f.nBlockAlign = 0; }), 18)}), rcNoFormat, 0},
        {"compressed without byte rate",
         RiffImage({fmt(with(compressed, [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 0; }), 18)}), rcNoFormat,
         0},
        {"a 0xFFFFFFF8 chunk before the format",
         RiffImage({Chunk("junk", {1, 2, 3, 4}, 0xFFFFFFF8), fmt(pcm(8, 1, 8000))}), rcNoFormat, 0},
        {"a 0xFFFFFFF8 fmt chunk", RiffImage({Chunk("fmt ", FormatBytes(pcm(8, 1, 8000), 40), 0xFFFFFFF8)}),
         rcOK, 0},
        {"a 0xFFFFFFF8 LIST after the data",
         RiffImage({fmt(pcm(8, 1, 8000)), Chunk("data", {1, 2, 3, 4}),
                    Chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'N'}, 0xFFFFFFF8)}),
         rcOK, 4},
        {"a 0xFFFFFFF8 DISP before the data",
         RiffImage({fmt(pcm(8, 1, 8000)), Chunk("DISP", {1, 0, 0, 0, 'a'}, 0xFFFFFFF8)}), rcOK, 0},
        {"an INFO item claiming 4 GiB",
         RiffImage({fmt(pcm(8, 1, 8000)),
                    Chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 0xF8, 0xFF, 0xFF, 0xFF, 'x'}),
                    Chunk("data", {9})}),
         rcOK, 1},
    };
    for (const auto& c : cases) {
        // Every case writes to the same path; WriteBytes truncates, so no bytes of an earlier,
        // longer image remain.
        const std::string path = folder.File("damaged.wav");
        WriteBytes(path, c.image);
        PRiffWaveInfo info;
        EXPECT_EQ(RiffWaveOpen(path, info), c.result) << c.what;
        // A failed open may leave no record; when there is one, its sizes, its kept metadata and
        // its reading are checked too.
        if (info) {
            EXPECT_EQ(info->DataSize, c.dataSize) << c.what;
            EXPECT_LE(static_cast<int64_t>(info->InfoBytes.size()), RiffMetadataCap) << c.what;
            // A reopen succeeds exactly when the open found where the data starts.
            EXPECT_EQ(RiffWaveReopen(info.get()) == rcOK, info->DataOffset > 0) << c.what;
            std::vector<uint8_t> buffer(1024);
            // Reading to the end shows that reading stops on its own; the body has nothing to do.
            while (RiffWaveRead(info.get(), buffer.data(), 1024) > 0) {
            }
            RiffWaveFinish(info.get());
        }
    }
}

TEST(RiffRobustness, KeepsOnlyTheCappedPartOfAHugeList) {
    // Each item is 8 header bytes, 100000 letters, a NUL and a pad byte: 100010 bytes, so 30 items
    // make about 3 MB, well past the cap.
    TempFolder folder;
    std::vector<uint8_t> list;
    PutId(list, "INFO");
    const std::string text(100000, 'a');
    for (int i = 0; i < 30; ++i) { // 3 MB of items, the wanted one last
        std::vector<uint8_t> t(text.begin(), text.end());
        t.push_back(0);
        auto c = Chunk(i == 29 ? "INAM" : "ICMT", t);
        list.insert(list.end(), c.begin(), c.end());
    }
    // 2 << 20 is 2097152 bytes of 1, then four more bytes holding 1: a DISP chunk of over 2 MiB.
    std::vector<uint8_t> bigDisp(2 << 20, 1);
    PutU32(bigDisp, 1);
    const std::string path = folder.File("huge.wav");
    WriteBytes(path, RiffImage({fmt(pcm(8, 1, 8000)), Chunk("LIST", list), Chunk("DISP", bigDisp),
                                Chunk("data", {1, 2})}));
    PRiffWaveInfo info;
    ASSERT_EQ(RiffWaveOpen(path, info), rcOK);
    // The metadata was cut at the cap, not dropped whole.
    EXPECT_EQ(static_cast<int64_t>(info->InfoBytes.size()), RiffMetadataCap);
    // The first comment is read at full length, so it lies wholly inside the kept bytes.
    EXPECT_EQ(RiffInfoText(*info, RiffInfoIndex("ICMT")).size(), text.size());
    EXPECT_EQ(RiffInfoText(*info, RiffInfoIndex("INAM")), ""); // beyond the cap
    EXPECT_TRUE(info->DispList.empty());                       // too large to keep
    // The data behind both oversized chunks is still found.
    EXPECT_EQ(info->DataSize, 2);
}

TEST(RiffRobustness, SurvivesRandomDamage) {
    TempFolder folder;
    std::vector<uint8_t> info;
    PutId(info, "INFO");
    auto item = Chunk("INAM", {'a', 'b', 0});
    info.insert(info.end(), item.begin(), item.end());
    const auto good = RiffImage({fmt(pcm(16, 2, 44100)), Chunk("fact", {1, 0, 0, 0}),
                                 Chunk("data", std::vector<uint8_t>(64, 3)), Chunk("LIST", info),
                                 Chunk("DISP", {1, 0, 0, 0, 'h', 'i', 0})});
    // A fixed seed makes every run see the same 3000 images, so a failing round number can be
    // replayed.
    std::mt19937 random(20240611);
    const std::string path = folder.File("random.wav");
    for (int round = 0; round < 3000; ++round) {
        auto image = good;
        // One to six changes per image.
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < changes; ++k) {
            // The position is drawn in the current size, which a truncation may have shrunk.
            const size_t at = random() % image.size();
            // The four kinds of damage: a random byte, an 0xFF byte that turns a size field huge,
            // a truncation at the position, or an inserted byte that shifts every later chunk off
            // its place.
            switch (random() % 4) {
            case 0:
                image[at] = static_cast<uint8_t>(random());
                break;
            case 1:
                image[at] = 0xFF;
                break;
            case 2:
                image.resize(at);
                break;
            default:
                image.insert(image.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
                break;
            }
            // A truncation at 0 empties the image; one byte keeps the next `% image.size()` from
            // dividing by zero.
            if (image.empty()) image.push_back(0);
        }
        WriteBytes(path, image);
        PRiffWaveInfo record;
        const int rc = RiffWaveOpen(path, record);
        ASSERT_TRUE(rc == rcOK || rc == rcNoFormat || rc == rcFileError) << round;
        if (record) {
            ASSERT_GE(record->DataSize, 0);
            // The reported data never reaches past the end of the file, whatever its header
            // claims.
            ASSERT_LE(record->DataOffset + record->DataSize, static_cast<int64_t>(image.size())) << round;
        }
    }
}

} // namespace

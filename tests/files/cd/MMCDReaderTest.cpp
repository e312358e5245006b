// TMMCDReader over a generated cue/bin image: the fixed format, the three copy modes, the copy
// volume, the range end in the middle of a buffer, positions, tray locks and read errors.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "CdTestSupport.h"
#include "files/cd/MMCDReader.h"
#include "stream/PcmRoutines.h"

namespace {

// SetUp skips every test when CdImages() reports no folder, so each test that runs has its cue/bin
// images.
class MMCDReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (CdImages().folder.empty()) GTEST_SKIP() << "sox is missing";
    }

    // A reader on `image` (the only image listed), its table of contents read.
    static void Select(TMMCDReader& reader, const std::string& image) {
        // Picks the last device whose name equals image. An ASSERT that fails here ends only
        // Select, so the calling test goes on and fails on its own checks.
        for (size_t i = 0; i < reader.Devices().size(); ++i)
            if (reader.Devices()[i].Name == image) reader.SetDeviceID(static_cast<int>(i));
        ASSERT_EQ(reader.DeviceName(), image);
        ASSERT_TRUE(reader.ReadTOC());
    }
};

// A zeroed header over an owned vector. Fields not set here, such as dwBytesRecorded, start at 0,
// and lpData points into data.
struct Buffer {
    explicit Buffer(uint32_t size) : data(size) {
        std::memset(&header, 0, sizeof header);
        header.lpData = data.data();
        header.dwBufferLength = size;
    }
    std::vector<uint8_t> data;
    TMMAudioBuffer header;
};

// Loads until the reader says no more follows; the bytes in order.
std::vector<uint8_t> ReadAll(TMMDSPComponent& source, uint32_t bufferSize, int* loads = nullptr) {
    std::vector<uint8_t> out;
    Buffer buffer(bufferSize);
    bool more = true;
    int count = 0;
    // more is cleared before each load, so only the reader can keep the loop going.
    // dwBytesRecorded is zeroed so that a load which records nothing appends nothing. The 100000
    // cap stops a reader that never clears more, and loads counts every call, the last one
    // included.
    while (more && count < 100000) {
        more = false;
        buffer.header.dwBytesRecorded = 0;
        source.BufferLoad(&buffer.header, more);
        out.insert(out.end(), buffer.data.begin(), buffer.data.begin() + buffer.header.dwBytesRecorded);
        ++count;
    }
    if (loads) *loads = count;
    return out;
}

// With a block count of 10, 23520 bytes is 10 × 2352, one block. In the burst case with block
// count 7, the same buffer holds more than one block of 16464 bytes. The sync case with 26
// exercises the halving to 13 sectors.
TEST_F(MMCDReaderTest, TracksReadByteForByteInEveryCopyModeAndBufferSize) {
    ScopedCdImages scope({CdImages().disc});
    struct Case {
        TMMCDCopyMode mode;
        int track;
        uint32_t bufferSize;
        int32_t blockCount;
    };
    // 4096 bytes is less than a block (through the sector buffer); 23520 exactly one; 100000 several
    // blocks and a rest. Sync mode halves a block count above 13.
    const Case cases[] = {
        {cmNormal, 0, 4096, 10},  {cmNormal, 1, 23520, 10}, {cmNormal, 2, 100000, 10},
        {cmBurst, 0, 100000, 10}, {cmBurst, 1, 4096, 10},   {cmBurst, 2, 23520, 7},
        {cmSync, 0, 23520, 10},   {cmSync, 1, 100000, 26},  {cmSync, 2, 4096, 10},
    };
    // Each case uses a new reader in the order Select, copy mode, block count, track, then Opened,
    // Started, loads, Stopped and Closed. The copy mode must be set before Opened, because it is
    // refused while the reader is opened.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " track " << c.track << " buffer " << c.bufferSize);
        TMMCDReader reader;
        Select(reader, CdImages().disc);
        reader.SetCopyMode(c.mode);
        reader.SetBlockCount(c.blockCount);
        reader.SetTrack(c.track);
        reader.Opened();
        reader.Started();
        const std::vector<uint8_t> got = ReadAll(reader, c.bufferSize);
        reader.Stopped();
        reader.Closed();
        // The sizes are compared first, so a length mismatch is reported plainly. The contents are
        // then compared with == so that a failure does not print both vectors.
        EXPECT_EQ(got.size(), CdImages().tracks[c.track].size());
        EXPECT_TRUE(got == CdImages().tracks[c.track]);
    }
}

TEST_F(MMCDReaderTest, CopyVolumeScalesEveryBlock) {
    ScopedCdImages scope({CdImages().disc});
    // For each volume, every 16-bit sample read must equal PcmScaleSample16 applied to the
    // matching sample of the image track.
    for (int32_t volume : {0, 8192, 32768}) {
        SCOPED_TRACE(volume);
        TMMCDReader reader;
        Select(reader, CdImages().disc);
        reader.SetCopyVolume(volume);
        reader.SetTrack(2);
        reader.Opened();
        reader.Started();
        // The 5000-byte loads are not a whole number of sectors, so the scaling must hold across
        // loads that cut through sectors.
        const std::vector<uint8_t> got = ReadAll(reader, 5000);
        reader.Closed();
        const std::vector<uint8_t>& ref = CdImages().tracks[2];
        ASSERT_EQ(got.size(), ref.size());
        size_t wrong = 0;
        // The i + 1 < size bound keeps the last pair of bytes inside the vector. memcpy reads each
        // sample without any need for alignment.
        for (size_t i = 0; i + 1 < ref.size(); i += 2) {
            int16_t in, out;
            std::memcpy(&in, &ref[i], 2);
            std::memcpy(&out, &got[i], 2);
            wrong += out != PcmScaleSample16(in, volume);
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(MMCDReaderTest, TheRangeEndInsideABufferGivesTheShorterCountAndEndsTheStream) {
    ScopedCdImages scope({CdImages().disc});
    TMMCDReader reader;
    Select(reader, CdImages().disc);
    reader.SetTrack(2); // 75 sectors
    reader.Opened();
    reader.Started();
    // The first load fills 70 of the track's 75 sectors (164640 bytes) and keeps more true. The
    // second load gets only the remaining 5 sectors (11760 bytes) and clears more, which leaves
    // the reader on EndSector.
    Buffer buffer(70 * 2352);
    bool more = false;
    reader.BufferLoad(&buffer.header, more);
    EXPECT_EQ(buffer.header.dwBytesRecorded, 70u * 2352);
    EXPECT_TRUE(more);
    reader.BufferLoad(&buffer.header, more);
    EXPECT_EQ(buffer.header.dwBytesRecorded, 5u * 2352);
    EXPECT_FALSE(more);
    EXPECT_EQ(reader.CurrentSector(), reader.EndSector());
}

// No image is needed. The format is fixed at 16-bit stereo 44100 Hz, any other format throws, and
// passing the same format or nullptr is accepted and changes nothing.
TEST_F(MMCDReaderTest, TheFormatIsFixed) {
    TMMCDReader reader;
    const WAVEFORMATEX cd = PcmBuildFormat(16, 2, 44100);
    EXPECT_TRUE(IsSameWaveFormat(reader.PWaveFormat(), &cd));
    for (const WAVEFORMATEX& other : {PcmBuildFormat(8, 1, 22050), PcmBuildFormat(16, 2, 48000)}) {
        try {
            reader.SetPWaveFormat(&other);
            ADD_FAILURE() << "another format was taken";
        } catch (const EMMCDDAError& e) {
            EXPECT_STREQ(e.what(), "It's not allowed to change the WaveFormat");
        }
    }
    reader.SetPWaveFormat(&cd);
    reader.SetPWaveFormat(nullptr);
    EXPECT_TRUE(IsSameWaveFormat(reader.PWaveFormat(), &cd));
}

TEST_F(MMCDReaderTest, DevicePropertiesAreRefusedWhileOpened) {
    ScopedCdImages scope({CdImages().disc});
    TMMCDReader reader;
    Select(reader, CdImages().disc);
    reader.SetTrack(0);
    reader.Opened();
    // Each device property is tried in turn while the reader is opened. Every attempt must throw,
    // and none may be taken.
    const std::function<void()> changes[] = {
        [&] { reader.SetDeviceID(-1); },
        [&] { reader.SetCopyMode(cmSync); },
        [&] { reader.SetIgnoreSpeed(true); },
        [&] { reader.SetSpeed(8); },
    };
    for (const auto& change : changes) {
        try {
            change();
            ADD_FAILURE() << "a change was taken while opened";
        } catch (const EMMCDDAError& e) {
            EXPECT_STREQ(e.what(), "Change to property while device was open");
        }
    }
    // A plain copy may move; a burst copy streams its range and may not.
    reader.SetPositionMs(1000);
    // 1000 ms at 75 sectors per second is 75 sectors, and track 0 starts at sector 0.
    EXPECT_EQ(reader.CurrentSector(), 75);
    reader.Closed();
    reader.SetCopyMode(cmBurst);
    reader.Opened();
    // In burst mode, moving while opened throws.
    EXPECT_THROW(reader.SetCurrentSector(10), EMMCDDAError);
    reader.Closed();
}

TEST_F(MMCDReaderTest, PositionsAndLengthsFollowTheSectors) {
    ScopedCdImages scope({CdImages().disc});
    TMMCDReader reader;
    Select(reader, CdImages().disc);
    reader.SetTrack(1);
    // Track 1 runs from sector 150 to 263, which is 113 sectors. 113 × 1000 / 75 = 1506.67 ms,
    // which rounds to 1507.
    EXPECT_EQ(reader.StartSector(), 150);
    EXPECT_EQ(reader.EndSector(), 263);
    EXPECT_EQ(reader.LengthMs(), 1507); // 1 s and 38 frames
    reader.SetPositionMs(500);
    EXPECT_EQ(reader.CurrentSector(), 150 + 38); // 500 ms is 37.5 frames, rounded
    // 38 sectors is 506.67 ms, reported as 507.
    EXPECT_EQ(reader.PositionMs(), 507);
    reader.SetPositionMs(99999);
    // A position past the track's end is clamped to EndSector.
    EXPECT_EQ(reader.CurrentSector(), 263);

    // A start begins where the position was set.
    reader.SetPositionMs(1000);
    reader.Opened();
    reader.Started();
    const std::vector<uint8_t> rest = ReadAll(reader, 10000);
    reader.Closed();
    const std::vector<uint8_t>& ref = CdImages().tracks[1];
    // A start 1000 ms into the track skips 75 × 2352 = 176400 bytes, and the rest must match the
    // image from that offset.
    ASSERT_EQ(rest.size(), ref.size() - 75 * 2352);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), ref.begin() + 75 * 2352));
}

// The lock count is kept per drive name and shared by all readers of that name. Started takes a
// lock and Stopped gives it back. An extra Stopped or UnlockDrive at zero leaves the count at 0
// and never makes it negative.
TEST_F(MMCDReaderTest, TheTrayIsHeldFromTheFirstLockToTheLastUnlock) {
    ScopedCdImages scope({CdImages().disc});
    const std::string name = CdImages().disc;
    TMMCDReader first, second;
    Select(first, name);
    Select(second, name);
    first.SetTrack(0);
    second.SetTrack(1);
    EXPECT_EQ(CDDriveLockCount(name), 0);
    first.Opened();
    first.Started();
    second.Opened();
    second.Started();
    EXPECT_EQ(CDDriveLockCount(name), 2);
    first.Stopped();
    EXPECT_EQ(CDDriveLockCount(name), 1);
    second.Stopped();
    EXPECT_EQ(CDDriveLockCount(name), 0);
    second.Stopped();
    second.UnlockDrive();
    EXPECT_EQ(CDDriveLockCount(name), 0);
    // A reader that goes away lets go of what it held.
    {
        TMMCDReader third;
        Select(third, name);
        third.LockDrive();
        EXPECT_EQ(CDDriveLockCount(name), 1);
    }
    EXPECT_EQ(CDDriveLockCount(name), 0);
}

TEST_F(MMCDReaderTest, ADisabledReaderDeliversSilence) {
    ScopedCdImages scope({CdImages().disc});
    TMMCDReader reader;
    Select(reader, CdImages().disc);
    reader.SetTrack(0);
    reader.SetEnabled(false);
    reader.Opened();
    reader.Started();
    Buffer buffer(3000);
    // The 0x55 fill shows that the disabled reader writes zeros over all 3000 bytes. more stays
    // true, and the sector does not advance from 0.
    std::fill(buffer.data.begin(), buffer.data.end(), 0x55);
    bool more = false;
    reader.BufferLoad(&buffer.header, more);
    EXPECT_TRUE(more);
    EXPECT_EQ(buffer.header.dwBytesRecorded, 3000u);
    EXPECT_TRUE(std::all_of(buffer.data.begin(), buffer.data.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(reader.CurrentSector(), 0);
}

TEST_F(MMCDReaderTest, AnAbortEndsOneLoadAndReadingGoesOn) {
    ScopedCdImages scope({CdImages().disc});
    for (TMMCDCopyMode mode : {cmNormal, cmSync}) {
        SCOPED_TRACE(mode);
        TMMCDReader reader;
        Select(reader, CdImages().disc);
        reader.SetCopyMode(mode);
        reader.SetTrack(0);
        reader.Opened();
        reader.Started();
        // An abort before a load makes that load record nothing while more stays true. The next
        // load then returns the first 23520 bytes of the track, so the abort skipped no data.
        reader.Abort();
        Buffer buffer(23520);
        bool more = false;
        reader.BufferLoad(&buffer.header, more);
        EXPECT_EQ(buffer.header.dwBytesRecorded, 0u);
        EXPECT_TRUE(more);
        reader.BufferLoad(&buffer.header, more);
        EXPECT_EQ(buffer.header.dwBytesRecorded, 23520u);
        EXPECT_TRUE(std::equal(buffer.data.begin(), buffer.data.end(), CdImages().tracks[0].begin()));
        reader.Closed();
    }
}

TEST_F(MMCDReaderTest, ACutImageRaisesTheLibraryTextInEveryMode) {
    ScopedCdImages scope({CdImages().cut});
    for (TMMCDCopyMode mode : {cmNormal, cmBurst, cmSync}) {
        SCOPED_TRACE(mode);
        TMMCDReader reader;
        Select(reader, CdImages().cut);
        reader.SetCopyMode(mode);
        // Started sits inside the try as well, since the read error may come as early as the
        // start, depending on the mode.
        reader.SetTrack(0); // 150 sectors claimed, 100 and a bit present
        reader.Opened();
        try {
            reader.Started();
            const std::vector<uint8_t> got = ReadAll(reader, 23520);
            ADD_FAILURE() << "read " << got.size() << " bytes of a cut image";
        } catch (const EMMCDDAError& e) {
            EXPECT_STREQ(e.what(), "Read beyond the end of the disc");
        }
        reader.Closed();
        // After a failed read and Closed, the reader holds no lock on the drive.
        EXPECT_EQ(CDDriveLockCount(CdImages().cut), 0);
    }
}

TEST_F(MMCDReaderTest, WithoutADeviceOpeningRaisesTheLibraryText) {
    TMMCDReader reader;
    // A new reader has device ID -2 and no table of contents. Opened throws, and the reader stays
    // closed.
    EXPECT_EQ(reader.DeviceID(), -2);
    EXPECT_FALSE(reader.ReadTOC());
    try {
        reader.Opened();
        ADD_FAILURE();
    } catch (const EMMCDDAError& e) {
        EXPECT_STREQ(e.what(), "No CD device selected");
    }
    EXPECT_FALSE(reader.IsOpened());
}

TEST(CDDeviceTypes, NamesFollowTheTypeOrder) {
    EXPECT_STREQ(CDDeviceTypeName(dtAUTO), "AutoDetect");
    EXPECT_STREQ(CDDeviceTypeName(dtATAPI), "ATAPI");
    EXPECT_STREQ(CDDeviceTypeName(dtYAMAHA), "Yamaha");
    // A value beyond the listed types is given an empty name.
    EXPECT_STREQ(CDDeviceTypeName(static_cast<TCDDeviceType>(99)), "");
}

} // namespace

namespace {

// Aborts from another thread end single loads; the copy goes on where it was and loses nothing.
// A small block count makes aborts land between and inside blocks.
TEST_F(MMCDReaderTest, AbortsFromAnotherThreadLoseNoData) {
    ScopedCdImages scope({CdImages().disc});
    for (TMMCDCopyMode mode : {cmNormal, cmBurst, cmSync}) {
        SCOPED_TRACE(mode);
        TMMCDReader reader;
        Select(reader, CdImages().disc);
        reader.SetCopyMode(mode);
        reader.SetBlockCount(3);
        reader.SetTrack(0);
        reader.Opened();
        reader.Started();
        std::atomic<bool> finished{false};
        std::vector<uint8_t> got;
        std::string failure;
        // The reads run on a second thread while this thread aborts up to ten times, 1 ms apart.
        // Exceptions are caught and stored on that thread, because one escaping a std::thread
        // calls std::terminate. finished is atomic because both threads use it. got and failure
        // are read only after join, which orders them after the writes.
        std::thread driver([&] {
            try {
                got = ReadAll(reader, 5000);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            finished = true;
        });
        // A verified read of a block takes tens of ms at first, so early aborts land inside one.
        for (int i = 0; i < 10 && !finished; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            reader.Abort();
        }
        driver.join();
        reader.Closed();
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(got == CdImages().tracks[0]);
    }
}

} // namespace

// The CD binding over libcdio: loading and its failures, the device list, the table of contents,
// CD-Text and reads of a generated cue/bin image.

#include <gtest/gtest.h>

#include <cstring>

#include "CdTestSupport.h"
#include "files/cd/CdAddress.h"
#include "files/cd/CdAudioLibrary.h"
#include "files/cd/MMCDReader.h"
#include "settings/Registry.h"
#include "support/TestServices.h"

namespace {

// Fills a zeroed 256-byte buffer through cdda_GetErrorText, expects it to return 0, and returns
// the text up to the first NUL.
std::string errorText(int code) {
    char text[256] = {};
    EXPECT_EQ(cdda_GetErrorText(code, text, sizeof text), 0);
    return text;
}

// A handle with the named images, the image `index` of them selected.
class ImageHandle {
public:
    // scope_ is built before the body runs, so the image is named in the environment before
    // cdda_Init lists devices; every image device is then selected in turn, which with one image
    // leaves that image selected.
    explicit ImageHandle(const std::string& image) : scope_({image}) {
        EXPECT_TRUE(CddaLibraryAvailable());
        int status = -1;
        handle = cdda_Init(status, 0);
        EXPECT_EQ(status, 0);
        for (int i = 0; i < cdda_GetNumDevices(handle); ++i) {
            if (CddaDeviceIsImage(handle, i)) {
                EXPECT_EQ(cdda_SetDeviceID(handle, i), 0);
            }
        }
    }
    // The handle is released in the body, before scope_ is destroyed and the environment restored.
    ~ImageHandle() { cdda_Done(handle); }
    CddaHandle* handle = nullptr;

private:
    ScopedCdImages scope_;
};

class CdAudioLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // CdImages leaves the folder empty when sox is missing or the image script fails, so every
        // test of this fixture is skipped then.
        if (CdImages().folder.empty()) GTEST_SKIP() << "sox is missing";
    }
};

// Both a missing path and a library older than CddaMinimumVersion leave the binding unavailable
// with version 0, and the reader throws the same load text in both cases; only the message shown
// through the test services tells the two apart.
TEST(CdAudioLibraryLoad, MissingOrOldLibraryIsRefusedWithItsMessage) {
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {"/nonexistent/libcdio_paranoia.so.2", "Unable to load libcdio_paranoia.so.2"},
        {FAKE_OLD_CDIO, "Invalid CDDA DLL version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ScopedTestServices services;
        SetCddaLibraryPath(c.path);
        EXPECT_FALSE(CddaLibraryAvailable());
        EXPECT_EQ(cdda_Version(), 0);
        try {
            TMMCDReader reader;
            ADD_FAILURE() << "the reader was made without a library";
        } catch (const EMMCDDAError& e) {
            EXPECT_STREQ(e.what(), "Unable to load libcdio_paranoia.so.2");
        }
        const auto shown = services.messages->Shown();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().text, c.message);
    }
    // An empty path returns to the default library, which must load again and meet the minimum
    // version.
    SetCddaLibraryPath("");
    EXPECT_TRUE(CddaLibraryAvailable());
    EXPECT_GE(cdda_Version(), CddaMinimumVersion);
}

TEST_F(CdAudioLibrary, ImagesFollowTheDrivesWithConsecutiveLetters) {
    const CdTestImages& images = CdImages();
    ScopedCdImages scope({images.disc, images.ten});
    // The settings value adds its own images after the variable's, without repeats.
    WriteReg(RegistryRoot::CurrentUser, "Software\\Brannock\\CDAFile", "Images",
             images.ten + ":" + images.cut);
    // The environment gives disc and ten, the settings value gives ten and cut; the merged list
    // keeps the environment order and drops the second ten.
    EXPECT_EQ(CdImageNames(), (std::vector<std::string>{images.disc, images.ten, images.cut}));

    ASSERT_TRUE(CddaLibraryAvailable());
    int status = -1;
    CddaHandle* handle = cdda_Init(status, 0);
    ASSERT_EQ(status, 0);
    const int count = cdda_GetNumDevices(handle);
    // Three for the images; real drives, if any, come before them.
    ASSERT_GE(count, 3);
    for (int i = 0; i < count; ++i) {
        char letter = 0;
        char name[256];
        ASSERT_EQ(cdda_GetDriveLetter(handle, i, letter), 0);
        ASSERT_EQ(cdda_GetDeviceName(handle, i, name, sizeof name), 0);
        // Letters run on from 'D' over drives and images alike, so device i gets 'D' + i.
        EXPECT_EQ(letter, 'D' + i);
        // Only the last three devices are images, which places the images after every real drive.
        EXPECT_EQ(CddaDeviceIsImage(handle, i), i >= count - 3) << name;
    }
    char name[256];
    ASSERT_EQ(cdda_GetDeviceName(handle, count - 1, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), images.cut);
    // Index count is one past the last device and is refused as BadDevice.
    EXPECT_EQ(cdda_SetDeviceID(handle, count), CddaError::BadDevice);
    cdda_Done(handle);
    // cdda_Done takes the handle by reference and sets it to null.
    EXPECT_EQ(handle, nullptr);
}

TEST_F(CdAudioLibrary, TableOfContentsGivesStartsAndLengthsOfTheImage) {
    // The same disc as a cue sheet and as a cdrdao table of contents.
    for (const std::string& image : {CdImages().disc, CdImages().toc}) {
        SCOPED_TRACE(image);
        ImageHandle h(image);
        ASSERT_EQ(cdda_GetDeviceReady(h.handle), 0);
        CddaTrackList toc;
        ASSERT_EQ(cdda_ReadTOC(h.handle, toc), 0);
        ASSERT_EQ(toc.Count, 3);
        struct Expected {
            int number, startSector, sectors;
        };
        // Starts and lengths are in sectors: 0 + 150 = 150 and 150 + 113 = 263. With 150 lead-in
        // frames at 75 per second, track 2's 150 + 150 = 300 frames are the 4 seconds of its
        // packed start.
        const Expected expected[] = {{1, 0, 150}, {2, 150, 113}, {3, 263, 75}};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(toc.Tracks[i].Number, expected[i].number);
            // The TOC times count the lead-in, so CdLeadInFrames is taken off to get the sector on
            // the image.
            EXPECT_EQ(MsfToFrames(toc.Tracks[i].StartMSF) - CdLeadInFrames, expected[i].startSector);
            EXPECT_EQ(MsfToFrames(toc.Tracks[i].LengthMSF), expected[i].sectors);
            EXPECT_TRUE(toc.Tracks[i].Audio);
        }
        // Packed: minutes in the low byte; track 2 starts at 00:04:00 counting the lead-in.
        EXPECT_EQ(toc.Tracks[1].StartMSF, PackMsf(0, 4, 0));
        // The lead-out follows track 3: 263 + 75 = 338 sectors.
        EXPECT_EQ(MsfToFrames(toc.LeadOutMSF) - CdLeadInFrames, 338);

        std::vector<uint8_t> got(CdImages().tracks[1].size());
        // Reads all of track 2 (113 sectors from sector 150) and compares it with the raw bytes
        // the image was made from.
        ASSERT_EQ(cdda_ReadAudio(h.handle, got.data(), 150, 113), 0);
        EXPECT_TRUE(got == CdImages().tracks[1]);
    }
}

TEST_F(CdAudioLibrary, CDTextNamesTheDiscAndItsTracks) {
    ImageHandle h(CdImages().disc);
    CddaCDTextInfo* info = nullptr;
    // The library allocates the info; cdda_FreeCDText releases it and sets the pointer to null.
    ASSERT_EQ(cdda_ReadCDText(h.handle, info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Title, "Tone Disc");
    EXPECT_EQ(info->Performer, "The Generators");
    ASSERT_GE(info->Tracks.size(), 2u);
    EXPECT_EQ(info->Tracks[0].Title, "Low Tone");
    EXPECT_EQ(info->Tracks[0].Performer, "Sine Player");
    EXPECT_EQ(info->Tracks[1].Title, "High Tone");
    EXPECT_EQ(info->Tracks[1].Performer, "Other Player");
    // A third track may be listed, but the CD-Text gives it no title.
    if (info->Tracks.size() > 2) {
        EXPECT_EQ(info->Tracks[2].Title, "");
    }
    EXPECT_EQ(cdda_FreeCDText(h.handle, info), 0);
    EXPECT_EQ(info, nullptr);

    ImageHandle plain(CdImages().ten);
    // The ten image carries no CD-Text, so the read fails with NoCDText.
    EXPECT_EQ(cdda_ReadCDText(plain.handle, info), CddaError::NoCDText);
}

// On an image, eject, speed, lock, load and play commands all return 0 without effect, and the
// status reports a ready image that can read audio.
TEST_F(CdAudioLibrary, DriveOperationsAnImageCannotDoSucceed) {
    ImageHandle h(CdImages().disc);
    EXPECT_EQ(cdda_OpenDevice(h.handle, 1), 0);
    EXPECT_EQ(cdda_SetSpeed(h.handle, 4), 0);
    EXPECT_EQ(cdda_SetSpeed(h.handle, CddaFastestSpeed), 0);
    EXPECT_EQ(cdda_LockMedia(h.handle, 1), 0);
    EXPECT_EQ(cdda_LockMedia(h.handle, 0), 0);
    EXPECT_EQ(cdda_LoadMedia(h.handle, 1), 0);
    EXPECT_EQ(cdda_PlayAudio(h.handle, 0, 75), 0);
    EXPECT_EQ(cdda_PauseAudio(h.handle), 0);
    EXPECT_EQ(cdda_ResumeAudio(h.handle), 0);
    EXPECT_EQ(cdda_StopAudio(h.handle), 0);
    uint32_t status = 0;
    EXPECT_EQ(cdda_GetDeviceStatus(h.handle, status), 0);
    EXPECT_EQ(status, CddaStatus::Ready | CddaStatus::Image);
    uint32_t caps = 0;
    EXPECT_EQ(cdda_GetDeviceCaps(h.handle, caps), 0);
    EXPECT_TRUE(caps & CddaCaps::ReadAudio);
}

TEST_F(CdAudioLibrary, ReadsInEveryCopyModeMatchTheImage) {
    const CdTestImages& images = CdImages();
    ImageHandle h(images.disc);
    const std::vector<uint8_t>& track2 = images.tracks[1];
    std::vector<uint8_t> got(track2.size());

    ASSERT_EQ(cdda_ReadAudio(h.handle, got.data(), 150, 113), 0);
    EXPECT_TRUE(got == track2);

    using Init = int (*)(CddaHandle*, int, int32_t, int32_t);
    using Read = int (*)(CddaHandle*, uint8_t*);
    using Done = int (*)(CddaHandle*);
    struct Mode {
        const char* name;
        Init init;
        Read read;
        Done done;
    };
    const Mode modes[] = {{"burst", cdda_InitBurstCopy, cdda_ReadAudioBurst, cdda_DoneBurstCopy},
                          {"sync", cdda_InitSyncCopy, cdda_ReadAudioSync, cdda_DoneSyncCopy}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        std::fill(got.begin(), got.end(), 0);
        // A read before the copy is set up fails with NoCopy.
        EXPECT_EQ(m.read(h.handle, got.data()), CddaError::NoCopy);
        // Sets up 10 sectors per read over the 113 sectors of track 2 from sector 150.
        ASSERT_EQ(m.init(h.handle, 10, 150, 113), 0);
        // 11 reads of 10 sectors and a last one of 3.
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(m.read(h.handle, got.data() + i * 10 * CddaSectorBytes), 0) << i;
        // Once all 113 sectors are read, a further read reports PastEnd.
        EXPECT_EQ(m.read(h.handle, got.data()), CddaError::PastEnd);
        EXPECT_EQ(m.done(h.handle), 0);
        EXPECT_TRUE(got == track2);
    }
}

TEST_F(CdAudioLibrary, ReadsOutsideTheDiscFailWithTheirText) {
    ImageHandle h(CdImages().disc);
    std::vector<uint8_t> buffer(10 * CddaSectorBytes);
    // Sectors 335 to 339 run past the lead-out at 338.
    EXPECT_EQ(cdda_ReadAudio(h.handle, buffer.data(), 335, 5), CddaError::PastEnd);
    EXPECT_EQ(cdda_ReadAudio(h.handle, buffer.data(), -1, 1), CddaError::BadParameter);
    // 300 + 100 = 400 passes 338, so setting up the copy fails before any read.
    EXPECT_EQ(cdda_InitSyncCopy(h.handle, 10, 300, 100), CddaError::PastEnd);
    EXPECT_EQ(errorText(CddaError::PastEnd), "Read beyond the end of the disc");

    ImageHandle none(CdImages().disc);
    // Device -1 deselects every device, so reads report NoDevice.
    cdda_SetDeviceID(none.handle, -1);
    EXPECT_EQ(cdda_ReadAudio(none.handle, buffer.data(), 0, 1), CddaError::NoDevice);
}

// An abort makes the next read fail with Aborted and stays in force until CddaClearAbort; the read
// after that succeeds.
TEST_F(CdAudioLibrary, AnAbortEndsTheNextRead) {
    ImageHandle h(CdImages().disc);
    std::vector<uint8_t> buffer(10 * CddaSectorBytes);
    ASSERT_EQ(cdda_InitSyncCopy(h.handle, 10, 0, 100), 0);
    EXPECT_EQ(cdda_AbortReading(h.handle), 0);
    EXPECT_EQ(cdda_ReadAudioSync(h.handle, buffer.data()), CddaError::Aborted);
    CddaClearAbort(h.handle);
    EXPECT_EQ(cdda_ReadAudioSync(h.handle, buffer.data()), 0);
}

TEST(CdAudioLibraryTexts, EveryCodeHasAText) {
    ASSERT_TRUE(CddaLibraryAvailable());
    EXPECT_EQ(errorText(CddaError::NoDevice), "No CD device selected");
    // libcdio's own texts for its driver results.
    EXPECT_EQ(errorText(CddaError::DriverBase + 1), "driver I/O error");
    EXPECT_EQ(errorText(CddaError::ExtractionBase + 9), "Unable to start digital audio extraction (error 9)");
    // Every code from 1 up to NoISRC must have a non-empty text.
    for (int code = 1; code <= CddaError::NoISRC; ++code)
        EXPECT_FALSE(errorText(code).empty()) << code;
    // A 5-byte buffer takes 4 characters and the NUL; the cut text still counts as success.
    char small[5];
    EXPECT_EQ(cdda_GetErrorText(CddaError::PastEnd, small, sizeof small), 0);
    EXPECT_STREQ(small, "Read");
}

} // namespace

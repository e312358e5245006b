// The process-wide service selection and the buffer rules every back end shares.

#include <gtest/gtest.h>

#include "WaveEvents.h"
#include "devices/WaveBackends.h"
#include "devices/WaveBufferState.h"
#include "devices/alsa/AlsaWaveService.h"
#include "devices/testing/ScriptedWaveService.h"

namespace {

// The default service is made once and shared, so two calls return the same pointer.
// SetDefaultWaveService replaces it for the whole process, and passing null brings back an ALSA
// service rather than the scripted one that was installed.
TEST(WaveServiceTest, DefaultIsAlsaUntilATestInstallsAnother) {
    const auto original = DefaultWaveService();
    EXPECT_NE(dynamic_cast<AlsaWaveService*>(original.get()), nullptr);
    EXPECT_EQ(DefaultWaveService(), original) << "one instance per process";

    auto scripted = std::make_shared<ScriptedWaveService>();
    SetDefaultWaveService(scripted);
    EXPECT_EQ(DefaultWaveService(), scripted);
    SetDefaultWaveService(nullptr);
    const auto restored = DefaultWaveService();
    EXPECT_NE(dynamic_cast<AlsaWaveService*>(restored.get()), nullptr);
    EXPECT_NE(restored, scripted);
}

// Every entry's create() must return a non-null service, and a different one on each call, so
// nothing in the table hands out a shared instance; the first entry is the one named "alsa".
TEST(WaveServiceTest, TheBackEndTableListsAlsaFirstAndEachEntryMakesANewService) {
    const auto backends = WaveBackends();
    ASSERT_FALSE(backends.empty());
    EXPECT_STREQ(backends[0]->name, "alsa");
    for (const WaveBackend* backend : backends) {
        const auto first = backend->create();
        ASSERT_NE(first, nullptr) << backend->name;
        EXPECT_NE(backend->create(), first) << backend->name << ": a new service each time";
    }
}

// One buffer through its whole life. Queuing before prepare fails, and preparing twice is allowed.
// Queuing for input drops WHDR_DONE and zeroes dwBytesRecorded, which is seeded with 99 to show
// the reset. A queued buffer can be neither queued again nor unprepared. Finishing swaps
// WHDR_INQUEUE for WHDR_DONE, and unpreparing leaves only WHDR_DONE.
TEST(WaveServiceTest, BufferFlagsFollowPrepareQueueAndFinish) {
    TestBuffers buffers(1, 16);
    WAVEHDR* buffer = buffers[0];
    buffer->dwBytesRecorded = 99;
    EXPECT_EQ(BeginQueuedBuffer(buffer, WaveDirection::Out), WAVERR_UNPREPARED);
    EXPECT_EQ(PrepareBuffer(buffer), MMSYSERR_NOERROR);
    EXPECT_EQ(PrepareBuffer(buffer), MMSYSERR_NOERROR);
    StoreBufferFlags(buffer, LoadBufferFlags(buffer) | WHDR_DONE);
    EXPECT_EQ(BeginQueuedBuffer(buffer, WaveDirection::In), MMSYSERR_NOERROR);
    EXPECT_EQ(LoadBufferFlags(buffer), WHDR_PREPARED | WHDR_INQUEUE);
    EXPECT_EQ(buffer->dwBytesRecorded, 0u) << "an input buffer starts empty";
    EXPECT_EQ(BeginQueuedBuffer(buffer, WaveDirection::In), WAVERR_STILLPLAYING);
    EXPECT_EQ(UnprepareBuffer(buffer), WAVERR_STILLPLAYING);
    FinishQueuedBuffer(buffer);
    EXPECT_EQ(LoadBufferFlags(buffer), WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(UnprepareBuffer(buffer), MMSYSERR_NOERROR);
    EXPECT_EQ(LoadBufferFlags(buffer), WHDR_DONE);

    // A header with a length but no data pointer, and a null header, are both refused with
    // MMSYSERR_INVALPARAM.
    WAVEHDR noData{};
    noData.dwBufferLength = 8;
    EXPECT_EQ(PrepareBuffer(&noData), MMSYSERR_INVALPARAM);
    EXPECT_EQ(PrepareBuffer(nullptr), MMSYSERR_INVALPARAM);
}

} // namespace

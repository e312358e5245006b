// The audio player on the in-memory DirectSound back end (and, for the settings that need no
// sound, the wave output of the scripted service): the mappings of volume, panning and pitch,
// device numbering, seeking and resuming.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/media/MMAudioPlayer.h"
#include "devices/testing/FakeDirectSound.h"
#include "devices/testing/ScriptedWaveService.h"
#include "stream/MainThreadDispatcher.h"
#include "support/TestServices.h"
#include "support/WavWriter.h"

namespace {

// A 16-bit stereo 44100 Hz WAV file of `seconds` in which sample k of the stream is k (mod 2^16).
std::string writeWave(const std::string& path, double seconds) {
    WritePcmWav(path, 44100, 2, 16, static_cast<uint32_t>(seconds * 44100),
                [](uint64_t k) { return static_cast<int16_t>(static_cast<uint16_t>(k)); });
    return path;
}

class PlayerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The device order matters: the mapper is expected to land on the empty-id "Default sink"
        // at DirectSound index 0, and wave device 0 on "Second sink" at index 1, as the
        // device-numbering test checks.
        api->devices = {{{"", "Default sink", "fake"}, false}, {{"second", "Second sink", "fake"}, false}};
        layer = DSPlaybackLayer::Create(api, timers);
        auto scripted = std::make_shared<ScriptedWaveService>();
        ScriptedWaveService::Device device;
        scripted->AddDevice(WaveDirection::Out, device);
        waves = scripted;
        // The process id in the directory name keeps test processes running at the same time from
        // writing the same count.wav.
        dir = std::filesystem::temp_directory_path() / ("tonalis-player-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // A 3 s file holds 132300 frames. The left sample of frame f has the value 2f truncated to
        // 16 bits, which the seek and resume tests use to tell what was heard.
        file = writeWave((dir / "count.wav").string(), 3.0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Only the tests that really play use this. Those that build TMMAudioPlayer directly keep its
    // default buffer settings and start with DirectSound off.
    std::unique_ptr<TMMAudioPlayer> makePlayer() {
        auto player = std::make_unique<TMMAudioPlayer>(waves, layer);
        player->SetUseDSound(true);
        player->SetBufferSize(16384);
        player->SetNumBuffers(6);
        return player;
    }

    // Moves the fake clock in 10 ms steps, pumping Qt events and the dispatcher after each step,
    // so posted callbacks run at the simulated time. A count that is not a multiple of 10 rounds
    // up, so run(5) takes one step.
    void run(int ms) {
        for (int t = 0; t < ms; t += 10) {
            timers->Advance(std::chrono::milliseconds(10));
            QCoreApplication::processEvents();
            MainThreadDispatcher::Instance().ProcessPending();
        }
    }

    // The first stream sample heard after byte `from` of the ring's record.
    int16_t heardAt(size_t from) {
        // Reads from the ring created last, that is, the one made by the latest Play. It gives -1
        // when fewer than two bytes exist past `from`.
        const auto& heard = api->Rings().back()->heard;
        if (from + 2 > heard.size()) return -1;
        int16_t s;
        // memcpy avoids an unaligned 16-bit read from the byte record; the value is taken in host
        // byte order.
        std::memcpy(&s, heard.data() + from, 2);
        return s;
    }

    // The clock is declared before timers and api because members initialise in declaration order
    // and both are built from it. Sharing it keeps ring positions and timer firings on the same
    // time line.
    std::shared_ptr<FakeDSClock> clock = std::make_shared<FakeDSClock>();
    std::shared_ptr<ManualDSTimers> timers = std::make_shared<ManualDSTimers>(clock);
    std::shared_ptr<FakeDirectSound> api = std::make_shared<FakeDirectSound>(clock);
    std::shared_ptr<DSPlaybackLayer> layer;
    std::shared_ptr<WaveService> waves;
    std::filesystem::path dir;
    std::string file;
    ScopedTestServices services;
};

TEST_F(PlayerFixture, VolumeAndPanningMapOntoEachOutput) {
    TMMAudioPlayer player(waves, layer);
    player.SetFileName(file);
    struct Case {
        bool ds;
        int32_t volume, storedVolume, dsVolume, fileVolume;
    };
    // Fields are: requested volume, stored volume, DirectSound volume in hundredths of a dB, and
    // file volume. Without DirectSound the value is clamped to 0..32768 and passed to the file.
    // With DirectSound it is capped at 16384, and the file stays at 16384. Half of 16384 gives
    // -602, which is 20·log10(0.5) dB, and 0 gives -10000.
    const Case volumes[] = {
        {false, 40000, 32768, 0, 32768}, {false, -1, 0, 0, 0},        {true, 40000, 16384, 0, 16384},
        {true, 8192, 8192, -602, 16384}, {true, 0, 0, -10000, 16384}, {true, 16384, 16384, 0, 16384},
    };
    for (const Case& c : volumes) {
        player.SetUseDSound(c.ds);
        // Resetting before each case makes every expected DirectSound value come from this case
        // alone and not from an earlier one.
        player.DSWaveOut().SetVolume(0);
        player.SetVolume(c.volume);
        EXPECT_EQ(player.Volume(), c.storedVolume) << c.volume;
        EXPECT_EQ(player.DSWaveOut().Volume(), c.dsVolume) << c.volume;
        EXPECT_EQ(player.AudioFile().Volume(), c.fileVolume) << c.volume;
    }
    struct PanCase {
        bool ds;
        int32_t panning, stored, dsPan, filePanning;
    };
    // With DirectSound, panning in -32768..32768 scales onto -10000..10000, so 16384 gives 5000
    // and 40000 clamps to 32768, giving 10000. The file's panning stays 0. Without DirectSound
    // only the file gets the value.
    const PanCase pans[] = {
        {true, 16384, 16384, 5000, 0},
        {true, -32768, -32768, -10000, 0},
        {true, 40000, 32768, 10000, 0},
        {false, -20000, -20000, 0, -20000},
    };
    for (const PanCase& c : pans) {
        player.SetUseDSound(c.ds);
        player.DSWaveOut().SetPan(0);
        player.SetPanning(c.panning);
        EXPECT_EQ(player.Panning(), c.stored) << c.panning;
        EXPECT_EQ(player.DSWaveOut().Pan(), c.dsPan) << c.panning;
        EXPECT_EQ(player.AudioFile().Panning(), c.filePanning) << c.panning;
    }
}

TEST_F(PlayerFixture, PitchIsTheRateOnDirectSoundAndThePitchChangerOtherwise) {
    TMMAudioPlayer player(waves, layer);
    player.SetFileName(file);
    // Without DirectSound the pitch goes to the pitch changer and is clamped to at most 50.
    player.SetPitch(75);
    EXPECT_EQ(player.Pitch(), 50);
    EXPECT_EQ(player.PitchChanger().GetPitch(), 50);
    player.SetUseDSound(true);
    ASSERT_NE(player.PWaveFormat(), nullptr);
    struct Case {
        float pitch;
        uint32_t hz;
    };
    // The rate is 44100·(1 + pitch/100), truncated. For example, 12.5 gives 44100·1.125 = 49612.5,
    // which becomes 49612, and -50 halves the rate to 22050.
    for (const Case& c : {Case{50, 66150}, Case{-50, 22050}, Case{0, 44100}, Case{12.5f, 49612}}) {
        player.SetPitch(c.pitch);
        EXPECT_EQ(player.DSWaveOut().PlaybackRate(), c.hz) << c.pitch;
    }
}

// The stored id keeps wave numbering and is only turned into a DirectSound index while DirectSound
// is on. The mapper becomes 0, device 0 becomes 1, and switching back gives MapperId again.
TEST_F(PlayerFixture, DirectSoundDevicesCountFromTheWaveMapper) {
    TMMAudioPlayer player(waves, layer);
    player.SetDeviceID(MapperId);
    player.SetUseDSound(true);
    EXPECT_EQ(player.DeviceID(), 0);
    EXPECT_EQ(player.ProductName(), "Default sink");
    player.SetUseDSound(false);
    EXPECT_EQ(player.DeviceID(), MapperId);
    player.SetDeviceID(0);
    player.SetUseDSound(true);
    EXPECT_EQ(player.DeviceID(), 1);
    EXPECT_EQ(player.ProductName(), "Second sink");
}

TEST_F(PlayerFixture, UseDSoundCannotChangeWhilePlaying) {
    auto player = makePlayer();
    player->SetFileName(file);
    player->Play();
    ASSERT_TRUE(player->DSWaveOut().DeviceStarted());
    // Once Play has opened the device, switching outputs must throw and leave the chain as it was:
    // file into the DirectSound output into the player, with the pitch changer unlinked.
    try {
        player->SetUseDSound(false);
        ADD_FAILURE() << "switched while open";
    } catch (const EMMAudioPlayerError& e) {
        EXPECT_STREQ(e.what(), "Change to property while device was open");
    }
    EXPECT_TRUE(player->UseDSound());
    EXPECT_EQ(player->DSWaveOut().Input(), &player->AudioFile());
    EXPECT_EQ(player->DSWaveOut().Output(), player.get());
    EXPECT_EQ(player->PitchChanger().Input(), nullptr);
    player->Stop();
}

TEST_F(PlayerFixture, PlayDoesNothingWithoutAFileOrWhilePlaying) {
    auto player = makePlayer();
    int starts = 0;
    player->OnStart = [&](TMMComponent*) { ++starts; };
    // With no file set, Play neither fires OnStart nor opens a device. A second Play while playing
    // is ignored, so there is one start and one unreleased ring.
    player->Play();
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(player->DSWaveOut().DeviceOpen());
    player->SetFileName(file);
    player->Play();
    player->Play();
    EXPECT_EQ(starts, 1);
    const auto rings = api->Rings();
    EXPECT_EQ(std::count_if(rings.begin(), rings.end(), [](auto& r) { return !r->released; }), 1);
    player->Stop();
}

TEST_F(PlayerFixture, PlaysToTheEndThenStopsOnceAndStartsAgainFromZero) {
    auto player = makePlayer();
    player->SetFileName(file);
    int stops = 0;
    int64_t data = 0;
    player->OnStop = [&](TMMComponent*) { ++stops; };
    player->OnData = [&](TMMDSPComponent* sender, PWaveHdr buffer) {
        EXPECT_EQ(sender, player.get());
        data += buffer->dwBytesRecorded;
    };
    player->Play();
    // 3600 ms covers the 3 s file plus draining the queued buffers. OnData must have reported at
    // least 3 s of 4-byte frames, that is 529200 bytes.
    run(3600);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(player->DSWaveOut().DeviceOpen());
    EXPECT_GE(data, 44100 * 3 * 4);
    player->Play();
    run(100);
    EXPECT_EQ(heardAt(0), 0); // the new ring starts at the file's start
    player->Stop();
    EXPECT_EQ(stops, 2);
}

TEST_F(PlayerFixture, SeekFiresNeitherPauseNorRestart) {
    // The same seek runs once while playing and once after pausing the device. The seek must keep
    // the paused state and fire no pause or restart.
    for (bool paused : {false, true}) {
        auto player = makePlayer();
        player->SetFileName(file);
        int pauses = 0, restarts = 0;
        player->OnPause = [&](TMMComponent*) { ++pauses; };
        player->OnRestart = [&](TMMComponent*) { ++restarts; };
        player->Play();
        run(300);
        if (paused) player->DSWaveOut().PauseDevice();
        const int pausesBefore = pauses;
        player->SetPosition(2000);
        EXPECT_EQ(pauses, pausesBefore) << "paused " << paused;
        EXPECT_EQ(restarts, 0) << "paused " << paused;
        EXPECT_EQ(player->DSWaveOut().DevicePaused(), paused);
        EXPECT_EQ(player->Position(), 2000);
        if (!paused) {
            const size_t mark = api->Rings().back()->heard.size();
            run(200);
            EXPECT_NEAR(player->Position(), 2200, 30);
            // What is heard after the seek is the file from 2 s on.
            const auto& heard = api->Rings().back()->heard;
            ASSERT_GT(heard.size(), mark + 4);
            bool found = false;
            // 2000 ms is frame 88200, whose left sample is 176400. Truncated to 16 bits this is
            // 45328. The scan moves in whole samples from the mark taken before the seek.
            const uint16_t wanted = static_cast<uint16_t>(2000 * 44100 / 1000 * 2);
            for (size_t i = mark; i + 2 <= heard.size() && !found; i += 2) {
                uint16_t s;
                std::memcpy(&s, heard.data() + i, 2);
                found = s == wanted;
            }
            EXPECT_TRUE(found);
        }
        player->Stop();
    }
}

TEST_F(PlayerFixture, ResumesAtTheHeardPositionWhenPositionsAreKept) {
    auto player = makePlayer();
    player->SetFileName(file);
    // With positions kept, Stop rewinds the file from where the chain had read ahead to the heard
    // position. The next Play then starts there and not at zero.
    player->SetResetPosition(false);
    player->Play();
    run(1000);
    const int32_t heard = player->Position();
    EXPECT_NEAR(heard, 1000, 30);
    player->Stop();
    // The file went back from where the chain had read ahead to what was heard.
    EXPECT_EQ(player->AudioFile().GetPosition(), heard);
    EXPECT_EQ(player->Position(), heard);
    player->Play();
    run(50);
    const int16_t first = heardAt(0);
    // This is the left sample at the heard position. For 1000 ms that is 88200 & 0xFFFF = 22664.
    // The tolerance of 4 allows two frames.
    const int expected = static_cast<int>(static_cast<int64_t>(heard) * 44100 / 1000 * 2) & 0xFFFF;
    EXPECT_NEAR(static_cast<uint16_t>(first), expected, 4);
    player->Stop();
}

TEST_F(PlayerFixture, WaveOutputPlaysThroughThePitchChanger) {
    // An instant sound service: buffers come back as soon as they are queued.
    auto instant = std::make_shared<ScriptedWaveService>(ScriptedWaveService::ClockMode::Instant);
    instant->AddDevice(WaveDirection::Out, ScriptedWaveService::Device{});
    struct Case {
        float pitch;
        int64_t bytes; // what the 3 s file becomes
    };
    // Pitch 50 plays 1.5 times as fast, so 3 s becomes 2 s of 4-byte frames. Pitch -50 halves the
    // speed and gives 6 s.
    for (const Case& c : {Case{0, 44100 * 3 * 4}, Case{50, 44100 * 2 * 4}, Case{-50, 44100 * 6 * 4}}) {
        TMMAudioPlayer player(instant, layer);
        player.SetFileName(file);
        // Device 0 with DirectSound left off sends the chain through WaveOut and the pitch
        // changer.
        player.SetDeviceID(0);
        player.SetPitch(c.pitch);
        int64_t data = 0;
        int stops = 0;
        player.OnData = [&](TMMDSPComponent*, PWaveHdr buffer) { data += buffer->dwBytesRecorded; };
        player.OnStop = [&](TMMComponent*) { ++stops; };
        player.Play();
        for (int i = 0; i < 2000 && stops == 0; ++i) {
            QCoreApplication::processEvents();
            MainThreadDispatcher::Instance().ProcessPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(stops, 1) << c.pitch;
        // Within a buffer or two: the pitch changer rounds at buffer edges, the file adds a tail.
        EXPECT_NEAR(static_cast<double>(data), static_cast<double>(c.bytes), 2 * 8192.0) << c.pitch;
        EXPECT_FALSE(player.WaveOut().DeviceOpen());
    }
}

} // namespace

/*
 * Checks a host that loads DSP plug-in libraries, lists and selects their modules, initialises one
 * and runs 16-bit PCM through it, either pushed in through BufferReady or pulled through
 * BufferLoad. PluginLog opens the same library a second time so its static TestPluginLog can be
 * read and reset, since both opens share one loaded copy. RampSource feeds ramps upstream of the
 * host, and Buffer lays a header and its samples out in one block. The HostChain fixture wires the
 * source to the host and runs Opened, InitModule and Started in that order.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <numeric>
#include <string>
#include <vector>

#include "dsp/plugin/MMDSPPlugin.h"
#include "plugins/TestPlugin.h"

namespace {

std::string pluginPath(const char* name) {
    return std::string(TEST_PLUGIN_DIR) + "/" + name + ".so";
}

// Keeps a test plug-in loaded so its recorded calls survive the host's load and unload.
struct PluginLog {
    // RTLD_NOW binds every symbol at open; a library without testPluginLog leaves log null.
    explicit PluginLog(const char* name) : handle(dlopen(pluginPath(name).c_str(), RTLD_NOW)) {
        auto get = reinterpret_cast<TestPluginLog* (*)()>(dlsym(handle, "testPluginLog"));
        log = get ? get() : nullptr;
        // The log lives in the library's statics, so counts from an earlier test would still be
        // there while the library stays loaded.
        if (log) *log = TestPluginLog{};
    }
    ~PluginLog() { dlclose(handle); }
    void* handle;
    TestPluginLog* log;
};

// A source handing out `buffers` buffers of a ramp, then the end.
struct RampSource : TMMDSPComponent {
    int buffers = 3;
    int16_t next = 0;
    RampSource() {
        OnBufferLoad = [this](TMMDSPComponent*, PWaveHdr h, bool& more) {
            // After the last buffer, the header and `more` are left as the caller set them, so a
            // caller that cleared them sees zero bytes and the end.
            if (buffers == 0) return;
            --buffers;
            auto* s = reinterpret_cast<int16_t*>(h->lpData);
            for (uint32_t i = 0; i < h->dwBufferLength / 2; ++i)
                s[i] = next++;
            // Every buffer is filled to its full length.
            h->dwBytesRecorded = h->dwBufferLength;
            more = buffers > 0;
        };
    }
};

struct Buffer {
    // The header sits at the front of the storage and lpData points just past it, so one vector
    // owns both.
    explicit Buffer(uint32_t bytes) : storage(sizeof(TMMAudioBuffer) + bytes) {
        header = reinterpret_cast<TMMAudioBuffer*>(storage.data());
        header->lpData = storage.data() + sizeof(TMMAudioBuffer);
        header->dwBufferLength = bytes;
    }
    int16_t* samples() { return reinterpret_cast<int16_t*>(header->lpData); }
    std::vector<uint8_t> storage;
    TMMAudioBuffer* header;
};

// Four bytes a frame, so a 16-byte buffer holds 4 frames, or 8 samples.
const WAVEFORMATEX stereo16 = PcmBuildFormat(16, 2, 44100);

TEST(PlugInLibrary, RefusedLibrariesLeaveNoPlugIn) {
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"no exports", pluginPath("no_exports")},
        {"version 15", pluginPath("bad_version")},
        {"missing file", "/nonexistent/dsp_none.so"},
    };
    for (const auto& c : cases) {
        TMMDSPPlugin host;
        // Covers no exported header, a header of version 15, and a path that does not exist.
        EXPECT_FALSE(host.LoadPlugIn(c.path)) << c.name;
        EXPECT_FALSE(host.HasPlugin()) << c.name;
        try {
            host.SelectModule(0);
            ADD_FAILURE() << c.name;
        } catch (const EMMPlugInError& e) {
            // With no plug-in there are no modules, so even index 0 is refused with this text.
            EXPECT_STREQ(e.what(), "Invalid Module index");
        }
    }
}

TEST(PlugInLibrary, ListsAtMostOneHundredModules) {
    TMMDSPPlugin host;
    ASSERT_TRUE(host.LoadPlugIn(pluginPath("many_modules")));
    // The library offers 101 modules; the host lists 100, with indices 0 to 99.
    EXPECT_EQ(host.PlugIn()->Count, 100);
    EXPECT_EQ(host.PlugIn()->Modules[99].Name, "M099");
    EXPECT_EQ(host.PlugIn()->Description, "Many");
    EXPECT_NO_THROW(host.SelectModule(99));
    EXPECT_THROW(host.SelectModule(100), EMMPlugInError);
    EXPECT_THROW(host.SelectModule(-1), EMMPlugInError);
}

TEST(PlugInLibrary, FileNameIsUpperCasedButLoadsFromTheRealPath) {
    TMMDSPPlugin host;
    ASSERT_TRUE(host.LoadPlugIn(pluginPath("layout_a")));
    // The stored name is upper-cased, yet the library was opened from its lower-case path, and the
    // module still initialises.
    EXPECT_EQ(host.PlugIn()->FileName.find("LAYOUT_A.SO") != std::string::npos, true);
    host.SetBufferSize(1024);
    EXPECT_NO_THROW(host.InitModule());
    EXPECT_TRUE(host.ModuleActive());
}

TEST(PlugInHost, LayoutAWithoutFormatGets22050HzMono) {
    PluginLog a("layout_a");
    TMMDSPPlugin host;
    int parent = 0;
    // The module receives this pointer as its hwndParent.
    host.ParentWindow = &parent;
    ASSERT_TRUE(host.LoadPlugIn(pluginPath("layout_a")));
    // With no wave format, the module gets 22050 Hz mono: 1000 bytes at two bytes a frame make 500
    // frames, and initialising calls Restart once after Init.
    host.SetBufferSize(1000);
    host.InitModule();
    EXPECT_EQ(a.log->rate, 22050);
    EXPECT_EQ(a.log->channels, 1);
    EXPECT_EQ(a.log->frames, 500);
    EXPECT_EQ(a.log->parent, &parent);
    EXPECT_EQ(a.log->restarts, 1);
    host.QuitModule();
    EXPECT_FALSE(host.ModuleActive());
    EXPECT_EQ(a.log->quits, 1);
}

TEST(PlugInHost, FailingInitRaises) {
    TMMDSPPlugin host;
    ASSERT_TRUE(host.LoadPlugIn(pluginPath("layout_a")));
    // Module 1 of layout_a returns 1 from its Init, which the host treats as failure.
    host.SelectModule(1);
    try {
        host.InitModule();
        FAIL();
    } catch (const EMMPlugInError& e) {
        EXPECT_STREQ(e.what(), "Unable to initialise Module");
    }
}

TEST(PlugInHost, RefusesFormatsOtherThan16BitPcm) {
    TMMDSPPlugin host;
    // Only 16-bit PCM is accepted; a null format is accepted without error.
    const auto eight = PcmBuildFormat(8, 2, 44100);
    try {
        host.SetPWaveFormat(&eight);
        FAIL();
    } catch (const EMMPlugInError& e) {
        EXPECT_STREQ(e.what(), "Invalid WaveFormat");
    }
    EXPECT_NO_THROW(host.SetPWaveFormat(nullptr));
    EXPECT_NO_THROW(host.SetPWaveFormat(&stereo16));
}

struct HostChain : ::testing::Test {
    RampSource source;
    TMMDSPPlugin host;
    void open(const char* plugin, uint32_t bufferSize) {
        source.SetPWaveFormat(&stereo16);
        source.SetOutput(&host);
        ASSERT_TRUE(host.LoadPlugIn(pluginPath(plugin)));
        host.SetBufferSize(static_cast<int32_t>(bufferSize));
        host.Opened();
        host.InitModule();
        host.Started();
    }
};

// 16 bytes of stereo are 4 frames. When enabled, the module halves the last sample from 800 to
// 400; when disabled, it stays 800.
TEST_F(HostChain, PushProcessesInPlaceUnlessDisabled) {
    PluginLog a("layout_a");
    open("layout_a", 16);
    for (bool enabled : {true, false}) {
        host.Enabled = enabled;
        Buffer b(16);
        for (int i = 0; i < 8; ++i)
            b.samples()[i] = static_cast<int16_t>(100 * (i + 1));
        b.header->dwBytesRecorded = 16;
        host.BufferReady(b.header);
        EXPECT_EQ(b.header->dwBytesRecorded, 16u);
        EXPECT_EQ(b.samples()[7], enabled ? 400 : 800) << enabled;
    }
}

TEST_F(HostChain, ShortPushBufferIsProcessedThroughAScratchBlock) {
    PluginLog a("layout_a");
    open("layout_a", 64);
    Buffer b(8); // smaller than the 64-byte block the module expects
    for (int i = 0; i < 4; ++i)
        b.samples()[i] = 1000;
    b.header->dwBytesRecorded = 8;
    // The 8 bytes are handled inside a 64-byte block, matching the 16 frames the module processes
    // per call, and the 4 samples come back halved to 500.
    host.BufferReady(b.header);
    EXPECT_EQ(b.samples()[3], 500);
}

TEST_F(HostChain, LayoutBHalvingInPushAndPull) {
    PluginLog b("layout_b_half");
    open("layout_b_half", 16);
    Buffer push(16);
    push.header->dwBytesRecorded = 16;
    host.BufferReady(push.header);
    // Module B keeps 2 of the 4 frames, so the push buffer shrinks to 8 bytes, and the rate it
    // sees comes from the source's stereo16 format.
    EXPECT_EQ(push.header->dwBytesRecorded, 8u);
    EXPECT_EQ(b.log->frames, 4);
    EXPECT_EQ(b.log->rate, 44100);

    // Pull: each upstream buffer of 4 frames leaves 2, so one caller buffer takes two loads.
    source.buffers = 10;
    source.next = 0;
    Buffer pull(16);
    bool more = false;
    host.BufferLoad(pull.header, more);
    EXPECT_EQ(pull.header->dwBytesRecorded, 16u);
    EXPECT_TRUE(more);
    EXPECT_EQ(source.buffers, 8);
    std::vector<int16_t> got(pull.samples(), pull.samples() + 8);
    // The first two frames of each 4-frame load survive: samples 0 to 3, then 8 to 11.
    EXPECT_EQ(got, (std::vector<int16_t>{0, 1, 2, 3, 8, 9, 10, 11}));
}

TEST_F(HostChain, PullRunsToTheEndOfTheSource) {
    PluginLog a("layout_a");
    open("layout_a", 16);
    source.buffers = 3;
    std::vector<int16_t> all;
    bool more = true;
    // The loop stops once the host reports no more. Three source buffers of 8 samples give 24
    // samples, each halved by the module.
    for (int guard = 0; more && guard < 10; ++guard) {
        Buffer pull(16);
        more = false;
        host.BufferLoad(pull.header, more);
        all.insert(all.end(), pull.samples(), pull.samples() + pull.header->dwBytesRecorded / 2);
    }
    EXPECT_FALSE(more);
    ASSERT_EQ(all.size(), 24u);
    EXPECT_EQ(all[23], 11); // 23 / 2 after the module halved it
}

TEST_F(HostChain, ThrowingPlugInLeavesAudioFlowing) {
    open("thrower", 16);
    Buffer b(16);
    for (int i = 0; i < 8; ++i)
        b.samples()[i] = 7;
    b.header->dwBytesRecorded = 16;
    // Process throws inside the plug-in, yet the buffer comes back whole and unchanged, and
    // UnloadPlugIn survives Quit throwing too.
    host.BufferReady(b.header);
    EXPECT_EQ(b.header->dwBytesRecorded, 16u);
    EXPECT_EQ(b.samples()[0], 7);
    EXPECT_NO_THROW(host.UnloadPlugIn());
    EXPECT_FALSE(host.HasPlugin());
}

TEST_F(HostChain, InactiveModulePassesThrough) {
    PluginLog a("layout_a");
    open("layout_a", 16);
    host.QuitModule();
    source.buffers = 1;
    Buffer pull(16);
    bool more = false;
    // After QuitModule the module is inactive, so the one pulled source buffer passes untouched
    // and its last sample is the last value the ramp wrote.
    host.BufferLoad(pull.header, more);
    EXPECT_EQ(pull.header->dwBytesRecorded, 16u);
    EXPECT_EQ(pull.samples()[7], source.next - 1); // unchanged
}

} // namespace

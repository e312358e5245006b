// Layout B: keeps the first half of the frames it is given.
#include "TestPlugin.h"

// Module B counts its calls and records the frames, channels and rate the host passes, but never
// touches the samples. It answers with half the frame count, so the host keeps the first half of
// each block.
static TestPluginLog logB;

static int32_t init(DSPModuleB*) {
    ++logB.inits;
    return 0;
}
static int32_t processSamples(DSPModuleB*, int16_t* s, int32_t frames, int32_t bits, int32_t channels,
                              int32_t rate) {
    ++logB.processes;
    logB.rate = rate;
    logB.channels = channels;
    logB.frames = frames;
    (void)bits;
    (void)s;
    // 4 frames give 2; an odd count rounds down, so 5 also gives 2.
    return frames / 2;
}
static void quit(DSPModuleB*) {
    ++logB.quits;
}

static DSPModuleB half = {"Half", nullptr, nullptr, nullptr, init, processSamples, quit, nullptr};
static void* getModule(int32_t i) {
    return i == 0 ? &half : nullptr;
}
static DSPPluginHeader header = {DSP_PLUGIN_VERSION, "Test layout B", getModule};

TEST_EXPORT DSPPluginHeader* winampDSPGetHeader2() {
    return &header;
}
TEST_EXPORT TestPluginLog* testPluginLog() {
    return &logB;
}

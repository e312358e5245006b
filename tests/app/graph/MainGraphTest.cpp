/*
 * Checks how MainGraph links its audio components: the links it is created with, the chain each
 * wiring method leaves from the input onwards, and what rewiring does to open devices. Every graph
 * is built on a scripted wave service running in real time with one input and one output device.
 * ChainFromInput gives the chain as a list of GraphNode values; describe prints it for failure
 * messages, and expectBothSidesLinked checks each node's Input() against its predecessor. Device
 * opens that happen on the main thread are awaited through pollMainThread and the
 * MainThreadDispatcher.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "app/graph/MainGraph.h"
#include "devices/testing/ScriptedWaveService.h"
#include "stream/MainThreadDispatcher.h"

namespace {
using enum GraphNode;

// A fresh service per graph, with a "Line in" input and a "Speakers" output that both offer every
// standard format.
std::shared_ptr<ScriptedWaveService> scriptedDevices() {
    auto service = std::make_shared<ScriptedWaveService>(ScriptedWaveService::ClockMode::RealTime);
    service->AddDevice(WaveDirection::In, {"Line in", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}});
    service->AddDevice(WaveDirection::Out, {"Speakers", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}});
    return service;
}

// Each node's name followed by a space, so a whole chain can be printed when a comparison fails.
std::string describe(const std::vector<GraphNode>& chain) {
    std::string text;
    for (GraphNode node : chain)
        text += std::string(GraphNodeName(node)) + " ";
    return text;
}

bool contains(const std::vector<GraphNode>& chain, GraphNode node) {
    return std::find(chain.begin(), chain.end(), node) != chain.end();
}

// Every link of the chain is set on both sides.
void expectBothSidesLinked(MainGraph& graph, const std::vector<GraphNode>& chain) {
    // Starting at 1 pairs every node with the one before it; a chain of one node checks nothing.
    for (size_t i = 1; i < chain.size(); ++i)
        EXPECT_EQ(graph.Component(chain[i]).Input(), &graph.Component(chain[i - 1]))
            << GraphNodeName(chain[i]);
}

// A new graph reaches only four nodes from its input, ending at MMPeakDetect2; the nodes from
// MMConnector2 to MMConnector3 are already linked by Output() among themselves, while
// MMRingBuffer2 has no input and is disabled.
TEST(MainGraph, CreatedWithTheTablesLinks) {
    MainGraph graph(scriptedDevices());
    EXPECT_EQ(graph.ChainFromInput(),
              (std::vector<GraphNode>{MMWaveIn1, MMRingBuffer1, Trigger, MMPeakDetect2}));
    EXPECT_EQ(graph.MMConnector2.Output(), &graph.EQStereo);
    EXPECT_EQ(graph.EQStereo.Output(), &graph.DSPPlugin);
    EXPECT_EQ(graph.DSPPlugin.Output(), &graph.MMWaveOut1);
    EXPECT_EQ(graph.MMWaveOut1.Output(), &graph.MMConnector1);
    EXPECT_EQ(graph.MMConnector1.Output(), &graph.PeakDetect);
    EXPECT_EQ(graph.PeakDetect.Output(), &graph.MMConnector3);
    EXPECT_EQ(graph.MMRingBuffer2.Input(), nullptr);
    EXPECT_EQ(graph.MMRingBuffer1.QueueMode(), qmRead);
    // Default capture format is 44100 Hz stereo; both devices use thread callbacks and the mapper
    // device.
    EXPECT_EQ(graph.MMWaveIn1.SampleRate(), 44100);
    EXPECT_EQ(graph.MMWaveIn1.Channels(), 2);
    EXPECT_EQ(graph.MMWaveIn1.CallBackMode(), cmThread);
    EXPECT_EQ(graph.MMWaveOut1.CallBackMode(), cmThread);
    EXPECT_EQ(graph.MMWaveIn1.DeviceID(), MapperId);
    EXPECT_EQ(graph.MMWaveOut1.DeviceID(), MapperId);
    EXPECT_EQ(graph.EQStereo.Filters().Count(), 1);
    EXPECT_FALSE(graph.DSPPlugin.Enabled);
    EXPECT_FALSE(graph.MMRingBuffer2.Enabled());
    EXPECT_FALSE(TMMConnector::EnterIdle());
}

TEST(MainGraph, EachWiringLinksTheChainOfItsTable) {
    const std::vector<GraphNode> inputOnly{MMWaveIn1,    MMRingBuffer1, MMPeakDetect2,
                                           MMConnector2, DSPPlugin,     MMConnector1};
    const std::vector<GraphNode> fullDuplex{MMWaveIn1,  MMRingBuffer1, MMPeakDetect2, MMConnector2,
                                            EQStereo,   DSPPlugin,     MMWaveOut1,    MMConnector1,
                                            PeakDetect, MMConnector3,  MMRingBuffer2};
    // The same chain with AccurateEQ in EQStereo's place.
    std::vector<GraphNode> accurate = fullDuplex;
    std::replace(accurate.begin(), accurate.end(), EQStereo, AccurateEQ);
    struct Case {
        const char* name;
        std::vector<void (MainGraph::*)()> wirings; // applied in order; the last one is checked
        // A reference to one of the vectors above, which outlive the cases.
        const std::vector<GraphNode>& chain;
        TMMQueueMode mode;
        // Cases that give no fifth value run with the ordinary equaliser.
        bool accurate = false;
    } cases[] = {
        {"input only at start", {&MainGraph::WireInputOnly}, inputOnly, qmNone},
        {"full duplex at start", {&MainGraph::WireFullDuplex}, fullDuplex, qmDuplex},
        {"input only after full duplex",
         {&MainGraph::WireFullDuplex, &MainGraph::WireInputOnly},
         inputOnly,
         qmNone},
        {"full duplex after input only",
         {&MainGraph::WireInputOnly, &MainGraph::WireFullDuplex},
         fullDuplex,
         qmDuplex},
        {"accurate full duplex", {&MainGraph::WireFullDuplex}, accurate, qmDuplex, true},
        {"accurate full duplex after input only",
         {&MainGraph::WireInputOnly, &MainGraph::WireFullDuplex},
         accurate,
         qmDuplex,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh graph per case, so each sequence of wirings starts from the constructor's links;
        // the accurate flag is set first, and the accurate cases then expect AccurateEQ wherever
        // EQStereo would stand.
        MainGraph graph(scriptedDevices());
        graph.SetAccurate(c.accurate);
        for (auto wiring : c.wirings)
            (graph.*wiring)();
        const std::vector<GraphNode> chain = graph.ChainFromInput();
        // The actual chain may run past the expected one, so only its start is compared; the size
        // assert keeps std::equal from reading past the end of chain.
        ASSERT_GE(chain.size(), c.chain.size()) << describe(chain);
        EXPECT_TRUE(std::equal(c.chain.begin(), c.chain.end(), chain.begin())) << describe(chain);
        expectBothSidesLinked(graph, chain);
        // Ring buffer 1 has no queue after input-only wiring and a duplex queue after full duplex,
        // whatever wiring came before.
        EXPECT_EQ(graph.MMRingBuffer1.QueueMode(), c.mode);
        // The trigger of the offline runs is out of the real-time chain.
        EXPECT_FALSE(contains(chain, Trigger));
        EXPECT_EQ(graph.Trigger.Output(), nullptr);
        EXPECT_FALSE(contains(chain, c.accurate ? EQStereo : AccurateEQ)) << describe(chain);
        // FullDuplexWired follows the last wiring applied, not the first.
        EXPECT_EQ(graph.FullDuplexWired(), c.mode == qmDuplex);
        if (c.mode == qmNone) {
            EXPECT_FALSE(contains(chain, EQStereo)) << describe(chain);
            EXPECT_FALSE(contains(chain, MMWaveOut1)) << describe(chain);
        }
    }
}

// Hands done and a five-second limit to the dispatcher's WaitServing and returns its answer; the
// callers assert on it, so reaching the limit fails the test.
bool pollMainThread(const std::function<bool()>& done) {
    return MainThreadDispatcher::Instance().WaitServing(done, std::chrono::seconds(5));
}

// Starting the input of a full-duplex graph opens the output too, two handles in all; switching to
// input-only closes both, a start then opens the input alone, and switching back to full duplex
// closes that one as well.
TEST(MainGraph, AWiringClosesBothDevicesFirst) {
    auto service = scriptedDevices();
    MainGraph graph(service);
    graph.WireFullDuplex();
    graph.MMWaveIn1.StartDevice();
    ASSERT_TRUE(graph.MMWaveIn1.DeviceStarted());
    // The output's open is awaited on the main thread rather than checked at once.
    ASSERT_TRUE(pollMainThread([&] { return graph.MMWaveOut1.DeviceOpen(); }));
    EXPECT_EQ(service->OpenHandleCount(), 2);

    graph.WireInputOnly();
    EXPECT_FALSE(graph.MMWaveIn1.DeviceOpen());
    EXPECT_FALSE(graph.MMWaveOut1.DeviceOpen());
    EXPECT_EQ(service->OpenHandleCount(), 0);

    graph.MMWaveIn1.StartDevice();
    ASSERT_TRUE(graph.MMWaveIn1.DeviceStarted());
    EXPECT_EQ(service->OpenHandleCount(), 1); // input-only plays nothing
    graph.WireFullDuplex();
    EXPECT_EQ(service->OpenHandleCount(), 0);
}

TEST(MainGraph, AnOutputThatFailsToOpenLeavesTheGraphReadyForTheNextWiring) {
    // The output device refuses every format, so starting the input in full duplex throws
    // EMMWaveOutError.
    auto service = std::make_shared<ScriptedWaveService>(ScriptedWaveService::ClockMode::RealTime);
    service->AddDevice(WaveDirection::In, {"Line in", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}});
    ScriptedWaveService::Device out{"Speakers", 0x0100, WAVE_FORMAT_ALL_STANDARD, {}};
    out.accepts = [](const WAVEFORMATEX&) { return false; };
    service->AddDevice(WaveDirection::Out, out);
    MainGraph graph(service);
    graph.WireFullDuplex();
    EXPECT_THROW(graph.MMWaveIn1.StartDevice(), EMMWaveOutError);

    graph.WireInputOnly();
    // After input-only wiring, no component of the graph is left opened, checked by every
    // GraphNode index below GraphNodeCount, and the input then starts alone.
    for (int i = 0; i < GraphNodeCount; ++i)
        EXPECT_FALSE(graph.Component(GraphNode(i)).IsOpened()) << GraphNodeName(GraphNode(i));
    graph.MMWaveIn1.StartDevice();
    EXPECT_TRUE(graph.MMWaveIn1.DeviceStarted());
}

} // namespace

/*
 * Holds the main processing graph. The constructor gives each component its settings and
 * createLinks sets the starting links; after that, every re-link goes through Wire, which first
 * closes both devices and waits until they report closed. A wiring is a list of WiringStep applied
 * in order, naming components by GraphNode, which Component and NodeOf translate to and from
 * members. ChainFromInput follows the Output links from MMWaveIn1 to report the live chain, and
 * FullDuplexWired checks that chain for MMWaveOut1.
 */
#include "app/graph/MainGraph.h"

#include <algorithm>
#include <chrono>

#include "dsp/equalizer/MMEQFilter.h"
#include "stream/MainThreadDispatcher.h"

// Both devices are given the same service. The SetEnterIdle call below is made on the class, so it
// reaches every TMMConnector, not only these three.
MainGraph::MainGraph(std::shared_ptr<WaveService> service) : MMWaveOut1(service), MMWaveIn1(service) {
    MMWaveIn1.Name = "MMWaveIn1";
    MMWaveIn1.SetBufferSize(8192);
    MMWaveIn1.SetNumBuffers(4);
    MMWaveIn1.SetCallBackMode(cmThread);
    MMWaveIn1.SetDeviceID(MapperId);
    MMWaveIn1.SetMode(mStereo);
    MMWaveIn1.SetChannels(2);
    MMWaveIn1.SetBitLength(b16Bit);
    MMWaveIn1.SetSampleRate(44100);
    MMWaveIn1.SetTimeFormat(tfMillisecond);
    MMWaveIn1.SetPriority(tpHighest);

    MMRingBuffer1.Name = "MMRingBuffer1";
    MMRingBuffer1.SetNumBuffers(2);
    MMRingBuffer1.SetQueueMode(qmRead);
    MMRingBuffer1.SetTimeOut(-1);

    Trigger.Name = "Trigger";
    Trigger.SetBufferSize(8192);
    Trigger.SetTimeFormat(tfMillisecond);

    MMPeakDetect2.Name = "MMPeakDetect2";
    MMPeakDetect2.SetFFTLength(2048);
    MMPeakDetect2.SetWindow(fwBlackman);
    MMPeakDetect2.SetDetectPeaks(false);

    MMConnector2.Name = "MMConnector2";
    EQStereo.Name = "EQStereo";
    EQStereo.SetSampleRate(44100);
    EQStereo.SetFFTLength(2048);
    EQStereo.SetWindow(fwHanning);
    EQStereo.Filters().Add(new TMMEQFilter(20.0f, 25.0f, 0.0f));

    AccurateEQ.Name = "AccurateEQ";

    DSPPlugin.Name = "DSPPlugin";
    DSPPlugin.Enabled = false;

    MMWaveOut1.Name = "MMWaveOut1";
    MMWaveOut1.SetBufferSize(8192);
    MMWaveOut1.SetNumBuffers(4);
    // Played buffers are handled on the device's own thread, where the whole chain above is
    // pulled: the main thread only draws.
    MMWaveOut1.SetCallBackMode(cmThread);
    MMWaveOut1.SetDeviceID(MapperId);
    MMWaveOut1.SetTimeFormat(tfMillisecond);
    MMWaveOut1.SetPriority(tpHighest);

    MMConnector1.Name = "MMConnector1";
    PeakDetect.Name = "PeakDetect";
    PeakDetect.SetFFTLength(8192);
    PeakDetect.SetWindow(fwRectangular);
    MMConnector3.Name = "MMConnector3";

    MMRingBuffer2.Name = "MMRingBuffer2";
    MMRingBuffer2.SetBufferSize(8192);
    MMRingBuffer2.SetNumBuffers(30);
    MMRingBuffer2.SetQueueMode(qmWrite);
    MMRingBuffer2.SetEnabled(false);
    MMRingBuffer2.SetTimeOut(-1);

    // The connectors refresh their displays as soon as data arrives, not one idle round later.
    TMMConnector::SetEnterIdle(false);
    createLinks();
}

// Closing here stops both devices' buffer traffic before any member is destroyed.
MainGraph::~MainGraph() {
    CloseDevices();
}

// Sets two chains that these links do not join: MMWaveIn1 through MMRingBuffer1 and Trigger to
// MMPeakDetect2, and MMConnector2 through EQStereo, DSPPlugin, MMWaveOut1, MMConnector1 and
// PeakDetect to MMConnector3.
void MainGraph::createLinks() {
    MMWaveIn1.SetOutput(&MMRingBuffer1);
    MMRingBuffer1.SetOutput(&Trigger);
    Trigger.SetOutput(&MMPeakDetect2);
    MMConnector2.SetOutput(&EQStereo);
    EQStereo.SetOutput(&DSPPlugin);
    DSPPlugin.SetOutput(&MMWaveOut1);
    MMWaveOut1.SetOutput(&MMConnector1);
    MMConnector1.SetOutput(&PeakDetect);
    PeakDetect.SetOutput(&MMConnector3);
}

// Input levels and scopes go on MMConnector2, and output levels and the spectrum go on
// MMConnector1; MMConnector3 gets no display here.
void MainGraph::AttachDisplays(const MainDisplays& d) {
    MMConnector2.SetLevel1(d.MMLevelInL);
    MMConnector2.SetLevel2(d.MMLevelInR);
    MMConnector2.SetOscope1(d.os_l);
    MMConnector2.SetOscope2(d.os_r);
    MMConnector1.SetLevel1(d.MMLevelOutL);
    MMConnector1.SetLevel2(d.MMLevelOutR);
    MMConnector1.SetSpectrum1(d.q_spec);
}

void MainGraph::CloseDevices() {
    MMWaveIn1.CloseDevice();
    MMWaveOut1.CloseDevice();
    // A device that was handing a buffer down the chain finishes that buffer first and completes
    // its close from a message to the main thread; links must not change before it has.
    auto& dispatcher = MainThreadDispatcher::Instance();
    // The devices count as closed only when neither reports its device open nor itself opened.
    const auto closed = [this] {
        return !MMWaveIn1.DeviceOpen() && !MMWaveIn1.IsOpened() && !MMWaveOut1.DeviceOpen() &&
               !MMWaveOut1.IsOpened();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Pending main-thread messages run first, since a device's close may complete from one; the
    // dispatcher then waits up to 5 ms for the condition. After 5 seconds the loop stops waiting
    // and the cleanup below runs anyway.
    while (!closed() && std::chrono::steady_clock::now() < until) {
        dispatcher.ProcessPending();
        dispatcher.WaitServing(closed, std::chrono::milliseconds(5));
    }
    // An input whose start failed at the output (a device that cannot open) leaves the components
    // its open walk had reached open; the next wiring must find them closed.
    for (TMMDSPComponent* c : std::initializer_list<TMMDSPComponent*>{
             &MMRingBuffer1, &MMPeakDetect2, &MMConnector2, &EQStereo, &DSPPlugin, &MMConnector1, &PeakDetect,
             &MMConnector3, &MMRingBuffer2, &AccurateEQ})
        if (c->IsOpened()) c->Closed();
}

void MainGraph::Wire(std::span<const WiringStep> steps) {
    // The devices are closed before any step runs, so the links change only after the wait in
    // CloseDevices.
    CloseDevices();
    for (const WiringStep& step : steps) {
        TMMDSPComponent& component = Component(step.component);
        switch (step.kind) {
        case WiringStep::SetInput:
            component.SetInput(&Component(step.target));
            break;
        case WiringStep::SetOutput:
            component.SetOutput(&Component(step.target));
            break;
        case WiringStep::SetQueueMode:
            // Valid only when step.component names MMRingBuffer1 or MMRingBuffer2, as the cast
            // does not check the type.
            static_cast<TMMRingBuffer&>(component).SetQueueMode(step.mode);
            break;
        }
    }
}

TMMDSPComponent& MainGraph::Component(GraphNode node) {
    switch (node) {
    case GraphNode::MMWaveIn1:
        return MMWaveIn1;
    case GraphNode::MMRingBuffer1:
        return MMRingBuffer1;
    case GraphNode::Trigger:
        return Trigger;
    case GraphNode::MMPeakDetect2:
        return MMPeakDetect2;
    case GraphNode::MMConnector2:
        return MMConnector2;
    case GraphNode::EQStereo:
        return EQStereo;
    case GraphNode::DSPPlugin:
        return DSPPlugin;
    case GraphNode::MMWaveOut1:
        return MMWaveOut1;
    case GraphNode::MMConnector1:
        return MMConnector1;
    case GraphNode::PeakDetect:
        return PeakDetect;
    case GraphNode::MMConnector3:
        return MMConnector3;
    case GraphNode::MMRingBuffer2:
        return MMRingBuffer2;
    case GraphNode::AccurateEQ:
        return AccurateEQ;
    }
    // Reached only for a value outside the listed cases, which then maps to MMWaveIn1.
    return MMWaveIn1;
}

// Compares addresses against every GraphNode from 0 to GraphNodeCount - 1, so a null pointer or a
// component outside this graph matches nothing.
bool MainGraph::NodeOf(const TMMDSPComponent* component, GraphNode& node) const {
    for (int i = 0; i < GraphNodeCount; ++i) {
        auto candidate = static_cast<GraphNode>(i);
        if (&const_cast<MainGraph*>(this)->Component(candidate) == component) {
            node = candidate;
            return true;
        }
    }
    return false;
}

std::vector<GraphNode> MainGraph::ChainFromInput() const {
    std::vector<GraphNode> chain;
    const TMMDSPComponent* component = &MMWaveIn1;
    GraphNode node;
    // The size bound ends the walk after GraphNodeCount + 1 entries, so a cycle in the links
    // cannot loop forever; a null Output or a component outside this graph also ends the chain.
    while (component && NodeOf(component, node) && chain.size() <= GraphNodeCount) {
        chain.push_back(node);
        component = component->Output();
    }
    return chain;
}

bool MainGraph::FullDuplexWired() const {
    const std::vector<GraphNode> chain = ChainFromInput();
    // MMWaveOut1 counts only when it is reached by following the Output links from MMWaveIn1;
    // linked anywhere else, it does not.
    return std::find(chain.begin(), chain.end(), GraphNode::MMWaveOut1) != chain.end();
}

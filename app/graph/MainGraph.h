#pragma once
// The real-time graph of the main window without the window: every processing component the
// main window owns, created with its settings, and the two real-time wirings. The window, the
// player and the batch window re-link it only through this object, and every wiring closes both
// devices first, so links never change while buffers flow.
//
// Threads: everything here belongs to the main thread. The devices run their buffer traffic on
// their own threads once started; nothing here is touched from there.

#include <memory>
#include <string_view>

#include "app/graph/Wirings.h"
#include "devices/wave/MMWaveIn.h"
#include "devices/wave/MMWaveOut.h"
#include "dsp/accurate/MMAccurateEqualizer.h"
#include "dsp/displays/MMPeakDetect.h"
#include "dsp/equalizer/MMEqualizer.h"
#include "dsp/plugin/MMDSPPlugin.h"
#include "stream/MMConnector.h"
#include "stream/MMRingBuffer.h"
#include "stream/MMTrigger.h"

class WaveService;

// The displays the connectors feed. The window owns them; null leaves a slot empty.
struct MainDisplays {
    ConnectorDisplay* MMLevelInL = nullptr;
    ConnectorDisplay* MMLevelInR = nullptr;
    ConnectorDisplay* os_l = nullptr;
    ConnectorDisplay* os_r = nullptr;
    ConnectorDisplay* MMLevelOutL = nullptr;
    ConnectorDisplay* MMLevelOutR = nullptr;
    ConnectorDisplay* q_spec = nullptr;
};

class MainGraph {
public:
    // On the process's wave service, or on the one given (tests inject faults through it).
    explicit MainGraph(std::shared_ptr<WaveService> service = nullptr);
    ~MainGraph();
    MainGraph(const MainGraph&) = delete;
    MainGraph& operator=(const MainGraph&) = delete;

    TMMRingBuffer MMRingBuffer1;
    TMMTrigger Trigger;
    TMMPeakDetect MMPeakDetect2;
    TMMConnector MMConnector2;
    TMMEqualizer EQStereo;
    TMMDSPPlugin DSPPlugin;
    TMMConnector MMConnector1;
    TMMPeakDetect PeakDetect;
    TMMConnector MMConnector3;
    TMMRingBuffer MMRingBuffer2;
    // The opt-in accurate equalizer; linked in the place of EQStereo when Accurate() is set.
    TMMAccurateEqualizer AccurateEQ;
    // The devices come last, so they go first: their threads may still hand a buffer down the
    // chain until they are destroyed, and the components below must outlive that.
    TMMWaveOut MMWaveOut1;
    TMMWaveIn MMWaveIn1;

    void AttachDisplays(const MainDisplays& displays);

    // Closes MMWaveIn1 and MMWaveOut1, then applies the wiring's steps in order.
    void WireInputOnly() { Wire(InputOnlyWiring()); }
    void WireFullDuplex() { Wire(accurate_ ? AccurateFullDuplexWiring() : FullDuplexWiring()); }
    void Wire(std::span<const WiringStep> steps);
    void CloseDevices();
    // Which equalizer the next full-duplex wiring links: the accurate one or EQStereo. Setting it
    // changes no link; the window re-wires.
    bool Accurate() const { return accurate_; }
    void SetAccurate(bool accurate) { accurate_ = accurate; }
    // True while the full-duplex chain is linked (MMWaveOut1 is reached from the input).
    bool FullDuplexWired() const;

    // The component a wiring step names.
    TMMDSPComponent& Component(GraphNode node);
    // The chain as it is linked now, from MMWaveIn1 along the Output links.
    std::vector<GraphNode> ChainFromInput() const;
    // The node of a component of this graph; false for anything else.
    bool NodeOf(const TMMDSPComponent* component, GraphNode& node) const;

private:
    void createLinks();

    bool accurate_ = false;
};

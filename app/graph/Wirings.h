#pragma once
// The real-time wirings of the main window as step tables: each step sets one link (an Output
// assignment also sets the next component's Input) or the ring buffer's queue mode. MainGraph
// closes both devices and then runs the steps in order.

#include <span>
#include <string_view>

#include "stream/MMRingBuffer.h"

enum class GraphNode {
    MMWaveIn1,
    MMRingBuffer1,
    Trigger,
    MMPeakDetect2,
    MMConnector2,
    EQStereo,
    DSPPlugin,
    MMWaveOut1,
    MMConnector1,
    PeakDetect,
    MMConnector3,
    MMRingBuffer2,
    AccurateEQ,
};
constexpr int GraphNodeCount = 13;

std::string_view GraphNodeName(GraphNode node);

struct WiringStep {
    enum Kind { SetInput, SetOutput, SetQueueMode };
    Kind kind;
    GraphNode component;
    GraphNode target = GraphNode::MMWaveIn1; // SetInput, SetOutput
    TMMQueueMode mode = qmNone;              // SetQueueMode
};

// Input-only: the input analysed and shown, nothing played (no equalizer, no output device).
std::span<const WiringStep> InputOnlyWiring();
// Full duplex: the input through the equalizer and the plug-in to the output device, whose played
// buffers go on to the output analysis and the recording tap.
std::span<const WiringStep> FullDuplexWiring();
// Full duplex with the accurate equalizer AccurateEQ in the place of EQStereo.
std::span<const WiringStep> AccurateFullDuplexWiring();

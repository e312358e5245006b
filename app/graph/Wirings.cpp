/*
 * Defines, at compile time, the three step tables that wire the real-time graph and the name table
 * of its nodes. Each table first sets the ring buffer's input to the wave-in device and its queue
 * mode, then chains SetOutput steps from node to node in the order the data runs. The accessors
 * hand the tables out as spans over static storage, so a caller can keep them for the program's
 * lifetime.
 */
#include "app/graph/Wirings.h"

#include <array>

namespace {
using enum GraphNode;
// Builds a SetOutput step; mode keeps its default qmNone, which only SetQueueMode steps read.
constexpr WiringStep link(GraphNode from, GraphNode to) {
    return {WiringStep::SetOutput, from, to};
}

// Ends at MMConnector1 after the plug-in, with qmNone. Trigger, both equalizers, the output device
// and every node after it stay unwired.
constexpr std::array inputOnly{
    WiringStep{WiringStep::SetInput, MMRingBuffer1, MMWaveIn1},
    WiringStep{WiringStep::SetQueueMode, MMRingBuffer1, MMWaveIn1, qmNone},
    link(MMRingBuffer1, MMPeakDetect2),
    link(MMPeakDetect2, MMConnector2),
    link(MMConnector2, DSPPlugin),
    link(DSPPlugin, MMConnector1),
};

// Differs from accurateFullDuplex only in the equalizer placed between MMConnector2 and the
// plug-in.
constexpr std::array fullDuplex{
    WiringStep{WiringStep::SetInput, MMRingBuffer1, MMWaveIn1},
    WiringStep{WiringStep::SetQueueMode, MMRingBuffer1, MMWaveIn1, qmDuplex},
    link(MMRingBuffer1, MMPeakDetect2),
    link(MMPeakDetect2, MMConnector2),
    link(MMConnector2, EQStereo),
    link(EQStereo, DSPPlugin),
    link(DSPPlugin, MMWaveOut1),
    link(MMWaveOut1, MMConnector1),
    link(MMConnector1, PeakDetect),
    link(PeakDetect, MMConnector3),
    link(MMConnector3, MMRingBuffer2),
};

constexpr std::array accurateFullDuplex{
    WiringStep{WiringStep::SetInput, MMRingBuffer1, MMWaveIn1},
    WiringStep{WiringStep::SetQueueMode, MMRingBuffer1, MMWaveIn1, qmDuplex},
    link(MMRingBuffer1, MMPeakDetect2),
    link(MMPeakDetect2, MMConnector2),
    link(MMConnector2, AccurateEQ),
    link(AccurateEQ, DSPPlugin),
    link(DSPPlugin, MMWaveOut1),
    link(MMWaveOut1, MMConnector1),
    link(MMConnector1, PeakDetect),
    link(PeakDetect, MMConnector3),
    link(MMConnector3, MMRingBuffer2),
};

// Indexed by the enumerators' values, so the names must keep GraphNode's declaration order; more
// than GraphNodeCount names would not compile.
constexpr std::array<std::string_view, GraphNodeCount> names{
    "MMWaveIn1",  "MMRingBuffer1", "Trigger",    "MMPeakDetect2", "MMConnector2",  "EQStereo",  "DSPPlugin",
    "MMWaveOut1", "MMConnector1",  "PeakDetect", "MMConnector3",  "MMRingBuffer2", "AccurateEQ"};
} // namespace

// The node must be one of the declared enumerators. For example, MMConnector1 has value 8 and
// names[8] is "MMConnector1".
std::string_view GraphNodeName(GraphNode node) {
    return names[static_cast<int>(node)];
}

std::span<const WiringStep> InputOnlyWiring() {
    return inputOnly;
}
std::span<const WiringStep> FullDuplexWiring() {
    return fullDuplex;
}
std::span<const WiringStep> AccurateFullDuplexWiring() {
    return accurateFullDuplex;
}

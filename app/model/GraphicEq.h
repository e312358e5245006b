#pragma once
// The "GraphicEQ:" text that headphone-correction lists and other equalizers exchange: one line
// "GraphicEQ: f1 g1; f2 g2; ..." of frequencies in Hz and gains in dB, frequencies rising.
// Importing reads the curve's gain at each band centre, interpolated linearly over the logarithm
// of the frequency (the curve's first and last gains hold beyond its ends), rounded to whole dB
// and limited to the sliders' -12..12. Exporting writes the 31 centres with their gains.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/BandLayout.h"
#include "app/model/PresetStore.h"

class EGraphicEqError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GraphicEqPoint {
    double Frequency;
    double Gain;
};

// The points of a "GraphicEQ:" text. Raises EGraphicEqError with a message naming what is wrong
// (no "GraphicEQ:" line, a point that is not two numbers, a frequency not positive or not rising).
std::vector<GraphicEqPoint> ParseGraphicEq(std::string_view text);

// The slider positions for the bands' centres.
FaderPositions GraphicEqPositions(const std::vector<GraphicEqPoint>& curve, const BandLayout& layout);

// "GraphicEQ: 20 0; 25 -3; ..." with the bands' centres and the positions, ending in a line break.
std::string GraphicEqText(const BandLayout& layout, const FaderPositions& positions);

#pragma once
// Helpers of the display widget tests: test signals and the colours the widgets draw with.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "dsp/displays/DisplaySupport.h"

namespace displaytest {

// Interleaved 16-bit frames of a sine (`cycles` per `period` frames) on every channel.
inline std::vector<uint8_t> Sine16(int frames, int channels, double cycles, int period, double amplitude) {
    std::vector<uint8_t> data(static_cast<size_t>(frames) * channels * 2);
    for (int i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * cycles * i / period)));
        for (int c = 0; c < channels; ++c)
            std::memcpy(data.data() + 2 * (i * channels + c), &s, 2);
    }
    return data;
}

inline QImage Grab(QWidget& w) {
    return w.grab().toImage();
}

inline QColor Pixel(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

inline const QColor Aqua = ColorFromTColor(16776960);
inline const QColor Red = ColorFromTColor(255);
inline const QColor Teal = ColorFromTColor(8421376);
inline const QColor Maroon = ColorFromTColor(128);

} // namespace displaytest

/*
 * Turns a "GraphicEQ:" line into frequency and gain points, samples that curve at the band centres
 * as slider positions, and writes positions back as such a line. Parsing scans lines for the
 * keyword, splits the rest on ';' and each item on blanks, and checks every point as it goes.
 * GraphicEqPositions relies on the points rising strictly in frequency, which ParseGraphicEq
 * enforces.
 */
#include "app/model/GraphicEq.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace {
constexpr std::string_view Keyword = "GraphicEQ:";

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Accepts only a word that from_chars consumes whole and that is finite, so "12dB", "inf" and
// "nan" are refused.
bool parseNumber(std::string_view word, double& value) {
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size() && std::isfinite(value);
}

// Splits on spaces and tabs only and drops empty runs, so "1000   -3" gives the two words "1000"
// and "-3".
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}
} // namespace

std::vector<GraphicEqPoint> ParseGraphicEq(std::string_view text) {
    // The first line that starts with the keyword (other lines, such as a preamp, are ignored).
    std::string_view line;
    bool found = false;
    // Lines are trimmed before the test and the keyword is compared without case, so "
    // graphiceq:" also matches; the search stops at the first match.
    while (!text.empty() && !found) {
        const auto end = text.find('\n');
        const std::string_view candidate = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (candidate.size() >= Keyword.size() &&
            std::equal(Keyword.begin(), Keyword.end(), candidate.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            line = candidate.substr(Keyword.size());
            found = true;
        }
    }
    if (!found) throw EGraphicEqError("The file has no line starting with \"GraphicEQ:\".");

    std::vector<GraphicEqPoint> points;
    size_t start = 0;
    int index = 0;
    // The `<=` lets the item after the last ';' be read; when no ';' is left, start jumps past the
    // end and ends the loop. For "20 0; 25 -3" the items are "20 0", then "25 -3".
    while (start <= line.size()) {
        const auto end = line.find(';', start);
        const std::string_view item =
            trim(line.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? line.size() + 1 : end + 1;
        if (item.empty()) continue; // a trailing ';'
        // Counts only non-empty items, so an error names the point's place among the real points,
        // not among the empty slots of ";;".
        ++index;
        const auto w = words(item);
        GraphicEqPoint p{};
        if (w.size() != 2 || !parseNumber(w[0], p.Frequency) || !parseNumber(w[1], p.Gain))
            throw EGraphicEqError("Point " + std::to_string(index) + " (\"" + std::string(item) +
                                  "\") is not a frequency and a gain.");
        if (p.Frequency <= 0)
            throw EGraphicEqError("Point " + std::to_string(index) +
                                  " has a frequency that is not positive.");
        // A repeated frequency is refused as well, which keeps the logarithmic interpolation's
        // divisor above zero.
        if (!points.empty() && p.Frequency <= points.back().Frequency)
            throw EGraphicEqError("Point " + std::to_string(index) + " does not rise in frequency.");
        points.push_back(p);
    }
    if (points.empty()) throw EGraphicEqError("The \"GraphicEQ:\" line holds no points.");
    return points;
}

FaderPositions GraphicEqPositions(const std::vector<GraphicEqPoint>& curve, const BandLayout& layout) {
    FaderPositions positions{};
    if (curve.empty()) return positions;
    for (int i = 0; i < BandCount; ++i) {
        const double f = layout.Bands[i].Freq;
        double gain;
        if (f <= curve.front().Frequency) {
            gain = curve.front().Gain;
        } else if (f >= curve.back().Frequency) {
            gain = curve.back().Gain;
        } else {
            // f lies strictly between the first and last frequency here, so upper is never the
            // first point and lower is always valid.
            const auto upper =
                std::upper_bound(curve.begin(), curve.end(), f,
                                 [](double v, const GraphicEqPoint& p) { return v < p.Frequency; });
            const auto lower = upper - 1;
            // Example: between 1000 Hz at -2 dB and 2000 Hz at 4 dB, a centre of 1414 Hz gives t
            // of about 0.5 and a gain of 1 dB.
            const double t = (std::log(f) - std::log(lower->Frequency)) /
                             (std::log(upper->Frequency) - std::log(lower->Frequency));
            gain = lower->Gain + t * (upper->Gain - lower->Gain);
        }
        // lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3, before the
        // limit to -12..12.
        positions[i] = std::clamp(static_cast<int>(std::lround(gain)), -12, 12);
    }
    return positions;
}

std::string GraphicEqText(const BandLayout& layout, const FaderPositions& positions) {
    std::ostringstream out;
    out << Keyword;
    for (int i = 0; i < BandCount; ++i)
        out << (i ? "; " : " ") << layout.Bands[i].Freq << ' ' << positions[i];
    out << '\n';
    return out.str();
}

/*
 * Builds the equalizer's fader panel: each band gets a 30-pixel column holding a frequency label,
 * a vertical slider and a value label, with dB and Hz marks at the edges. Each slider drives its
 * filter entry's gain and, outside batch changes, the accurate equalizer's gain for that band.
 * ShowLayout, SetAllToZero and SetPositions change many bands at once. The last two raise
 * settingPositions_ so that sliders leave the accurate equalizer alone, then hand it every point
 * in one SetPoints call.
 */
#include "app/windows/main/BandPanel.h"

#include <QString>

#include "app/controls/BitmapSlider.h"
#include "app/controls/PanelFill.h"
#include "dsp/accurate/MMAccurateEqualizer.h"
#include "dsp/equalizer/MMEQFilter.h"
#include "dsp/equalizer/MMEqualizer.h"

namespace {
constexpr int GainSelector = 2; // TMMEQFilter::SetValue
constexpr int ColumnWidth = 30;
constexpr int FirstColumn = 24;
constexpr int SliderTop = 26;
constexpr int SliderHeight = 206;

// A 24 by 14 box centred on y, so a mark at y=129 spans 122..136; x is the box's left edge.
QLabel* scaleMark(QWidget* parent, const QString& text, int y, Qt::Alignment alignment, int x) {
    auto* label = new QLabel(text, parent);
    label->setProperty("scaleMark", true);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setGeometry(x, y - 7, 24, 14);
    return label;
}
} // namespace

BandPanel::BandPanel(QWidget* window, TMMEqualizer& equalizer, TMMAccurateEqualizer& accurate)
    : equalizer_(equalizer), accurate_(accurate) {
    pan_eq = new PanelFill(window);
    pan_eq->setObjectName("pan_eq");
    pan_eq->resize(Width, Height);

    for (int i = 0; i < BandCount; ++i) {
        const int n = i + 1;
        // Band 1's column starts at 24 and band 31's at 924. The slider sits 2 pixels in and 26
        // wide, and the frequency label reaches 2 pixels out on each side.
        const int x = FirstColumn + i * ColumnWidth;
        // The first label's name starts with a small letter, as the others are found by name
        // regardless of case.
        Lab[i] = new QLabel(pan_eq);
        Lab[i]->setObjectName(n == 1 ? QString("lab1") : QString("Lab%1").arg(n));
        Lab[i]->setAlignment(Qt::AlignCenter);
        Lab[i]->setProperty("bandFrequency", true);
        // Five digits must fit a fader's width.
        QFont small = Lab[i]->font();
        small.setPixelSize(9);
        Lab[i]->setFont(small);
        Lab[i]->setGeometry(x - 2, 6, ColumnWidth + 4, 16);

        s[i] = new BitmapSlider(Qt::Vertical, pan_eq);
        s[i]->setObjectName(QString("s%1").arg(n));
        s[i]->setAccessibleName(QString("Band %1").arg(n));
        s[i]->setRange(-12, 12);
        s[i]->setValue(0);
        s[i]->setProperty("Tag", i);
        s[i]->setGeometry(x + 2, SliderTop, ColumnWidth - 4, SliderHeight);
        // The connection lives on pan_eq, so it ends with the panel; each slider's lambda captures
        // its own band index.
        QObject::connect(s[i], &QAbstractSlider::valueChanged, pan_eq,
                         [this, i](int position) { sliderChanged(i, position); });

        Labe[i] = new QLabel("0", pan_eq);
        Labe[i]->setObjectName(QString("Labe%1").arg(n));
        Labe[i]->setAccessibleName(QString("Band %1 gain").arg(n));
        Labe[i]->setAlignment(Qt::AlignCenter);
        Labe[i]->setProperty("bandValue", true);
        Labe[i]->setGeometry(x, SliderTop + SliderHeight + 6, ColumnWidth, 16);
    }
    // dB marks at both ends of the fader rows, level with the +12, 0 and -12 positions.
    const int top = SliderTop + 14, middle = SliderTop + SliderHeight / 2,
              bottom = SliderTop + SliderHeight - 14;
    // 956 with 31 bands: two pixels right of the last column's edge.
    const int right = FirstColumn + BandCount * ColumnWidth + 2;
    for (auto [text, y] : {std::pair{"+12", top}, std::pair{"0", middle}, std::pair{"-12", bottom}}) {
        scaleMark(pan_eq, text, y, Qt::AlignRight, -2);
        scaleMark(pan_eq, text, y, Qt::AlignLeft, right);
    }
    auto* unit = new QLabel("dB", pan_eq);
    unit->setProperty("scaleMark", true);
    unit->setGeometry(4, SliderTop + SliderHeight + 6, 20, 16);
    auto* hz = new QLabel("Hz", pan_eq);
    hz->setProperty("scaleMark", true);
    hz->setGeometry(4, 6, 20, 16);
}

void BandPanel::sliderChanged(int band, int position) {
    // The filter entry always follows the slider, even during a batch change; only the accurate
    // equalizer waits.
    equalizer_.Filters().Items(band)->SetValue(GainSelector, position);
    if (!settingPositions_) accurate_.SetGain(band, position);
    Labe[band]->setText(QString::number(position));
    showTip(band);
}

void BandPanel::showTip(int band) {
    const EqualizerBand& b = layout_.Bands[band];
    s[band]->setToolTip(QString("Band %1: %2 Hz (%3 - %4 Hz), %5 dB")
                            .arg(band + 1)
                            .arg(b.Freq)
                            .arg(b.Low)
                            .arg(b.High)
                            .arg(s[band]->value()));
}

void BandPanel::ShowLayout(const BandLayout& layout) {
    // Kept so that tooltips and accurate points use this layout's frequencies.
    layout_ = layout;
    for (int i = 0; i < BandCount; ++i)
        Lab[i]->setText(QString::fromStdString(layout.Labels[i]).trimmed());
    ApplyBandLayout(layout, equalizer_.Filters());
    setAccuratePoints();
    for (int i = 0; i < BandCount; ++i)
        showTip(i);
}

void BandPanel::setAccuratePoints() {
    std::array<AccuratePoint, BandCount> points;
    for (int i = 0; i < BandCount; ++i)
        points[i] = {double(layout_.Bands[i].Freq), double(s[i]->value())};
    accurate_.SetPoints(points);
}

void BandPanel::SetAllToZero() {
    // Sliders already at 0 emit nothing, so the flag only keeps the moving sliders from updating
    // the accurate equalizer one band at a time. setAccuratePoints then sends all the points at
    // once.
    settingPositions_ = true;
    for (int i = 0; i < BandCount; ++i) {
        s[i]->setValue(0);
        Labe[i]->setText("0");
    }
    settingPositions_ = false;
    setAccuratePoints();
}

void BandPanel::SetPositions(const FaderPositions& positions) {
    // One response for all the bands that moved: band by band, the running equalizer would play
    // a block on a half-changed response, which clicks.
    TMMEQFilterList& filters = equalizer_.Filters();
    bool moved = false;
    filters.BeginUpdate();
    settingPositions_ = true;
    try {
        for (int i = 0; i < BandCount; ++i) {
            // setValue clamps to -12..12, so the comparison uses the clamped target: a stored 15
            // against a slider already at 12 counts as no move.
            moved = moved || s[i]->value() != std::clamp(positions[i], s[i]->minimum(), s[i]->maximum());
            s[i]->setValue(positions[i]);
        }
    } catch (...) {
        settingPositions_ = false;
        filters.EndUpdate();
        equalizer_.ListChanged();
        setAccuratePoints();
        throw;
    }
    settingPositions_ = false;
    filters.EndUpdate();
    // With nothing moved, neither the equalizer nor the accurate equalizer is told.
    if (moved) {
        equalizer_.ListChanged();
        setAccuratePoints();
    }
}

FaderPositions BandPanel::Positions() const {
    FaderPositions positions{};
    for (int i = 0; i < BandCount; ++i)
        positions[i] = s[i]->value();
    return positions;
}

// The main window's equalizer handlers beyond start-up: presets, automatic correction, the
// display kinds, and the connectors' readings turned into the displays' values.

#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>

#include "app/controls/LedLabel.h"
#include "app/controls/LedSpinBox.h"
#include "app/controls/NumberEdit.h"
#include "app/controls/PanelFill.h"
#include "app/model/MainSettings.h"
#include "app/services/ServiceRegistry.h"
#include "app/windows/analyser/TAnaSetup.h"
#include "app/windows/main/TForm1.h"
#include "app/windows/presets/TFrmLoad.h"
#include "app/windows/small/TfEq.h"

namespace {
// The output detector as the band detection reads it.
class PeakDetectLevels : public BandLevelSource {
public:
    explicit PeakDetectLevels(const TMMPeakDetect& detector) : d_(detector) {}
    int BinCount() const override { return d_.BinCount(); }
    int FreqToBin(double frequency) const override { return d_.FreqToBin(static_cast<float>(frequency)); }
    int BinValue(int bin) const override { return bin < d_.BinCount() ? d_.BinValue(bin) : 0; }

private:
    const TMMPeakDetect& d_;
};

// Runs a handler when a widget is clicked (released inside it with the left button).
class ClickFilter : public QObject {
public:
    ClickFilter(QObject* parent, std::function<void()> handler)
        : QObject(parent), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            handler_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
};

// Entries 1 to 199 of an oscilloscope's values: the correlation's window on one time base.
std::span<const double> correlationWindow(const std::vector<double>& values) {
    if (values.size() < 2) return {};
    return std::span<const double>(values).subspan(1, std::min<size_t>(values.size() - 1, 199));
}
} // namespace

void TForm1::createBandWindows() {
    noticeWindow_ = new TfEq(this);
    presetWindow_ = new TFrmLoad(*this, this);
    analyserWindow_ = new TAnaSetup(Displays, Analyser, Bands.pan_eq, this);
    Windows.TfEq = noticeWindow_;
    Windows.TFrmLoad = presetWindow_;
    Windows.TAnaSetup = analyserWindow_;
}

void TForm1::connectBandHandlers() {
    QObject::connect(TimerDetect, &QTimer::timeout, this, [this] { TimerDetectTimer(); });
    QObject::connect(TimScan, &QTimer::timeout, this, [this] { TimScanTimer(); });
    // The connectors refresh on the main thread, many times a buffer (each meter reading step).
    // The displays follow at the pace of one 8192-byte buffer of 44.1 kHz 16-bit stereo: more
    // often only repaints the big spectrum for nothing and shortens the correlation's 145-value
    // memory to a fraction of a second. The peak hold sees every reading, so no peak is missed.
    auto due = [](QElapsedTimer& last) {
        if (last.isValid() && last.elapsed() < DisplayIntervalMs) return false;
        last.start();
        return true;
    };
    Graph.MMConnector2.OnTrigger = [this, due](TMMComponent*) {
        if (due(inputShown_)) MMConnector2Trigger();
    };
    Graph.MMConnector1.OnTrigger = [this, due](TMMComponent*) {
        if (due(outputShown_))
            MMConnector1Trigger();
        else
            updatePeakHold();
    };
    auto* reset = new ClickFilter(this, [this] { pan_overOLClick(); });
    for (QWidget* w :
         std::initializer_list<QWidget*>{Displays.pan_overOL, Displays.Label17, Displays.Label18})
        w->installEventFilter(reset);
}

bool TForm1::bandRangeAcceptable() {
    const int start = Panel.EditfAn->intValue(), end = Panel.editfend->intValue();
    if (start >= 1 && start < end) return true;
    ServiceRegistry::Messages().Show(
        QString("The start frequency (%1 Hz) must be at least 1 Hz and below the end frequency (%2 Hz). "
                "The bands stay as they are.")
            .arg(start)
            .arg(end),
        QString(), MessageIcon::Information, DialogButton::Ok);
    return false;
}

void TForm1::showPresetList() {
    if (!presetWindow_) return;
    const int selected =
        presetWindow_->ComboBox1->count() ? presetWindow_->ComboBox1->currentIndex() : ReadPresetIndex();
    presetWindow_->SetNames(presetNames_, selected);
}

void TForm1::showSpectrumScale() {
    TMMSpectrum* spec = Displays.spec;
    if (!spec->CustomScale) return;
    // The spectrum prints label i at tick i of as many ticks (32, 16, 8, ...) as fit five digits
    // in its scale font; with fewer than 32 ticks each one stands for several bars, so it gets the
    // frequency of the bar it marks.
    const QFontMetrics metrics(QFont("ARIAL", 7));
    const int width = spec->DrawingRect().width();
    int ticks = DisplayBandCount;
    while (ticks > 1 && width / ticks < metrics.horizontalAdvance("00000") + 4)
        ticks /= 2;
    const int step = DisplayBandCount / ticks;
    spec->ScaleLabels.fill(0);
    for (int i = 0; i <= ticks; ++i)
        spec->ScaleLabels[i] = BandScaleLabels[i * step];
    spec->update();
}

void TForm1::SavePreset(const std::string& name) {
    const PresetStore store(programFolder_);
    store.Save(name, Bands.Positions());
    presetNames_ = store.ReadList();
    showPresetList();
}

void TForm1::DeletePreset(int index) {
    const PresetStore store(programFolder_);
    store.DeleteAt(index);
    presetNames_ = store.ReadList();
    showPresetList();
}

void TForm1::ApplyPositions(const FaderPositions& positions) {
    Bands.SetPositions(positions);
}

void TForm1::TimerDetectTimer() {
    if (!Panel.cbAutoEQ->isChecked()) return;
    autoCorrection_.Detect(PeakDetectLevels(Graph.PeakDetect), layout_);
}

void TForm1::TimScanTimer() {
    if (!Panel.cbAutoEQ->isChecked()) return;
    // A failing tick is abandoned silently; the next one starts afresh.
    try {
        if (const auto positions = autoCorrection_.Scan(Panel.LayoutIndex() == 0)) ApplyPositions(*positions);
    } catch (...) {
    }
}

void TForm1::SetDisplayKind(TMMSpectrumKind kind, const char* text) {
    Displays.spec->SetKind(kind);
    if (analyserWindow_) analyserWindow_->LedLab1->setText(text);
}

void TForm1::MMConnector2Trigger() {
    TMMSpectrum* spec = Displays.spec;
    spec->SetEnabled(false);
    std::vector<int32_t> values = spec->BarValues();
    if (values.size() < DisplayBandCount) values.resize(DisplayBandCount);
    if (bandCount_ == BandCount) {
        const std::vector<int32_t> bins = Displays.q_spec->BarValues();
        const auto bars = SpectrumBars(scanBands_, bins, [this](double f) {
            return Graph.MMPeakDetect2.FreqToBin(static_cast<float>(f));
        });
        std::copy(bars.begin(), bars.end(), values.begin());
        spec->SetBarValues(values);
    }
    spec->SetEnabled(true);
    if (spec->ExternalPeakInfo && bandCount_ == BandCount) {
        const int loudest = LoudestBar(std::span<const int32_t>(values).first(DisplayBandCount));
        spec->PeakFrequency = BandScaleLabels[loudest];
    }
    Displays.MMLevel5->SetLevelValue(EnvelopeValue(Displays.MMLevelInL->PeakHistory()));
    Displays.MMLevel6->SetLevelValue(EnvelopeValue(Displays.MMLevelInR->PeakHistory()));
}

void TForm1::MMConnector1Trigger() {
    const std::vector<double> left = Displays.os_l->ValueArray();
    const std::vector<double> right = Displays.os_r->ValueArray();
    Displays.Image4->SetValue(
        correlation_.Add(Correlation(correlationWindow(left), correlationWindow(right))));

    updatePeakHold();

    Displays.MMLevel4->SetLevelValue(EnvelopeValue(Displays.MMLevelOutL->PeakHistory()));
    Displays.MMLevel3->SetLevelValue(EnvelopeValue(Displays.MMLevelOutR->PeakHistory()));
}

void TForm1::updatePeakHold() {
    auto hold = [](TMMLevel* meter, int32_t& held, QLabel* label) {
        const int32_t peak = meter->CurrentPeak();
        if (peak < held) return;
        // Only a change of the held value rewrites the label.
        const bool changed = peak != held || label->text().startsWith("-i");
        held = peak;
        if (changed) label->setText(QString::fromStdString(PeakHoldText(peak)));
    };
    hold(Displays.MMLevelOutL, peakHoldL_, Displays.Label17);
    hold(Displays.MMLevelOutR, peakHoldR_, Displays.Label18);
}

void TForm1::pan_overOLClick() {
    Displays.Label17->setText("-inf");
    Displays.Label18->setText("-inf");
    peakHoldL_ = peakHoldR_ = -99;
}

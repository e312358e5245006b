/*
 * Builds the analyser setup window as a two-column grid and ties each control to a handler. Each
 * handler reads the control's current value, writes it into the shared analyser settings and
 * pushes it to the spectrum, level meters and scales of the display panel. Signals reach the
 * handlers only through one wrapper, which drops the signal's arguments and runs the handler
 * inside GuardedCall. SetValues goes the other way: it loads the controls with their signals
 * blocked, then calls every handler itself. Showing the window moves it below its anchor and
 * starts a one-shot timer that turns the LED spin boxes black.
 */
#include "app/windows/analyser/TAnaSetup.h"

#include <QGridLayout>
#include <QShowEvent>

#include "app/controls/ColorButton.h"
#include "app/controls/ControlSwitch.h"
#include "app/controls/LedLabel.h"
#include "app/controls/LedSpinBox.h"
#include "app/windows/main/DisplayPanel.h"
#include "stream/MMServices.h"

namespace {
const QColor MoneyGreen(0xc0, 0xdc, 0xc0);
const QColor Cream(0xff, 0xfb, 0xf0);
const QColor Red(0xff, 0, 0);
} // namespace

// Packs red into the low byte, green into the next and blue into the third, and drops alpha.
// MoneyGreen (0xc0, 0xdc, 0xc0) becomes 0x00c0dcc0, and Red becomes 0x000000ff.
uint32_t ToStoredColor(const QColor& color) {
    return static_cast<uint32_t>(color.red()) | static_cast<uint32_t>(color.green()) << 8 |
           static_cast<uint32_t>(color.blue()) << 16;
}

// Reverses ToStoredColor and ignores the top byte, so 0x00c0dcc0 gives back (0xc0, 0xdc, 0xc0) at
// full opacity.
QColor FromStoredColor(uint32_t value) {
    return QColor(value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff);
}

TAnaSetup::TAnaSetup(DisplayPanel& displays, AnalyserSettings& settings, QWidget* anchor, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), d_(displays), settings_(settings),
      anchor_(anchor) {
    setObjectName("TAnaSetup");
    setWindowTitle("Spectrum Analyzer Setup ...");
    auto* grid = new QGridLayout(this);
    int row = 0;
    // Puts a control on the next grid row. A check box spans both columns and shows its own text.
    // Any other control gets a caption label in column 0 and sits in column 1. The name and
    // caption also become the object and accessible names.
    auto add = [&](QWidget* control, const char* name, const QString& caption) {
        control->setObjectName(name);
        control->setAccessibleName(caption);
        if (qobject_cast<QCheckBox*>(control)) {
            grid->addWidget(control, row++, 0, 1, 2);
        } else {
            // A label shows "&&" as written; the caption's doubled ampersand stands for one.
            grid->addWidget(new QLabel(QString(caption).replace("&&", "&"), this), row, 0);
            grid->addWidget(control, row++, 1);
        }
    };
    auto spin = [&](const char* name, const QString& caption, int min, int max, int value) {
        auto* s = new LedSpinBox(this);
        s->setRange(min, max);
        s->setValue(value);
        add(s, name, caption);
        return s;
    };
    auto check = [&](const char* name, const QString& caption) {
        auto* c = new QCheckBox(caption, this);
        // Every check box starts ticked until SetValues loads stored values.
        c->setChecked(true);
        add(c, name, caption);
        return c;
    };
    auto colour = [&](const char* name, const QString& caption, const QColor& value) {
        auto* c = new ColorButton(this);
        c->setColor(value);
        add(c, name, caption);
        return c;
    };
    // These defaults hold only until SetValues. The Level Scaler's -52 is the same sensitivity
    // that DisplayPanel gives its meters and scales.
    MMLEDSpinDecay = spin("MMLEDSpinDecay", "Decay (speed)", 0, 16, 6);
    DrowFreqScale = check("DrowFreqScale", "Display Frequency Scale");
    WrawAmpScal = check("WrawAmpScal", "Display Amplitude Scale");
    // The switch bypasses spin, check and colour but still goes through add, so it gets a "Display
    // Mode" caption. Position 3, labelled Bars, matches LedLab1's starting text.
    MMSwitch1 = new ControlSwitch(this);
    MMSwitch1->setPositions(6);
    MMSwitch1->setLabels({"Dots", "", "V-Lines", "Bars", "Peaks", ""});
    MMSwitch1->setPosition(3);
    add(MMSwitch1, "MMSwitch1", "Display Mode");
    LedLab1 = new LedLabel("BARS", this);
    LedLab1->setObjectName("LedLab1");
    LedLab1->setAccessibleName("Display kind");
    LedLab1->setMinimumSize(LedLab1->sizeHint());
    // The LED label has no caption; it takes column 1 of its own row, under the switch.
    grid->addWidget(LedLab1, row++, 1);
    MMLEDSpin2 = spin("MMLEDSpin2", "Level Scaler (db)", -99, -9, -52);
    ckbSpot = spin("ckbSpot", "Vertical Spacing", 0, 4, 1);
    ckbPeak = spin("ckbPeak", "Number of Peaks", 0, 16, 1);
    ckbInfo = check("ckbInfo", "Show Peak Info");
    spn_ol = spin("spn_ol", "OL Led Clipping", 0, 50, 2);
    sp_10ms = spin("sp_10ms", "Level && RMS OL Point", 1, 99, 79);
    cb_Top = colour("cb_Top", "Bar Color Top", MoneyGreen);
    cb_middle = colour("cb_middle", "Bar Color Mid", Cream);
    cb_low = colour("cb_low", "Bar Color Low", Red);
    // Spans both columns on the last row. Closing is all it does, since each handler has already
    // written its value into the settings.
    Button1 = new QPushButton("Close && Save", this);
    Button1->setObjectName("Button1");
    grid->addWidget(Button1, row++, 0, 1, 2);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // Two seconds; it fires only once per start because Timer1Timer stops it.
    Timer1->setInterval(2000);

    // Connects a signal to a member handler through GuardedCall and drops whatever the signal
    // carries. Each handler reads its control's value itself, which is also why SetValues can call
    // the handlers directly.
    auto on = [this](auto* sender, auto signal, void (TAnaSetup::*handler)()) {
        connect(sender, signal, this, [this, handler] { GuardedCall([&] { (this->*handler)(); }); });
    };
    on(MMLEDSpinDecay, &QSpinBox::valueChanged, &TAnaSetup::MMLEDSpinDecayChange);
    on(DrowFreqScale, &QCheckBox::clicked, &TAnaSetup::DrowFreqScaleClick);
    on(WrawAmpScal, &QCheckBox::clicked, &TAnaSetup::WrawAmpScalClick);
    on(MMSwitch1, &ControlSwitch::positionChanged, &TAnaSetup::MMSwitch1Change);
    on(MMLEDSpin2, &QSpinBox::valueChanged, &TAnaSetup::MMLEDSpin2Change);
    on(ckbSpot, &QSpinBox::valueChanged, &TAnaSetup::ckbSpotChange);
    on(ckbPeak, &QSpinBox::valueChanged, &TAnaSetup::ckbPeakChange);
    on(ckbInfo, &QCheckBox::clicked, &TAnaSetup::ckbInfoClick);
    on(spn_ol, &QSpinBox::valueChanged, &TAnaSetup::spn_olChange);
    on(sp_10ms, &QSpinBox::valueChanged, &TAnaSetup::sp_10msChange);
    on(cb_Top, &ColorButton::colorChanged, &TAnaSetup::cb_TopChange);
    on(cb_middle, &ColorButton::colorChanged, &TAnaSetup::cb_middleChange);
    on(cb_low, &ColorButton::colorChanged, &TAnaSetup::cb_lowChange);
    on(Button1, &QPushButton::clicked, &TAnaSetup::Button1Click);
    on(Timer1, &QTimer::timeout, &TAnaSetup::Timer1Timer);
    // Places the window below the anchor now; FormShow does so again on each show.
    FormCreate();
}

std::array<LedSpinBox*, 6> TAnaSetup::LedSpinBoxes() const {
    return {MMLEDSpinDecay, MMLEDSpin2, ckbSpot, ckbPeak, spn_ol, sp_10ms};
}

void TAnaSetup::FormCreate() {
    // Puts the window's top-left 50 pixels below the anchor's top-left, in screen coordinates.
    // With no anchor, the window stays where Qt put it.
    if (anchor_) {
        const QPoint at = anchor_->mapToGlobal(QPoint(0, 0));
        move(at.x(), at.y() + 50);
    }
}

void TAnaSetup::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window. Only
    // shows the program asks for reposition the window and restart the timer.
    if (!event->spontaneous()) FormShow();
}

void TAnaSetup::FormShow() {
    // The main window has its place on the screen only once it is shown.
    FormCreate();
    // Restarted on every show, so the LED boxes turn black two seconds after each one.
    Timer1->start();
}

void TAnaSetup::Timer1Timer() {
    // Sets all six LED spin boxes black, then stops the timer so it fires once per start.
    for (LedSpinBox* box : LedSpinBoxes())
        box->setBackgroundColor(Qt::black);
    Timer1->stop();
}

void TAnaSetup::SetValues(const AnalyserSettings& v) {
    // Each control takes its value without its own signal, then its handler applies it, so a
    // value equal to the control's present one still reaches the displays.
    auto quiet = [](QObject* control, auto set) {
        // The blocker unblocks when the lambda returns, so only the one setter runs silenced.
        const QSignalBlocker block(control);
        set();
    };
    quiet(MMLEDSpinDecay, [&] { MMLEDSpinDecay->setValue(v.SpinD); });
    quiet(DrowFreqScale, [&] { DrowFreqScale->setChecked(v.ckbDFS); });
    quiet(WrawAmpScal, [&] { WrawAmpScal->setChecked(v.ckbDAS); });
    quiet(MMSwitch1, [&] { MMSwitch1->setPosition(v.SliderDM); });
    quiet(MMLEDSpin2, [&] { MMLEDSpin2->setValue(v.SpinLS); });
    quiet(ckbSpot, [&] { ckbSpot->setValue(v.SpinSS); });
    quiet(ckbPeak, [&] { ckbPeak->setValue(v.SpinNP); });
    quiet(ckbInfo, [&] { ckbInfo->setChecked(v.ckbSPI); });
    quiet(spn_ol, [&] { spn_ol->setValue(v.Ol_Levl); });
    quiet(sp_10ms, [&] { sp_10ms->setValue(v.Level); });
    // The settings keep colours as int; the cast gives back the same 0x00BBGGRR bits.
    quiet(cb_Top, [&] { cb_Top->setColor(FromStoredColor(static_cast<uint32_t>(v.cb_top))); });
    quiet(cb_middle, [&] { cb_middle->setColor(FromStoredColor(static_cast<uint32_t>(v.cb_mid))); });
    quiet(cb_low, [&] { cb_low->setColor(FromStoredColor(static_cast<uint32_t>(v.cb_low))); });
    // Handlers run only after every control is set. Each one reads only its own control, so their
    // order decides only the order in which the displays change.
    MMLEDSpinDecayChange();
    DrowFreqScaleClick();
    WrawAmpScalClick();
    MMSwitch1Change();
    MMLEDSpin2Change();
    ckbSpotChange();
    ckbPeakChange();
    ckbInfoClick();
    spn_olChange();
    sp_10msChange();
    cb_TopChange();
    cb_middleChange();
    cb_lowChange();
}

void TAnaSetup::MMLEDSpinDecayChange() {
    const int v = MMLEDSpinDecay->value();
    settings_.SpinD = v;
    // The hidden analyser takes the value as is, and the four level meters take two more, so the
    // default 6 gives them 8. The envelope meters keep their own decay.
    d_.q_spec->SetDecay(v);
    for (TMMLevel* meter : {d_.MMLevelInL, d_.MMLevelInR, d_.MMLevelOutL, d_.MMLevelOutR})
        meter->SetDecay(v + 2);
}

void TAnaSetup::DrowFreqScaleClick() {
    settings_.ckbDFS = DrowFreqScale->isChecked();
    d_.spec->SetDrawFreqScale(settings_.ckbDFS);
}

void TAnaSetup::WrawAmpScalClick() {
    settings_.ckbDAS = WrawAmpScal->isChecked();
    d_.spec->SetDrawAmpScale(settings_.ckbDAS);
}

void TAnaSetup::MMSwitch1Change() {
    const int position = MMSwitch1->position();
    settings_.SliderDM = position;
    struct Kind {
        int position;
        TMMSpectrumKind kind;
        const char* text;
    };
    // Positions 1 and 5 have no kind.
    for (const Kind& k : {Kind{0, skDots, "DOTS"}, Kind{2, skVLines, "V LINES"}, Kind{3, skBars, "BARS"},
                          Kind{4, skPeaks, "PEAKS"}})
        if (k.position == position) {
            // For positions 1 and 5 this never runs: SliderDM is still stored, but the spectrum
            // keeps its previous kind and the LED label keeps its text.
            d_.spec->SetKind(k.kind);
            LedLab1->setText(k.text);
        }
}

void TAnaSetup::MMLEDSpin2Change() {
    const int v = MMLEDSpin2->value();
    settings_.SpinLS = v;
    // Sensitivity goes to the four level meters and both scales. The envelope meters keep the -52
    // they were built with.
    for (TMMLevel* meter : {d_.MMLevelInL, d_.MMLevelInR, d_.MMLevelOutL, d_.MMLevelOutR})
        meter->SetSensitivy(v);
    d_.ScaleL->SetSensitivy(v);
    d_.MMLevelScale1->SetSensitivy(v);
}

void TAnaSetup::ckbSpotChange() {
    const int v = ckbSpot->value();
    settings_.SpinSS = v;
    // The same spacing goes to the spectrum and the four level meters, not to the envelopes.
    d_.spec->SetSpotSpace(v);
    for (TMMLevel* meter : {d_.MMLevelInL, d_.MMLevelInR, d_.MMLevelOutL, d_.MMLevelOutR})
        meter->SetSpotSpace(v);
}

void TAnaSetup::ckbPeakChange() {
    settings_.SpinNP = ckbPeak->value();
    d_.spec->SetNumPeaks(settings_.SpinNP);
}

void TAnaSetup::ckbInfoClick() {
    settings_.ckbSPI = ckbInfo->isChecked();
    // DisplayPeak is a plain field, so the spectrum is repainted explicitly to show or hide the
    // peak info.
    d_.spec->DisplayPeak = settings_.ckbSPI;
    d_.spec->update();
}

void TAnaSetup::spn_olChange() {
    // Only stored; no display here takes this value.
    settings_.Ol_Levl = spn_ol->value();
}

void TAnaSetup::sp_10msChange() {
    const int v = sp_10ms->value();
    settings_.Level = v;
    // Unlike the other handlers, this one reaches all eight meters, the envelopes included, as
    // well as both scales.
    for (TMMLevel* meter : {d_.MMLevelInL, d_.MMLevelInR, d_.MMLevel5, d_.MMLevel6, d_.MMLevelOutL,
                            d_.MMLevelOutR, d_.MMLevel3, d_.MMLevel4})
        meter->SetPoint2(v);
    d_.ScaleL->SetPoint2(v);
    d_.MMLevelScale1->SetPoint2(v);
}

void TAnaSetup::cb_TopChange() {
    // Each colour handler stores the packed value and sets the same bar slot on the spectrum and
    // the four level meters: Top is Bar3, Mid is Bar2, Low is Bar1. The slots are plain fields, so
    // every display is repainted explicitly.
    const uint32_t c = ToStoredColor(cb_Top->color());
    settings_.cb_top = static_cast<int>(c);
    d_.spec->Bar3Color = c;
    for (TMMLevel* meter : {d_.MMLevelInL, d_.MMLevelInR, d_.MMLevelOutL, d_.MMLevelOutR}) {
        meter->Bar3Color = c;
        meter->update();
    }
    d_.spec->update();
}

void TAnaSetup::cb_middleChange() {
    const uint32_t c = ToStoredColor(cb_middle->color());
    settings_.cb_mid = static_cast<int>(c);
    d_.spec->Bar2Color = c;
    for (TMMLevel* meter : {d_.MMLevelInL, d_.MMLevelInR, d_.MMLevelOutL, d_.MMLevelOutR}) {
        meter->Bar2Color = c;
        meter->update();
    }
    d_.spec->update();
}

void TAnaSetup::cb_lowChange() {
    const uint32_t c = ToStoredColor(cb_low->color());
    settings_.cb_low = static_cast<int>(c);
    d_.spec->Bar1Color = c;
    for (TMMLevel* meter : {d_.MMLevelInL, d_.MMLevelInR, d_.MMLevelOutL, d_.MMLevelOutR}) {
        meter->Bar1Color = c;
        meter->update();
    }
    d_.spec->update();
}

void TAnaSetup::Button1Click() {
    close();
}

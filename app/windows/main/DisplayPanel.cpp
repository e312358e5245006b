/*
 * Creates and lays out the main window's displays: a visible spectrum, a hidden high-resolution
 * spectrum, two hidden oscilloscopes, two meter panels each with two level meters, two envelope
 * meters and a scale, a peak-hold panel and a phase panel with a correlation meter. Helper
 * functions give the meters their shared defaults. The constructor only creates widgets; Arrange
 * gives the visible ones their geometry from the client width and the top height. CorrelationMeter
 * draws a fixed scale and a marker for a value clamped to -1000..1000.
 */
#include "app/windows/main/DisplayPanel.h"

#include <QPainter>

#include "app/controls/PanelFill.h"

namespace {
// Colours as the displays store them: 0x00BBGGRR.
constexpr uint32_t Yellow = 0x0000ffff;
// Yellow above has red and green at 0xff; the dim and white values follow the same byte order.
constexpr uint32_t DimYellow = 0x00203838;
constexpr uint32_t White = 0x00ffffff;
constexpr uint32_t DimWhite = 0x00383838;
constexpr uint32_t Red = 0x000000ff;

// Level meters start with sensitivity -52, decay 9, 2-pixel spots 1 pixel apart, yellow lower bars
// and a red top bar. The setup window's handlers later overwrite the decay, sensitivity, spacing
// and bar colours of the four level meters.
TMMLevel* levelMeter(QWidget* parent, const char* name, const char* accessibleName) {
    auto* meter = new TMMLevel(parent);
    meter->setObjectName(name);
    meter->setAccessibleName(accessibleName);
    meter->SetKind(lkVertical);
    meter->SetSensitivy(-52);
    meter->SetDecayMode(dmStepUp);
    meter->SetDecay(9);
    meter->SetSpotWidth(2);
    meter->SetSpotSpace(1);
    meter->Bar1Color = meter->Bar2Color = Yellow;
    meter->Bar3Color = Red;
    meter->Inactive1Color = meter->Inactive2Color = DimYellow;
    meter->Inactive3Color = 0x00000040;
    return meter;
}

TMMLevel* envelopeMeter(QWidget* parent, const char* name, const char* accessibleName) {
    // Envelope meters reuse the level-meter defaults, then take peak speed 20, decay 10 and white
    // bars, and they start disabled until SetEnvelopesEnabled(true).
    auto* meter = levelMeter(parent, name, accessibleName);
    meter->SetPeakSpeed(20);
    meter->SetDecay(10);
    meter->Bar1Color = meter->Bar2Color = meter->Bar3Color = White;
    meter->Inactive1Color = meter->Inactive2Color = meter->Inactive3Color = DimWhite;
    meter->SetEnabled(false);
    return meter;
}

// Both scales get 23 ticks and the same sensitivity of -52 as the meters.
TMMLevelScale* levelScale(QWidget* parent, const char* name) {
    auto* scale = new TMMLevelScale(parent);
    scale->setObjectName(name);
    scale->SetKind(lkVertical);
    scale->SetScaleTicks(23);
    scale->SetPoint1(75);
    scale->SetPoint2(82);
    scale->SetSensitivy(-52);
    scale->ScaleColor = 0x00c0c0c0;
    scale->setFont(QFont(scale->font().family(), 6));
    return scale;
}

QLabel* caption(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("panelCaption", true);
    return label;
}

// One meter panel: [envelope][meter] scale [meter][envelope], a caption on top.
void arrangeMeters(TMMLevel* envLeft, TMMLevel* left, TMMLevelScale* scale, TMMLevel* right,
                   TMMLevel* envRight, int top, int bottom) {
    // Columns from the left: envelope 6..10, meter 12..23, scale 26..51, meter 54..65, envelope
    // 67..71, all from top to bottom.
    const int h = bottom - top;
    envLeft->setGeometry(6, top, 5, h);
    left->setGeometry(12, top, 12, h);
    scale->setGeometry(26, top, 26, h);
    right->setGeometry(54, top, 12, h);
    envRight->setGeometry(67, top, 5, h);
}
} // namespace

DisplayPanel::DisplayPanel(QWidget* window) {
    spec = new TMMSpectrum(window);
    spec->setObjectName("spec");
    spec->setAccessibleName("Spectrum");
    spec->SetFFTLength(64);
    spec->SetLogAmp(true);
    spec->SetMode(mStereo);
    spec->SetBitLength(b16Bit);
    spec->SetSampleRate(44100);
    spec->SetWindow(fwBlackman);
    spec->SetDecayMode(dmStepUp);
    spec->SetDrawFreqScale(true);
    spec->SetDrawAmpScale(true);
    spec->DrawGrid = true;
    spec->Bar1Color = spec->Bar2Color = spec->Bar3Color = Yellow;
    spec->Inactive1Color = spec->Inactive2Color = spec->Inactive3Color = DimYellow;
    spec->ScaleTextColor = 0x00c0c0c0;
    spec->ScaleLineColor = 0x00808080;
    spec->GridColor = 0x00303030;

    // Analysers the window reads but never shows: outside the visible area.
    q_spec = new TMMSpectrum(window);
    q_spec->setObjectName("q_spec");
    // 2048 FFT points with a log frequency axis, against the visible spectrum's 64.
    q_spec->SetFFTLength(2048);
    q_spec->SetLogFreq(true);
    q_spec->SetLogAmp(true);
    q_spec->SetWindow(fwBlackman);
    q_spec->SetDecayMode(dmStepUp);
    q_spec->SetDecay(6);
    q_spec->SetPeakDelay(50);
    q_spec->SetPeakSpeed(50);
    q_spec->setGeometry(-2000, -2000, 200, 100);
    os_l = new TMMOscope(window);
    os_r = new TMMOscope(window);
    for (auto [scope, name, channel] :
         {std::tuple{os_l, "os_l", chLeft}, std::tuple{os_r, "os_r", chRight}}) {
        scope->setObjectName(name);
        scope->SetKind(okConLines);
        scope->SetBitLength(b16Bit);
        scope->SetMode(mStereo);
        scope->SetChannel(channel);
        scope->setGeometry(-2000, -2000, 200, 200);
    }

    pan_Level = new PanelFill(window);
    pan_Level->setObjectName("pan_Level");
    pan_LevelOut = new PanelFill(window);
    pan_LevelOut->setObjectName("pan_LevelOut");
    MMLevelInL = levelMeter(pan_Level, "MMLevelInL", "Input level left");
    MMLevelInR = levelMeter(pan_Level, "MMLevelInR", "Input level right");
    MMLevel5 = envelopeMeter(pan_Level, "MMLevel5", "Input envelope left");
    MMLevel6 = envelopeMeter(pan_Level, "MMLevel6", "Input envelope right");
    ScaleL = levelScale(pan_Level, "ScaleL");
    MMLevelOutL = levelMeter(pan_LevelOut, "MMLevelOutL", "Output level left");
    MMLevelOutR = levelMeter(pan_LevelOut, "MMLevelOutR", "Output level right");
    MMLevel4 = envelopeMeter(pan_LevelOut, "MMLevel4", "Output envelope left");
    MMLevel3 = envelopeMeter(pan_LevelOut, "MMLevel3", "Output envelope right");
    MMLevelScale1 = levelScale(pan_LevelOut, "MMLevelScale1");
    caption(pan_Level, "lab_in", "INPUT")->setGeometry(0, 4, MeterColumn, 14);
    caption(pan_LevelOut, "lab_out", "OUTPUT")->setGeometry(0, 4, MeterColumn, 14);
    lab_inLR = caption(pan_Level, "lab_inLR", "L          R");
    // In the bars' colour, small, over the grid's top right corner where the bars seldom reach.
    lab_eqMode = new QLabel("ACCURATE EQ", spec);
    lab_eqMode->setObjectName("lab_eqMode");
    lab_eqMode->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lab_eqMode->setAccessibleName("Equalizer mode");
    // Mouse events pass through to the spectrum beneath. The label stays hidden until
    // ShowEqualizerMode(true).
    lab_eqMode->setAttribute(Qt::WA_TransparentForMouseEvents);
    lab_eqMode->setStyleSheet("QLabel { color: #ffff00; background: transparent; }");
    QFont modeFont = lab_eqMode->font();
    modeFont.setPixelSize(11);
    modeFont.setBold(true);
    lab_eqMode->setFont(modeFont);
    lab_eqMode->hide();

    pan_overOL = new PanelFill(window);
    pan_overOL->setObjectName("pan_overOL");
    pan_overOL->setToolTip("Click to reset");
    pan_overOL->setAccessibleName("Peak hold");
    Label17 = new QLabel("-inf", pan_overOL);
    Label18 = new QLabel("-inf", pan_overOL);
    for (auto [label, name, hint] : {std::tuple{Label17, "Label17", "Peak hold left"},
                                     std::tuple{Label18, "Label18", "Peak hold right"}}) {
        label->setObjectName(name);
        label->setToolTip("Click to reset");
        label->setAccessibleName(hint);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setProperty("peakHold", true);
        // "-40.00" must fit with the skin's padding.
        QFont font = label->font();
        font.setPixelSize(10);
        label->setFont(font);
    }
    caption(pan_overOL, "lab_peak", "PEAK dB")->setGeometry(0, 2, 88, 12);
    Label17->setGeometry(2, 15, 42, 18);
    Label18->setGeometry(44, 15, 42, 18);

    pan_phase = new PanelFill(window);
    pan_phase->setObjectName("pan_phase");
    // Parented to the window rather than pan_phase, so Arrange places it in window coordinates and
    // raises it above the panel.
    Image4 = new CorrelationMeter(window);
    Image4->setObjectName("Image4");
    Image4->setAccessibleName("Phase correlation");
    caption(pan_phase, "lab_phase", "PHASE")->setGeometry(10, 8, 110, 14);
    caption(pan_phase, "lab_corr", "CORRELATION")->setGeometry(10, 24, 110, 14);
}

MainDisplays DisplayPanel::ConnectorDisplays() const {
    // Only these seven go to the connector; the visible spectrum and the envelope meters are not
    // among them.
    return {MMLevelInL, MMLevelInR, os_l, os_r, MMLevelOutL, MMLevelOutR, q_spec};
}

void DisplayPanel::SetEnvelopesEnabled(bool enabled) {
    for (TMMLevel* meter : {MMLevel3, MMLevel4, MMLevel5, MMLevel6})
        meter->SetEnabled(enabled);
}

void DisplayPanel::ShowEqualizerMode(bool accurate) {
    lab_eqMode->setVisible(accurate);
}

void DisplayPanel::Arrange(int clientWidth, int topHeight) {
    // The spectrum takes the width the two meter panels leave; the window's resize rule places the
    // peak-hold panel against the spectrum's right edge and centres the correlation meter.
    const int specWidth = std::max(clientWidth - 2 * MeterColumn, 100);
    pan_Level->setGeometry(0, 0, MeterColumn, topHeight);
    spec->setGeometry(MeterColumn, 0, specWidth, topHeight);
    const QRect grid = spec->DrawingRect();
    // The mode label's right edge sits 6 pixels inside the grid's right edge, and its top 6 pixels
    // below the grid's top.
    lab_eqMode->setGeometry(grid.right() - 126, grid.top() + 6, 120, 16);
    pan_LevelOut->setGeometry(MeterColumn + specWidth, 0, clientWidth - MeterColumn - specWidth, topHeight);
    lab_inLR->setGeometry(0, topHeight - 16, MeterColumn, 12);
    arrangeMeters(MMLevel5, MMLevelInL, ScaleL, MMLevelInR, MMLevel6, 22, topHeight - 20);
    // The output meters stop 44 pixels short of the bottom, clear of the peak-hold panel. That
    // panel spans topHeight-40 to topHeight-4 and starts 10 pixels left of the output panel. The
    // input meters stop 20 short, leaving room for lab_inLR.
    arrangeMeters(MMLevel4, MMLevelOutL, MMLevelScale1, MMLevelOutR, MMLevel3, 22, topHeight - 44);
    pan_overOL->setGeometry(specWidth + MeterColumn - 10, topHeight - 40, 88, 36);
    pan_overOL->raise();
    pan_phase->setGeometry(0, topHeight, clientWidth, PhaseHeight);
    const int meterWidth = Image4->sizeHint().width();
    // Centres the meter: a width of 1000 and a meter of 600 give (1000 - 600 - 100) / 2 + 50 =
    // 200.
    Image4->setGeometry((clientWidth - meterWidth - 100) / 2 + 50, topHeight + 3, meterWidth,
                        Image4->sizeHint().height());
    Image4->raise();
}

CorrelationMeter::CorrelationMeter(QWidget* parent) : QWidget(parent) {
    // Opaque painting lets Qt skip clearing the background, since paintEvent fills the whole
    // rectangle black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(sizeHint());
}

void CorrelationMeter::SetValue(int value) {
    value = std::clamp(value, -1000, 1000);
    // After clamping, an unchanged value skips the repaint; 1500 and 1000 both store 1000.
    if (value == value_) return;
    value_ = value;
    update();
}

void CorrelationMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setPen(QPen(QColor(192, 192, 192), 1));
    p.drawLine(40, 7, 565, 7);
    p.drawLine(40, 7, 40, 35);
    p.drawLine(565, 7, 565, 35);
    // Ticks every 25 pixels from 50 to 550, 21 in all, at top and bottom, inside the frame that
    // runs from 40 to 565.
    for (int x = 50; x <= 550; x += 25) {
        p.drawLine(x, 4, x, 14);
        p.drawLine(x, 34, x, 30);
    }
    QFont font("Arial");
    font.setPointSizeF(7);
    p.setFont(font);
    p.setPen(Qt::red);
    const QFontMetrics metrics(font);
    auto text = [&](int x, int y, const char* t) {
        p.drawText(x, y + metrics.ascent(), QString::fromLatin1(t));
    };
    text(42, 1, " -1 ");
    text(165, 1, " -.5 ");
    text(297, 1, " 0 ");
    text(420, 1, " +.5 ");
    text(547, 1, " +1 ");
    text(42, 25, "180");
    text(165, 25, "120");
    text(297, 25, "90");
    text(420, 25, " 60");
    text(547, 25, " 0");
    // Maps -1000..1000 onto 50..550, the outer ticks: 0 lands at 300, the centre tick, and 500
    // lands at 425.
    const int x = 300 + value_ / 4;
    // Integer division puts -3..3 at 300, drawn yellow; lower values are red and higher ones
    // green.
    const QColor colour = x == 300 ? Qt::yellow : x < 300 ? Qt::red : Qt::green;
    p.setPen(QPen(colour, 2));
    // A 4-pixel-wide marker from y 16 down to 22 pixels above the bottom.
    p.drawRect(QRect(QPoint(x, 16), QPoint(x + 3, height() - 22)));
}

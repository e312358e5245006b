/*
 * Builds the settings panel as fixed-position children of one PanelFill, sized Width by Height,
 * and stores each control in the panel's public pointers for the window to connect. The small
 * helpers set the object name, and for captions and keys also the geometry, the caption property
 * and the accessible name. The zoom controls, the layout group and the two plug-in keys start
 * hidden. SetZoomVisible shows or hides the seven zoom widgets together, and ZoomVisible reports
 * their state by looking at editfend alone.
 */
#include "app/windows/main/SettingsPanel.h"

#include <QVBoxLayout>

#include "app/controls/BitmapButton.h"
#include "app/controls/LedLabel.h"
#include "app/controls/LedSpinBox.h"
#include "app/controls/NumberEdit.h"
#include "app/controls/PanelFill.h"

namespace {
// Returns the widget it was given, with its own type, so creation and naming fit in one
// expression.
template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// Marks the label with the dynamic property panelCaption. Label3 is given the same property by
// hand further down.
QLabel* caption(QWidget* parent, const char* name, const QString& text, const QRect& at) {
    auto* label = named(new QLabel(text, parent), name);
    label->setProperty("panelCaption", true);
    label->setGeometry(at);
    return label;
}

// The accessible name also serves as the tooltip.
BitmapButton* key(QWidget* parent, const char* name, BitmapButton::Glyph glyph, const QString& accessibleName,
                  const QRect& at) {
    auto* button = named(new BitmapButton(glyph, parent), name);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setGeometry(at);
    return button;
}

// A text key gets no accessible name or tooltip here.
BitmapButton* textKey(QWidget* parent, const char* name, const QString& text, const QRect& at) {
    auto* button = named(new BitmapButton(text, parent), name);
    button->setGeometry(at);
    return button;
}
} // namespace

// Every control except the radio buttons is placed by absolute pixel rectangles inside the panel,
// not by a layout.
SettingsPanel::SettingsPanel(QWidget* window) {
    pan_settings = named(new PanelFill(window), "pan_settings");
    pan_settings->resize(Width, Height);
    QWidget* p = pan_settings;

    // Presets and the equalizer switch.
    caption(p, "lab_preset", "PRESET", {16, 8, 120, 14});
    LEDLAB = named(new LedLabel("EQ SETUP FLAT", p), "LEDLAB");
    LEDLAB->setClickable(true);
    LEDLAB->setToolTip("Load or save a preset");
    LEDLAB->setAccessibleName("Preset");
    LEDLAB->setGeometry(16, 24, 236, 34);
    MMLEDLABEL1 = named(new LedLabel("EQ ON", p), "MMLEDLABEL1");
    MMLEDLABEL1->setClickable(true);
    MMLEDLABEL1->setToolTip("Turn OFF or ON");
    MMLEDLABEL1->setGeometry(16, 66, 96, 30);
    btn_eqFlat = textKey(p, "btn_eqFlat", "EQ flat", {122, 66, 62, 30});
    Button1 = textKey(p, "Button1", "Zoom Equalizer", {190, 66, 110, 30});

    // Automatic correction and the plug-in.
    cbAutoEQ = named(new QCheckBox("AUTO CORRECT ", p), "cbAutoEQ");
    // These check states are only defaults. At start-up readDefaultProject passes them to
    // ReadCheckSettings and sets the boxes to what it returns.
    cbAutoEQ->setChecked(true);
    cbAutoEQ->setGeometry(322, 20, 200, 22);
    chb_comp = named(new QCheckBox("Activate Compressor/Limiter", p), "chb_comp");
    chb_comp->setChecked(true);
    chb_comp->setGeometry(322, 44, 220, 22);
    chb_accurate = named(new QCheckBox("Accurate EQ", p), "chb_accurate");
    chb_accurate->setToolTip("The response follows the sliders closely");
    chb_accurate->setGeometry(560, 20, 180, 22);

    // The band range, shown by "Zoom Equalizer".
    Label5 = caption(p, "Label5", "Start Freq.", {322, 72, 62, 24});
    EditfAn = named(new NumberEdit(p), "EditfAn");
    // The range allows 0 and a start at or above the end. bandRangeAcceptable is what rejects a
    // start below 1 or not below the end.
    EditfAn->setRange(0, 22000);
    EditfAn->setValue(20);
    EditfAn->setToolTip("1 Band Frequency");
    EditfAn->setAccessibleName("Start Freq.");
    EditfAn->setGeometry(384, 72, 56, 24);
    Label6 = caption(p, "Label6", "End Freq.", {448, 72, 56, 24});
    editfend = named(new NumberEdit(p), "editfend");
    editfend->setRange(0, 22000);
    editfend->setValue(20000);
    editfend->setToolTip("Last Band Frequency");
    editfend->setAccessibleName("End Freq.");
    editfend->setGeometry(504, 72, 56, 24);
    Label7 = caption(p, "Label7", "Q Factor", {568, 72, 52, 24});
    spQf = named(new LedSpinBox(p), "spQf");
    spQf->setRange(3, 99);
    spQf->setSingleStep(1);
    spQf->setDigits(2);
    spQf->setValue(6);
    spQf->setAccessibleName("Q Factor");
    spQf->setGeometry(620, 70, 58, 28);
    Label3 = named(new QLabel("1/3", p), "Label3");
    Label3->setToolTip("Octave is dynamic");
    Label3->setProperty("panelCaption", true);
    Label3->setGeometry(684, 72, 36, 24);
    // Called only after all seven zoom widgets exist, since SetZoomVisible uses each of their
    // pointers.
    SetZoomVisible(false);

    // The only laid-out group. LayoutIndex reads rgLogLinear, so Logarithmic, checked here, gives
    // index 0.
    rgLog = named(new QGroupBox(p), "rgLog");
    rgLogLogarithmic = new QRadioButton("Logarithmic", rgLog);
    rgLogLinear = new QRadioButton("Linear", rgLog);
    rgLogLogarithmic->setChecked(true);
    auto* column = new QVBoxLayout(rgLog);
    column->addWidget(rgLogLogarithmic);
    column->addWidget(rgLogLinear);
    rgLog->hide();

    // Transport.
    caption(p, "lab_transport", "REAL TIME", {770, 8, 190, 14});
    btn_play = key(p, "btn_play", BitmapButton::Play, "Play", {770, 26, 56, 44});
    btn_stop = key(p, "btn_stop", BitmapButton::Stop, "Stop", {834, 26, 56, 44});
    btn_eject = key(p, "btn_eject", BitmapButton::Eject, "Load Mp3,wav", {898, 26, 56, 44});
    // Centres the three captions under the transport keys above them.
    for (QLabel* label : {caption(p, "lab_play", "PLAY", {770, 74, 56, 14}),
                          caption(p, "lab_stop", "STOP", {834, 74, 56, 14}),
                          caption(p, "lab_eject", "FILE", {898, 74, 56, 14})})
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    btn_eject->setToolTip("Load Mp3,wav");

    // Kept for the plug-in's own maintenance; not shown.
    btn_DSP = textKey(p, "btn_DSP", "Load more DSP-VST PlugIns", {770, 90, 120, 18});
    btn_DSP->hide();
    Button3 = textKey(p, "Button3", "Reset", {898, 90, 56, 18});
    Button3->setToolTip("Reset the DSP-VST PlugIns settings");
    Button3->hide();
}

// Uses isHidden rather than isVisible, so the result follows SetZoomVisible even while the panel
// itself is not shown.
bool SettingsPanel::ZoomVisible() const {
    return !editfend->isHidden();
}

// The seven widgets are always switched together, which keeps editfend a true sign of the whole
// group for ZoomVisible.
void SettingsPanel::SetZoomVisible(bool visible) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{editfend, EditfAn, spQf, Label3, Label5, Label6, Label7})
        w->setVisible(visible);
}

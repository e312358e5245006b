// A small window with a menu and one of each control, for proving the walkthrough helper
// against something simpler than the real programs, and for looking at the controls under a
// skin: tonalis_controls_demo [--skin FILE] [--grab FILE.png]

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

#include "app/controls/BitmapButton.h"
#include "app/controls/BitmapSlider.h"
#include "app/controls/ColorButton.h"
#include "app/controls/ControlSwitch.h"
#include "app/controls/Gauge.h"
#include "app/controls/LedLabel.h"
#include "app/controls/LedNumberPanel.h"
#include "app/controls/LedSpinBox.h"
#include "app/controls/NumberEdit.h"
#include "app/controls/PanelFill.h"
#include "app/controls/SkinLoader.h"
#include "app/controls/Wheel.h"
#include "app/services/TonalisApplication.h"

// Builds one window with a screwed panel holding an LED text display, a numeric readout, eight
// band sliders, transport buttons and one each of the other controls, then runs the event loop.
// The command line is read before any control is created, so a skin is applied before they exist.
// Moving a slider updates the readout; only the first band also writes the display. Play and stop
// set their pressed looks by hand, opposite to each other. With --grab the window is saved as an
// image after a short delay, and the program quits.
int main(int argc, char** argv) {
    TonalisApplication app(argc, argv);
    QString grab;
    const QStringList args = app.arguments();
    // Each option takes the next argument as its value, so the scan stops one short of the end and
    // a trailing option with no value is ignored. For "prog --skin a --grab b.png", i=1 applies
    // skin a and i=3 sets grab to b.png; if --grab is repeated, the last one wins.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        // A skin that fails to load only logs a warning, and the demo still runs.
        if (args[i] == "--skin" && !SkinLoader::Apply(args[i + 1]))
            qWarning("skin not loaded: %s", qPrintable(args[i + 1]));
        if (args[i] == "--grab") grab = args[i + 1];
    }

    QMainWindow window;
    window.setWindowTitle("Controls demo");
    auto* panel = new PanelFill;
    panel->setScrews(true);
    window.setCentralWidget(panel);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(18, 18, 18, 18);

    auto* display = new LedLabel("EQ SETUP FLAT");
    display->setObjectName("LEDLAB");
    display->setMinimumSize(260, 34);
    auto* readout = new LedNumberPanel;
    readout->setCaption("dB");
    readout->setDigits(3);
    readout->setText("0");
    readout->setMinimumSize(90, 44);
    grid->addWidget(display, 0, 0, 1, 6);
    grid->addWidget(readout, 0, 6, 1, 2);

    // Bands fill row 1, columns 0 to 7, which leaves column 8 of that row for the mode switch.
    for (int band = 0; band < 8; ++band) {
        auto* slider = new BitmapSlider;
        slider->setAccessibleName(QString("Band %1").arg(band + 1));
        slider->setMinimumHeight(180);
        grid->addWidget(slider, 1, band);
        QObject::connect(slider, &QAbstractSlider::valueChanged, readout,
                         [readout](int v) { readout->setText(QString::number(v)); });
        if (band == 0)
            QObject::connect(slider, &QAbstractSlider::valueChanged, display,
                             [display](int v) { display->setText(QString("BAND 1 %1 DB").arg(v)); });
    }

    auto* play = new BitmapButton(BitmapButton::Play);
    auto* stop = new BitmapButton(BitmapButton::Stop);
    auto* eject = new BitmapButton(BitmapButton::Eject);
    eject->setToolTip("Load Mp3,wav");
    auto* loop = new BitmapButton(BitmapButton::Loop);
    loop->setCheckable(true);
    // The pointers are captured by value. The handler sets the pressed look itself, so after a
    // click exactly one of play and stop shows pressed.
    QObject::connect(play, &QAbstractButton::clicked, [=] {
        play->setShownPressed(true);
        stop->setShownPressed(false);
        display->setText("PLAYING");
    });
    QObject::connect(stop, &QAbstractButton::clicked, [=] {
        play->setShownPressed(false);
        stop->setShownPressed(true);
        display->setText("STOPPED");
    });
    grid->addWidget(play, 2, 0);
    grid->addWidget(stop, 2, 1);
    grid->addWidget(eject, 2, 2);
    grid->addWidget(loop, 2, 3);
    auto* reset = new BitmapButton("Reset");
    reset->setToolTip("Reset the DSP-VST PlugIns settings");
    grid->addWidget(reset, 2, 4, 1, 2);

    auto* quality = new LedSpinBox;
    quality->setRange(1, 20);
    quality->setValue(6);
    quality->setToolTip("Quality");
    grid->addWidget(quality, 3, 0, 1, 2);
    auto* from = new NumberEdit;
    from->setRange(20, 20000);
    from->setValue(20);
    from->setToolTip("Start frequency");
    grid->addWidget(from, 3, 2, 1, 2);
    auto* wheel = new Wheel;
    wheel->setRange(-50, 50);
    grid->addWidget(wheel, 3, 4, 1, 2);
    auto* colour = new ColorButton;
    colour->setColor(Qt::yellow);
    colour->setToolTip("Bar colour");
    grid->addWidget(colour, 3, 6);
    auto* mode = new ControlSwitch;
    mode->setLabels({"Dots", "Vertical Lines", "Bars", "Peaks"});
    mode->setPosition(2);
    grid->addWidget(mode, 1, 8);
    auto* onOff = new ControlSwitch;
    onOff->setLabels({"EQ OFF", "EQ ON"});
    onOff->setOrientation(Qt::Horizontal);
    grid->addWidget(onOff, 2, 6, 1, 3);
    auto* gauge = new Gauge;
    gauge->setValue(64);
    grid->addWidget(gauge, 4, 0, 1, 9);
    auto* check = new QCheckBox("Auto correct");
    check->setChecked(true);
    grid->addWidget(check, 3, 7, 1, 2);

    QMenu* file = window.menuBar()->addMenu("&File");
    // The handler finds the sliders through the panel's children, so they need no list of their
    // own. Setting band 1 to 0 can fire valueChanged and write "BAND 1 0 DB", so the flat text is
    // set afterwards to win.
    file->addAction("&Reset", [&] {
        for (BitmapSlider* s : panel->findChildren<BitmapSlider*>())
            s->setValue(0);
        display->setText("EQ SETUP FLAT");
    });
    file->addSeparator();
    file->addAction("E&xit", &window, &QWidget::close);
    window.menuBar()->addMenu("&Help")->addAction("&About");

    window.resize(760, 440);
    window.show();
    if (!grab.isEmpty()) {
        // The 300 ms delay lets the shown window lay out and paint before it is grabbed. Capturing
        // by reference holds because main is still inside exec when the timer fires, and quit then
        // makes exec return.
        QTimer::singleShot(300, [&] {
            window.grab().save(grab);
            app.quit();
        });
    }
    return app.exec();
}

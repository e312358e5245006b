/*
 * Shows a tool window with one bold, centred label and a two-second timer. ShowNotice sets the
 * text, starts the timer and brings the window up centred; the timer's handler closes it.
 */
#include "app/windows/small/TfEq.h"

#include <QScreen>
#include <QVBoxLayout>

TfEq::TfEq(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("TfEq");
    setWindowTitle("Sonavel");
    Label1 = new QLabel("Graphic Equalizer On", this);
    Label1->setObjectName("Label1");
    Label1->setAlignment(Qt::AlignCenter);
    QFont font = Label1->font();
    font.setPointSize(14);
    font.setBold(true);
    Label1->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    resize(320, 90);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TfEq::ShowNotice(const QString& text) {
    Label1->setText(text);
    // Starting a running timer restarts it, so a second notice within two seconds gets its full
    // two seconds.
    Timer1->start();
    if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
}

void TfEq::Timer1Timer() {
    close();
    // Stopping keeps the timer from firing again every two seconds while the window is hidden.
    Timer1->stop();
}

/*
 * Draws a fixed 420 by 220 about box entirely in paintEvent: a dark vertical gradient with a
 * frame, a bar emblem, the name, a tagline, the version, and a last line that differs when the
 * window is a splash. ShowAsSplash sets that flag before showing, so the first paint already has
 * the start-up text.
 */
#include "app/windows/main/AboutWindow.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutBox");
    setWindowTitle("About Sonavel");
    setFixedSize(420, 220);
}

void AboutWindow::ShowAsSplash() {
    splash_ = true;
    // Changing the flags hides the window, so show comes afterwards. repaint and processEvents
    // then draw it at once, without waiting for the event loop to run.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    show();
    repaint();
    QApplication::processEvents();
}

void AboutWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 0, height());
    face.setColorAt(0, QColor(0x3a, 0x3c, 0x40));
    face.setColorAt(1, QColor(0x16, 0x17, 0x19));
    p.fillRect(rect(), face);
    p.setPen(QColor(0x55, 0x58, 0x5d));
    p.drawRect(rect().adjusted(0, 0, -1, -1));

    // A few bars of a spectrum as the emblem.
    const int heights[] = {18, 30, 46, 38, 56, 44, 30, 22, 36, 26, 14};
    // Bars sit 9 pixels apart and 6 wide, with their bottoms on y=110. The fifth, 56 high, fills x
    // 64..70 and y 54..110.
    for (int i = 0; i < 11; ++i)
        p.fillRect(QRectF(28 + i * 9, 110 - heights[i], 6, heights[i]), QColor(0xff, 0xd0, 0x20));

    QFont title = font();
    title.setPointSizeF(24);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0xf0, 0xf0, 0xf0));
    p.drawText(QRect(140, 40, 260, 44), Qt::AlignLeft | Qt::AlignVCenter, "Sonavel");
    QFont small = font();
    small.setPointSizeF(9);
    p.setFont(small);
    p.setPen(QColor(0xb0, 0xb4, 0xba));
    p.drawText(QRect(140, 84, 260, 20), Qt::AlignLeft, "31-band real-time graphic equalizer");
    p.drawText(QRect(28, 140, 370, 20), Qt::AlignLeft,
               QString("Tonalis %1").arg(QApplication::applicationVersion()));
    p.drawText(QRect(28, 160, 370, 40), Qt::AlignLeft | Qt::TextWordWrap,
               splash_ ? "Starting the sound devices ..."
                       : "Equalizer, enhancer, analyser, player and recorder.");
}

#pragma once
// The equalizer's on/off notice: a small tool window with one line of text that closes itself
// two seconds after it was shown.

#include <QLabel>
#include <QTimer>
#include <QWidget>

class TfEq : public QWidget {
public:
    explicit TfEq(QWidget* parent = nullptr);

    QLabel* Label1;
    QTimer* Timer1;

    // Sets the text, starts the timer and shows the window centred on the screen.
    void ShowNotice(const QString& text);
    void Timer1Timer();
};

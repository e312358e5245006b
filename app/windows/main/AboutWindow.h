#pragma once
// The about window, also the start-up splash: the program's name, version and what it is.

#include <QDialog>

class AboutWindow : public QDialog {
public:
    explicit AboutWindow(QWidget* parent = nullptr);
    // As a splash: no frame, no buttons, closed by the main window when it has started.
    void ShowAsSplash();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool splash_ = false;
};

#pragma once
// The programs' application object. Its notify() is the standard error dialog: an exception
// that escapes an event handler (a click, a timer, a queued call) is shown with its message
// through the message service, that handler ends, and the program goes on with the next event.
// It also routes the stream framework's message box and error handler to the same dialog.

#include <QApplication>

class TonalisApplication : public QApplication {
    Q_OBJECT

public:
    TonalisApplication(int& argc, char** argv);
    ~TonalisApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // How many errors the dialog has shown.
    int errorsShown() const { return errorsShown_; }

private:
    int errorsShown_ = 0;
};

/*
 * Installs the error routing for the application's lifetime and catches any exception that escapes
 * event delivery, counting it and showing it.
 */
#include "app/services/TonalisApplication.h"

#include "app/services/ErrorDialog.h"

TonalisApplication::TonalisApplication(int& argc, char** argv) : QApplication(argc, argv) {
    ErrorDialog::Install();
}

TonalisApplication::~TonalisApplication() {
    ErrorDialog::Uninstall();
}

bool TonalisApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // The count rises before the dialog opens, so it includes the error whose box is being
        // shown.
        ++errorsShown_;
        ErrorDialog::Show(std::current_exception());
        // The event counts as handled: its handler has ended.
        return true;
    }
}

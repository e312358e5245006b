#pragma once
// The application's standard error dialog: the message of an error that escaped a handler, with
// the error icon and one OK button, through the message service (so tests read it).
//
// It also serves the lower layers: Install() makes the stream framework's message box and error
// handler services (stream/MMServices.h) show through the message service and this dialog.

#include <QString>

#include <exception>

class ErrorDialog {
public:
    static void Show(std::exception_ptr error);
    // The text shown for an error: the exception's message, or a fixed text for errors that
    // carry none.
    static QString MessageOf(std::exception_ptr error);
    // Routes the stream framework's services here; Uninstall restores what was there.
    static void Install();
    static void Uninstall();
};

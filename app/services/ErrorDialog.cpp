/*
 * Connects the stream framework's message box and error handler services to the application's
 * message service and error dialog. Install swaps in bridge objects and keeps the services they
 * replaced in file-level globals. Uninstall puts those back, and the flag makes a repeated call of
 * either do nothing. Show and MessageOf turn an exception pointer into the error box's text.
 */
#include "app/services/ErrorDialog.h"

#include <QCoreApplication>

#include <memory>

#include "app/services/ServiceRegistry.h"
#include "stream/MMServices.h"

namespace {

class MessageBoxBridge : public MessageBoxService {
public:
    MessageResult Show(const std::string& text, const std::string& caption, MessageButtons buttons) override {
        DialogButtons ours;
        switch (buttons) {
        case MessageButtons::Ok:
            ours = DialogButton::Ok;
            break;
        case MessageButtons::OkCancel:
            ours = DialogButton::Ok | DialogButton::Cancel;
            break;
        case MessageButtons::YesNo:
            ours = DialogButton::Yes | DialogButton::No;
            break;
        case MessageButtons::YesNoCancel:
            ours = DialogButton::Yes | DialogButton::No | DialogButton::Cancel;
            break;
        }
        // A plain OK box gets the warning icon, and every box that offers a choice gets the
        // question icon.
        const MessageIcon icon = buttons == MessageButtons::Ok ? MessageIcon::Warning : MessageIcon::Question;
        // Ok, and any answer other than Yes, No or Cancel, comes back as Ok.
        switch (ServiceRegistry::Messages().Show(QString::fromStdString(text),
                                                 QString::fromStdString(caption), icon, ours)) {
        case DialogButton::Yes:
            return MessageResult::Yes;
        case DialogButton::No:
            return MessageResult::No;
        case DialogButton::Cancel:
            return MessageResult::Cancel;
        default:
            return MessageResult::Ok;
        }
    }
};

class ErrorHandlerBridge : public ErrorHandlerService {
public:
    void HandleException(std::exception_ptr error) override { ErrorDialog::Show(error); }
};

std::shared_ptr<MessageBoxService> g_oldMessages;
std::shared_ptr<ErrorHandlerService> g_oldErrors;
bool g_installed = false;

} // namespace

QString ErrorDialog::MessageOf(std::exception_ptr error) {
    try {
        // A null pointer throws nothing and falls through to the fixed text, as does an exception
        // not derived from std::exception.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("An unknown error occurred.");
}

void ErrorDialog::Show(std::exception_ptr error) {
    ServiceRegistry::Messages().Show(MessageOf(error), QString(), MessageIcon::Error, DialogButton::Ok);
}

void ErrorDialog::Install() {
    if (g_installed) return;
    g_installed = true;
    // The returned services are the ones the bridges replaced, kept for Uninstall.
    g_oldMessages = SetMessageBoxService(std::make_shared<MessageBoxBridge>());
    g_oldErrors = SetErrorHandlerService(std::make_shared<ErrorHandlerBridge>());
}

void ErrorDialog::Uninstall() {
    if (!g_installed) return;
    g_installed = false;
    // std::exchange hands back the saved service and leaves the global empty, so no reference
    // stays behind after the restore.
    SetMessageBoxService(std::exchange(g_oldMessages, nullptr));
    SetErrorHandlerService(std::exchange(g_oldErrors, nullptr));
}

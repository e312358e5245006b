#pragma once
// The one place the windows find their services. By default each is the Qt implementation,
// made on first use; tests put scripted ones in place (ScopedScriptedServices) and the windows
// never know. Main thread only.

#include <memory>

#include "app/services/FileDialogService.h"
#include "app/services/MessageService.h"
#include "app/services/ShellService.h"

class ServiceRegistry {
public:
    static MessageService& Messages();
    static FileDialogService& FileDialogs();
    static ShellService& Shell();

    // Each returns the service it replaced; null restores the Qt implementation.
    static std::shared_ptr<MessageService> SetMessages(std::shared_ptr<MessageService> service);
    static std::shared_ptr<FileDialogService> SetFileDialogs(std::shared_ptr<FileDialogService> service);
    static std::shared_ptr<ShellService> SetShell(std::shared_ptr<ShellService> service);
};

// Scripted message boxes, file dialogs and shell for the lifetime of the object; the services in
// place before come back when it ends.
class ScopedScriptedServices {
public:
    ScopedScriptedServices();
    ~ScopedScriptedServices();
    ScopedScriptedServices(const ScopedScriptedServices&) = delete;
    ScopedScriptedServices& operator=(const ScopedScriptedServices&) = delete;

    std::shared_ptr<ScriptedMessageService> messages = std::make_shared<ScriptedMessageService>();
    std::shared_ptr<ScriptedFileDialogService> fileDialogs = std::make_shared<ScriptedFileDialogService>();
    std::shared_ptr<ScriptedShellService> shell = std::make_shared<ScriptedShellService>();

private:
    std::shared_ptr<MessageService> oldMessages_;
    std::shared_ptr<FileDialogService> oldFileDialogs_;
    std::shared_ptr<ShellService> oldShell_;
};

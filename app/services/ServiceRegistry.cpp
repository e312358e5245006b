/*
 * Keeps one shared pointer per service in a function-local static made on first use. The getters
 * fill an empty slot with the Qt implementation. The setters swap a pointer and return the old
 * one, which ScopedScriptedServices keeps and later restores.
 */
#include "app/services/ServiceRegistry.h"

namespace {

struct Registry {
    std::shared_ptr<MessageService> messages;
    std::shared_ptr<FileDialogService> fileDialogs;
    std::shared_ptr<ShellService> shell;
};

Registry& Instance() {
    static Registry registry;
    return registry;
}

template <typename Service, typename Default> Service& OrDefault(std::shared_ptr<Service>& slot) {
    // A slot that a setter emptied is refilled here on the next access, which is how passing null
    // restores the Qt implementation.
    if (!slot) slot = std::make_shared<Default>();
    return *slot;
}

} // namespace

MessageService& ServiceRegistry::Messages() {
    return OrDefault<MessageService, QtMessageService>(Instance().messages);
}

FileDialogService& ServiceRegistry::FileDialogs() {
    return OrDefault<FileDialogService, QtFileDialogService>(Instance().fileDialogs);
}

ShellService& ServiceRegistry::Shell() {
    return OrDefault<ShellService, QtShellService>(Instance().shell);
}

std::shared_ptr<MessageService> ServiceRegistry::SetMessages(std::shared_ptr<MessageService> service) {
    return std::exchange(Instance().messages, std::move(service));
}

std::shared_ptr<FileDialogService>
ServiceRegistry::SetFileDialogs(std::shared_ptr<FileDialogService> service) {
    return std::exchange(Instance().fileDialogs, std::move(service));
}

std::shared_ptr<ShellService> ServiceRegistry::SetShell(std::shared_ptr<ShellService> service) {
    return std::exchange(Instance().shell, std::move(service));
}

// The public scripted members are declared before the saved ones, so they already exist when these
// initialisers pass them to the setters.
ScopedScriptedServices::ScopedScriptedServices()
    : oldMessages_(ServiceRegistry::SetMessages(messages)),
      oldFileDialogs_(ServiceRegistry::SetFileDialogs(fileDialogs)),
      oldShell_(ServiceRegistry::SetShell(shell)) {}

ScopedScriptedServices::~ScopedScriptedServices() {
    // The restored services may be null, in which case the getters make fresh Qt ones.
    ServiceRegistry::SetMessages(oldMessages_);
    ServiceRegistry::SetFileDialogs(oldFileDialogs_);
    ServiceRegistry::SetShell(oldShell_);
}

// GoogleTest main for widget tests: the programs' application object (its notify() is the
// standard error dialog), with scripted services in place so no test ever waits for a real
// dialog. A test that wants to read what was shown installs its own (ScopedScriptedServices).

#include <gtest/gtest.h>

#include <memory>

#include "app/services/ServiceRegistry.h"
#include "app/services/TonalisApplication.h"
#include "stream/MainThreadDispatcher.h"

int main(int argc, char** argv) {
    TonalisApplication app(argc, argv);
    MainThreadDispatcher::Instance().AdoptCurrentThreadAsMain();
    ServiceRegistry::SetMessages(std::make_shared<ScriptedMessageService>());
    ServiceRegistry::SetFileDialogs(std::make_shared<ScriptedFileDialogService>());
    ServiceRegistry::SetShell(std::make_shared<ScriptedShellService>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

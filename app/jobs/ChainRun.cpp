#include "app/jobs/ChainRun.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <memory>

#include "stream/MMServices.h"
#include "stream/MMTrigger.h"
#include "stream/MainThreadDispatcher.h"

ChainRunResult RunTriggerChain(TMMTrigger& trigger, const std::function<bool()>& poll) {
    auto errors = std::make_shared<FirstErrorHandler>();
    auto previous = SetErrorHandlerService(errors);
    struct Restore {
        std::shared_ptr<ErrorHandlerService> previous;
        ~Restore() { SetErrorHandlerService(previous); }
    } restore{previous};

    std::atomic<bool> ended{false};
    auto oldStop = trigger.OnStop;
    auto oldClose = trigger.OnClose;
    trigger.OnStop = [&](TMMComponent* sender) {
        ended = true;
        if (oldStop) oldStop(sender);
    };
    trigger.OnClose = [&](TMMComponent* sender) {
        ended = true;
        if (oldClose) oldClose(sender);
    };

    ChainRunResult result;
    auto& dispatcher = MainThreadDispatcher::Instance();
    try {
        trigger.StartDevice();
        while (!ended && errors->Message().empty()) {
            dispatcher.WaitServing([&] { return ended.load(); }, std::chrono::milliseconds(20));
            dispatcher.ProcessPending();
            QCoreApplication::processEvents();
            if (poll && !ended && !poll()) {
                result.Cancelled = true;
                break;
            }
        }
    } catch (const std::exception&) {
        errors->HandleException(std::current_exception());
    }
    try {
        trigger.CloseDevice();
        dispatcher.ProcessPending();
    } catch (const std::exception&) {
        errors->HandleException(std::current_exception());
    }
    trigger.OnStop = oldStop;
    trigger.OnClose = oldClose;
    result.Error = errors->Message();
    return result;
}

/*
 * Runs a trigger chain to its end with a FirstErrorHandler installed as the error service; the
 * Restore guard puts the previous service back on every way out. The trigger's OnStop and OnClose
 * are wrapped to set ended while still calling the earlier handlers. The dispatcher is served
 * until ended, an error or a cancel; then the trigger is closed and its handlers restored.
 */
#include "app/jobs/ChainRun.h"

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

    // The wrappers capture these locals by reference, so the old handlers are put back before the
    // function returns.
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
        // The end arrives as a post; `poll` (progress, a stop request) is asked at least every 20 ms.
        dispatcher.ServeUntil(
            [&] {
                if (ended || !errors->Message().empty()) return true;
                // Once poll returns false, Cancelled stays true and ends the wait.
                if (poll && !poll()) result.Cancelled = true;
                return result.Cancelled;
            },
            std::chrono::hours(24 * 365), std::chrono::milliseconds(20));
    } catch (const std::exception&) {
        errors->HandleException(std::current_exception());
    }
    // Closing runs in its own try, so it still happens after a failed start.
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

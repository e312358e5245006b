/*
 * Keeps one process-wide message box and one error handler, guarded by a single mutex and filled
 * lazily with standard-error defaults on first lookup. The Set functions swap in a replacement and
 * hand back the old one; passing null empties the slot, so the next Current call rebuilds the
 * default. ShowMessage and ReportErrorOnMainThread look the service up on every call, so a
 * replacement takes effect from the next message on. FirstErrorHandler stores only the first error
 * text it receives, under its own lock.
 */
#include "stream/MMServices.h"

#include "stream/MainThreadDispatcher.h"

#include <cstdio>
#include <mutex>

namespace {

class StderrMessageBox : public MessageBoxService {
public:
    MessageResult Show(const std::string& text, const std::string& caption, MessageButtons buttons) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        // Answers as if the user agreed: Yes for the two question layouts, Ok for Ok and OkCancel,
        // so Cancel and No are never returned.
        return buttons == MessageButtons::YesNo || buttons == MessageButtons::YesNoCancel ? MessageResult::Yes
                                                                                          : MessageResult::Ok;
    }
};

class StderrErrorHandler : public ErrorHandlerService {
public:
    void HandleException(std::exception_ptr error) override {
        try {
            // A null pointer skips the rethrow, so nothing is printed.
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Error: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Error: unknown exception\n");
        }
    }
};

std::mutex serviceLock;
std::shared_ptr<MessageBoxService> messageBox;
std::shared_ptr<ErrorHandlerService> errorHandler;

} // namespace

std::shared_ptr<MessageBoxService> CurrentMessageBox() {
    std::lock_guard guard(serviceLock);
    if (!messageBox) messageBox = std::make_shared<StderrMessageBox>();
    return messageBox;
}

std::shared_ptr<ErrorHandlerService> CurrentErrorHandler() {
    std::lock_guard guard(serviceLock);
    if (!errorHandler) errorHandler = std::make_shared<StderrErrorHandler>();
    return errorHandler;
}

std::shared_ptr<MessageBoxService> SetMessageBoxService(std::shared_ptr<MessageBoxService> service) {
    std::lock_guard guard(serviceLock);
    // Moving out leaves the slot null before the assignment, so this code keeps no reference to
    // the old service besides the returned one.
    auto old = std::move(messageBox);
    messageBox = std::move(service);
    return old;
}

std::shared_ptr<ErrorHandlerService> SetErrorHandlerService(std::shared_ptr<ErrorHandlerService> service) {
    std::lock_guard guard(serviceLock);
    auto old = std::move(errorHandler);
    errorHandler = std::move(service);
    return old;
}

MessageResult ShowMessage(const std::string& text, const std::string& caption, MessageButtons buttons) {
    // The shared_ptr returned by the lookup keeps the service alive for this call even if another
    // thread replaces it meanwhile.
    return CurrentMessageBox()->Show(text, caption, buttons);
}

void ReportErrorOnMainThread(std::exception_ptr error) {
    auto& dispatcher = MainThreadDispatcher::Instance();
    if (dispatcher.IsMainThread())
        CurrentErrorHandler()->HandleException(error);
    else
        dispatcher.Post(nullptr, [error] { CurrentErrorHandler()->HandleException(error); });
}

void FirstErrorHandler::HandleException(std::exception_ptr error) {
    std::string text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    // Both non-std exceptions and an empty what() string end up as "unknown error".
    if (text.empty()) text = "unknown error";
    std::lock_guard guard(lock_);
    // Once a message is stored, later errors are dropped.
    if (message_.empty()) message_ = text;
}

std::string FirstErrorHandler::Message() const {
    std::lock_guard guard(lock_);
    return message_;
}

/*
 * Carries out the device protocol shared by the wave components, reaching the service through api_
 * and the component through the Owner calls. An open runs StartDelivery, OpenHandle and
 * WaitOpened. The service's thread then enters notify through the callback link, which sets the
 * Open and Close flags under lock_ and hands Done buffers to the component and, if it accepts
 * them, to the WaveDoneQueue. Close becomes a stop request when it runs off the main thread or
 * while a buffer is being handled. Otherwise it stops the device, and then CloseNow releases the
 * buffers, closes the handle, waits for the Close notification and clears the run flags.
 */
#include "devices/wave/WaveDeviceCore.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "devices/wave/WaveCallbackLink.h"
#include "stream/MMErrors.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

// One step of WaitMain: 500 steps wait about 5 s (an output close) and 100 steps about 1 s (an
// input close).
constexpr auto Step = std::chrono::milliseconds(10);

auto& dispatcher() {
    return MainThreadDispatcher::Instance();
}

} // namespace

WaveDeviceCore::WaveDeviceCore(Owner& owner, TMMDSPComponent* component, const WaveDeviceTraits& traits)
    : owner_(owner), component_(component), traits_(traits),
      delivery_(std::make_unique<WaveDoneQueue>(component, traits.threadName)) {
    productName_ = traits_.noDevice;
}

WaveDeviceCore::~WaveDeviceCore() = default;

void WaveDeviceCore::Bind(std::shared_ptr<WaveService> service) {
    api_ = std::move(service);
    // A negative count from the service is clamped to 0. Re-applying the current id then checks it
    // against the new count and refreshes the product name.
    deviceCount_ = api_ ? std::max(api_->DeviceCount(traits_.direction), 0) : 0;
    SetDeviceId(deviceId_);
}

void WaveDeviceCore::ServiceError(const std::string& operation, MMRESULT code) {
    // Joins the operation name and the service's own text; with prefix WaveIn, Op("Close") gives
    // "WaveInClose:\n\r" followed by that text.
    const std::string message = operation + ":\n\r" + WaveErrorMessage(*api_, code);
    owner_.RaiseDeviceError(message);
    throw EMMError(message); // an override that returns
}

void WaveDeviceCore::Error(const std::string& message) {
    owner_.FireDeviceError();
    owner_.RaiseDeviceError(message);
    throw EMMError(message); // an override that returns
}

uint64_t WaveDeviceCore::Xruns() {
    uint64_t current = 0;
    // The open handle's count is added to what earlier handles left in closedXruns_. A failed
    // query counts the open handle as 0.
    if (DeviceOpen() && api_->GetXruns(handle_, current) != MMSYSERR_NOERROR) current = 0;
    return closedXruns_ + current;
}

// --- properties ---

bool WaveDeviceCore::InUse() const {
    return DeviceOpen() || owner_.ComponentOpened();
}

void WaveDeviceCore::SetDeviceId(TMMDeviceId value) {
    // Only traits with mapper accept MapperId. Anything below the first id, or at or beyond the
    // device count, becomes InvalidId: with 2 devices and no mapper, both -1 and 2 store
    // InvalidId.
    const TMMDeviceId first = traits_.mapper ? MapperId : 0;
    if (value < first || value >= deviceCount_) value = InvalidId;
    // The id is normalised first, and only a change of the stored id is refused, so setting the
    // same id while open passes.
    if (InUse() && value != deviceId_) Error(MMText::PropertyWhileOpen);
    deviceId_ = value;
    productName_ = traits_.noDevice;
    // An invalid id or a failed caps query leaves the no-device text as the product name.
    if (value != InvalidId && api_) {
        WaveDeviceCaps caps;
        if (api_->GetCaps(traits_.direction, value, caps) == MMSYSERR_NOERROR)
            productName_ = caps.productName;
    }
}

void WaveDeviceCore::SetNumBuffers(int value) {
    // Values of 1 or less, and a clamped value equal to the current one, return before the open
    // check, so they never raise.
    if (value <= 1) return;
    value = std::min(value, traits_.maxNumBuffers);
    if (value == numBuffers_) return;
    RefuseWhileOpen();
    numBuffers_ = value;
}

void WaveDeviceCore::SetCallBackMode(TMMCBMode value) {
    // cmCallback is answered with a message box instead of an error, so it never raises, even
    // while open.
    if (value == cmCallback) {
        ShowMessage(traits_.callBackRefused, traits_.caption);
        return;
    }
    if (value == callBackMode_) return;
    RefuseWhileOpen();
    callBackMode_ = value;
}

void WaveDeviceCore::SetPriority(TMMThreadPriority value) {
    priority_ = value;
    delivery_->SetPriority(value);
}

// --- open ---

void WaveDeviceCore::StartDelivery() {
    // Each delivered message goes to the owner, and a handler failure goes to ThreadFailed. A
    // delivery that cannot start raises the owner's error.
    if (!delivery_->Start(
            callBackMode_, priority_, [this](const WaveDoneQueue::Message& m) { owner_.DeviceDone(m); },
            [this](std::exception_ptr error) { ThreadFailed(error); }))
        owner_.RaiseDeviceError(std::string(traits_.prefix) + ":\n\r" + MMText::CouldNotCreateThread);
}

void WaveDeviceCore::OpenHandle(const WAVEFORMATEX* format, uint32_t flags) {
    // Any link still held is detached as never opened, which frees it at once. After a CloseNow,
    // link_ is already null.
    WaveCallbackLink::Detach(link_, false);
    link_ = WaveCallbackLink::Create([this](WaveHandle h, WaveMessage m, WAVEHDR* b) { notify(h, m, b); });
    {
        std::lock_guard guard(lock_);
        // The flags are cleared before the service's Open, so a notification for the new handle
        // that arrives during Open is not erased afterwards.
        openNotified_ = closeNotified_ = false;
    }
    closeRequested.store(false);
    WaveHandle handle = NoWaveHandle;
    Check(Op("Open"),
          api_->Open(traits_.direction, deviceId_, format, WaveCallbackLink::Callback, link_, flags, handle));
    // Check raises before this line on failure, so DeviceOpen stays false for a refused open.
    handle_ = handle;
}

void WaveDeviceCore::WaitOpened(int steps) {
    if (!WaitMain(
            [this] {
                std::lock_guard guard(lock_);
                return openNotified_;
            },
            steps))
        owner_.RaiseDeviceError(Op("Open") + ":\n\rUnable to open device");
}

void WaveDeviceCore::Abandon() {
    try {
        owner_.DeviceClose();
    } catch (...) {
    }
}

// --- notifications (service thread) ---

void WaveDeviceCore::notify(WaveHandle, WaveMessage message, WAVEHDR* buffer) {
    // Runs on the service's thread and only records flags or forwards. A Done buffer reaches the
    // delivery queue only when the owner accepts it, carrying the generation the owner fills in.
    bool post = false;
    uint64_t generation = 0;
    switch (message) {
    case WaveMessage::Open: {
        std::lock_guard guard(lock_);
        openNotified_ = true;
        break;
    }
    case WaveMessage::Close: {
        std::lock_guard guard(lock_);
        closeNotified_ = true;
        break;
    }
    case WaveMessage::Done:
        post = owner_.DeviceDoneArrived(buffer, generation);
        break;
    }
    if (post) delivery_->Post({buffer, generation});
    dispatcher().Wake();
}

// --- close ---

void WaveDeviceCore::Close() {
    // Nothing to do when no handle is open, the component is not opened and delivery is not
    // running.
    if (!DeviceOpen() && !owner_.ComponentOpened() && !delivery_->Active()) return;
    // A close already under way returns here, unless it was turned into a request, whose
    // completion calls Close again.
    if (closing.load() && !closeRequested.load()) return;
    // Off the main thread, or from inside a buffer's handler on the delivering thread, the close
    // cannot wait. It asks for a stop and leaves the close to the stop's completion.
    if (!dispatcher().IsMainThread() || (delivery_->OnDeliveringThread() && owner_.DeviceBusy())) {
        // Asked while a buffer is being handled: the stop completes after it, then the close.
        closeRequested.store(true);
        owner_.DeviceStop();
        // With nothing running there is no stop to complete, so the close is posted to the main
        // thread directly.
        if (!started.load() && !paused.load())
            dispatcher().Post(component_, [this] { owner_.DeviceClose(); });
        return;
    }
    closing.store(true);
    closeRequested.store(false);
    if (started.load() || paused.load()) {
        try {
            owner_.DeviceStop();
        } catch (...) {
            // The device stays open and a later close tries again.
            closing.store(false);
            throw;
        }
    }
    // A buffer is still being handled. Normally the close leaves it to the stop's completion,
    // which sees closeRequested and closes.
    if (owner_.DeviceStopPending()) {
        if (!destroying_) {
            closeRequested.store(true);
            return;
        }
        // Destruction cannot leave the buffer to its thread.
        while (!dispatcher().WaitServing([this] { return !owner_.DeviceBusy(); },
                                         std::chrono::milliseconds(5000))) {
        }
        owner_.DeviceCompleteStop();
    }
    CloseNow(traits_.direction == WaveDirection::In ? 100 : 500);
}

void WaveDeviceCore::CloseNow(int steps) {
    std::exception_ptr failure;
    bool notified = true;
    if (DeviceOpen()) {
        owner_.DeviceReleaseBuffers();
        // The handle's loss count is saved before Close, so Xruns keeps counting it after the
        // handle is gone.
        if (uint64_t xruns = 0; api_->GetXruns(handle_, xruns) == MMSYSERR_NOERROR) closedXruns_ += xruns;
        const MMRESULT result = api_->Close(handle_);
        // A failed Close is kept in failure while the clean-up below still runs, so the component
        // ends closed either way; the error is raised at the end.
        if (result != MMSYSERR_NOERROR) {
            try {
                ServiceError(Op("Close"), result);
            } catch (...) {
                failure = std::current_exception();
            }
            notified = false;
        } else {
            notified = WaitMain(
                [this] {
                    std::lock_guard guard(lock_);
                    return closeNotified_;
                },
                steps);
        }
    }
    owner_.DeviceCloseWalk();
    delivery_->Stop();
    dispatcher().RemovePosts(component_);
    // The service may still call for this handle; the link stays until it is done with it.
    WaveCallbackLink::Detach(link_, DeviceOpen());
    link_ = nullptr;
    handle_ = NoWaveHandle;
    // The run flags are cleared before DeviceClosed, so the owner's clean-up and OnClose see a
    // closed device.
    started.store(false);
    paused.store(false);
    closing.store(false);
    closeRequested.store(false);
    owner_.DeviceClosed();
    // A service failure takes precedence over a missing Close notification; OnError fires once
    // either way.
    if (failure) {
        owner_.FireDeviceError();
        std::rethrow_exception(failure);
    }
    if (!notified) Error(Op("Close") + ":\n\rUnable to close device");
}

void WaveDeviceCore::Destroy() {
    // Set first, so Close waits for a pending stop itself instead of leaving it to a request.
    destroying_ = true;
    try {
        owner_.DeviceClose();
    } catch (...) {
        // A close that failed on the way out has nobody left to tell.
    }
    if (DeviceOpen()) {
        // A stop that failed kept the device open: the handle still goes, and the link stays
        // until the service is done with it.
        try {
            CloseNow(traits_.direction == WaveDirection::In ? 100 : 500);
        } catch (...) {
        }
    }
    dispatcher().RemovePosts(component_);
    WaveCallbackLink::Detach(link_, false);
    link_ = nullptr;
    // Resetting the queue runs its Stop, so no delivery reaches the owner afterwards.
    delivery_.reset();
}

// --- waiting ---

bool WaveDeviceCore::WaitMain(const std::function<bool()>& done, int steps) {
    // The condition is checked before and after draining queued buffers, so a buffer that
    // satisfies it ends the wait early. On the main thread the step is spent serving posts.
    for (int i = 0; i < steps; ++i) {
        if (done()) return true;
        delivery_->DrainNow();
        if (done()) return true;
        if (dispatcher().IsMainThread())
            dispatcher().WaitServing(done, Step);
        else
            std::this_thread::sleep_for(Step);
    }
    // A final check, so a condition met during the last step still counts.
    return done();
}

void WaveDeviceCore::ThreadFailed(std::exception_ptr error) {
    ReportErrorOnMainThread(error);
    // The close is posted instead of run here. closeRequested is cleared first, so the posted
    // close runs as a plain close and does not return early.
    dispatcher().Post(component_, [this] {
        closeRequested.store(false);
        owner_.DeviceThreadFailed();
        try {
            owner_.DeviceClose();
        } catch (...) {
            CurrentErrorHandler()->HandleException(std::current_exception());
        }
    });
}

#include "app/media/MMWaveRecorder.h"

#include <cstring>

#include "files/riff/FormatNames.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

TMMWaveRecorder::TMMWaveRecorder() : TMMWaveRecorder(nullptr) {}

TMMWaveRecorder::TMMWaveRecorder(std::shared_ptr<WaveService> service) {
    file_ = std::make_unique<TMMWaveFile>();
    device_ = service ? std::make_unique<TMMWaveIn>(std::move(service)) : std::make_unique<TMMWaveIn>();
    file_->Wave().SetFileMustExist(false);
    wire();
}

TMMWaveRecorder::~TMMWaveRecorder() {
    destroying_ = true;
    MainThreadDispatcher::Instance().RemovePosts(this);
    try {
        device_->StopDevice();
        device_->CloseDevice();
    } catch (...) {
        // A destructor cannot report a failing device; it is released below regardless.
    }
    device_->OnOpen = device_->OnStop = device_->OnPause = device_->OnRestart = nullptr;
    device_->OnBufferReady = nullptr;
    file_->OnChange = file_->OnChanged = file_->OnClose = nullptr;
    file_.reset();
    device_.reset();
}

void TMMWaveRecorder::wire() {
    file_->OnChange = [this](TMMComponent*) {
        ignoreFormat_ = true;
        // The file the starting recording creates for itself is no new target.
        if (starting_) return;
        // A new target stops the recording first.
        device_->StopDevice();
        device_->CloseDevice();
        if (OnChange) OnChange(this);
    };
    file_->OnChanged = [this](TMMComponent*) { ignoreFormat_ = false; };
    file_->OnClose = [this](TMMComponent*) {
        if (destroying_) return;
        // The file closed under the recording (no room left): the device follows.
        if (device_->DeviceStarted()) device_->StopDevice();
        closeDeviceOnMainThread();
    };
    device_->OnOpen = [this](TMMComponent*) {
        if (OnStart) OnStart(this);
    };
    device_->OnStop = [this](TMMComponent*) {
        closeDeviceOnMainThread();
        if (OnStop) OnStop(this);
    };
    device_->OnPause = [this](TMMComponent*) {
        if (OnPause) OnPause(this);
    };
    device_->OnRestart = [this](TMMComponent*) {
        if (OnRestart) OnRestart(this);
    };
    device_->OnBufferReady = [this](TMMDSPComponent*, PWaveHdr buffer) {
        if (OnData) OnData(this, buffer);
    };

    device_->SetOutput(file_.get());
    // The recorder publishes no Input: it may be linked as the file's output only for this moment.
    AcceptsInput = true;
    file_->SetOutput(this);
    AcceptsInput = false;
}

void TMMWaveRecorder::closeDeviceOnMainThread() {
    auto& dispatcher = MainThreadDispatcher::Instance();
    if (dispatcher.IsMainThread()) {
        device_->CloseDevice();
        return;
    }
    dispatcher.Post(this, [this] { device_->CloseDevice(); });
}

void TMMWaveRecorder::SetTimeFormat(TMMTimeFormats value) {
    device_->SetTimeFormat(value);
    file_->Wave().SetTimeFormat(value);
}

std::string TMMWaveRecorder::InputFormat() const {
    const WAVEFORMATEX* format = device_->PWaveFormat();
    if (!format) return MMRecorderText::UnknownFormat;
    std::string name, attributes;
    DescribeFormat(format, name, attributes);
    return name + " " + attributes;
}

void TMMWaveRecorder::SetInputFormat(const std::string&) {
    ShowMessage(MMRecorderText::InputFormatReadOnly, ClassName);
}

void TMMWaveRecorder::Record() {
    if (device_->DeviceStarted() || file_->Wave().FileName().empty()) return;
    existingLength_ = file_->Wave().DataSize();
    // Starting the device opens the chain: the file component creates or opens its file.
    starting_ = true;
    try {
        device_->StartDevice();
    } catch (...) {
        starting_ = false;
        throw;
    }
    starting_ = false;
}

void TMMWaveRecorder::Stop() {
    device_->StopDevice();
    device_->CloseDevice();
}

unsigned TMMWaveRecorder::State() const {
    unsigned state = rsClosed;
    if (device_->DeviceOpen()) state |= rsOpen;
    if (device_->DeviceStarted()) state |= rsRecording;
    if (device_->DevicePaused()) state |= rsPaused;
    return state;
}

int64_t TMMWaveRecorder::RecordedTime() {
    if (device_->DeviceOpen()) return device_->Position64() + (OverwriteExisting() ? 0 : existingLength_);
    return OverwriteExisting() ? 0 : file_->Wave().DataSize();
}

void TMMWaveRecorder::SetPWaveFormat(const WAVEFORMATEX* format) {
    if (ignoreFormat_) return;
    if (format && !destroying_) {
        const WAVEFORMATEX* current = device_->PWaveFormat();
        const int size = WaveFormatSize(format);
        if (!current || size != WaveFormatSize(current) || std::memcmp(current, format, size) != 0) {
            // The device takes the format and hands its own down the internal chain back here.
            device_->SetPWaveFormat(format);
            return;
        }
    }
    TMMDSPComponent::SetPWaveFormat(format);
}

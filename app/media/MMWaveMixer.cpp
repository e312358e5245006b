/*
 * Mixes several source chains into one 16-bit stereo stream at SampleRate for the component
 * downstream. Each port holds a source, a start time, loop settings, an optional format conversion
 * and a scratch buffer. On every BufferLoad the mixer advances a sample timeline. Through
 * fillPort, each port opens its chain once the timeline reaches the port's start, reads data and
 * pads it with silence; PcmMixStereo16 then sums the ports with the mixer's left and right gains.
 * Opened sizes the buffers, Started rewinds and starts mixing, and Stopped and Closed close every
 * port. lock_ guards port and timeline state shared by BufferLoad and the setters.
 */
#include "app/media/MMWaveMixer.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "stream/MMSoundComponent.h"
#include "stream/PcmRoutines.h"

namespace {

// Masks with ~(FrameBytes - 1) round byte counts down to whole frames, e.g. 4098 becomes 4096.
constexpr int FrameBytes = 4; // 16-bit stereo

} // namespace

TMMWaveMixer::TMMWaveMixer() {
    buildFormat();
    updateGains();
}

TMMWaveMixer::~TMMWaveMixer() {
    // Once open, the mixer is closed first; each port is then emptied through SetPort, which also
    // announces the released links.
    state_ |= csDestroying;
    if (mixOpened_) Closed();
    for (int i = 0; i < PortCount; ++i)
        SetPort(i, nullptr);
}

std::string TMMWaveMixer::portName(int index) {
    return "Input" + std::to_string(index + 1);
}

// --- properties ---

void TMMWaveMixer::buildFormat() {
    const WAVEFORMATEX format = PcmBuildFormat(16, 2, static_cast<uint32_t>(sampleRate_));
    TMMDSPComponent::SetPWaveFormat(&format);
}

void TMMWaveMixer::SetSampleRate(int value) {
    // Only the rate can change; channels and bits stay fixed at 16-bit stereo.
    sampleRate_ = std::clamp(value, 8000, 100000);
    buildFormat();
}

void TMMWaveMixer::SetPWaveFormat(const WAVEFORMATEX* format) {
    if (!format) {
        TMMDSPComponent::SetPWaveFormat(nullptr);
        return;
    }
    if (!PcmFormatSupported(format)) {
        // While loading, an unsupported format is ignored instead of raising.
        if (ComponentState() & csLoading) return;
        throw EMMWaveMixerError(MMText::InvalidWaveFormat);
    }
    SetSampleRate(static_cast<int>(format->nSamplesPerSec));
}

void TMMWaveMixer::SetVolume(int32_t value) {
    volume_ = std::max(0, value);
    updateGains();
}

void TMMWaveMixer::SetPanning(int32_t value) {
    panning_ = std::clamp(value, -16384, 16384);
    updateGains();
}

void TMMWaveMixer::updateGains() {
    // Panning only lowers the opposite side. With volume 16384, panning -8192 gives left 16384 and
    // right 8192, and panning 16384 gives left 0.
    if (panning_ <= 0) {
        leftGain_ = volume_;
        rightGain_ = static_cast<int32_t>(MulDivRound(16384 + panning_, volume_, 16384));
    } else {
        leftGain_ = static_cast<int32_t>(MulDivRound(16384 - panning_, volume_, 16384));
        rightGain_ = volume_;
    }
}

bool TMMWaveMixer::TakeClipped() {
    // Reads and clears the clip flag at once, so each clip since the last call is reported a
    // single time.
    std::lock_guard guard(lock_);
    const bool clipped = clipped_;
    clipped_ = false;
    return clipped;
}

int64_t TMMWaveMixer::TimelineSamples() const {
    std::lock_guard guard(lock_);
    return timeline_;
}

int64_t TMMWaveMixer::toSamples(int64_t time) const {
    // Converts from the current time format; e.g. in milliseconds at 44100 Hz, 1000 gives 44100
    // samples.
    time = std::clamp<int64_t>(time, 0, NoEnd);
    int64_t samples = time;
    switch (timeFormat_) {
    case tfMillisecond:
        samples = MsToSamples64(PWaveFormat(), time);
        break;
    case tfByte:
        samples = BytesToSamples64(PWaveFormat(), time);
        break;
    case tfSample:
        break;
    }
    return std::clamp<int64_t>(samples, 0, NoEnd);
}

// --- ports ---

TMMDSPComponent* TMMWaveMixer::Port(int index) const {
    return index >= 0 && index < PortCount ? ports_[index].source : nullptr;
}

// The names Input1, Input2 and so on resolve to port sources before the base lookup.
TMMDSPComponent* TMMWaveMixer::PublishedLink(const std::string& name) const {
    for (int i = 0; i < PortCount; ++i)
        if (name == portName(i)) return ports_[i].source;
    return TMMDSPComponent::PublishedLink(name);
}

bool TMMWaveMixer::downstreamOfMixer(TMMDSPComponent* component) const {
    for (TMMDSPComponent* c = GetOutput(); c; c = c->GetOutput())
        if (c == component) return true;
    return false;
}

void TMMWaveMixer::SetPort(int index, TMMDSPComponent* source) {
    if (index < 0 || index >= PortCount) return;
    PortState& port = ports_[index];
    if (source == port.source) return;
    if (source) {
        // Rejected silently: the mixer itself, a component with no published Output, one
        // downstream of the mixer (which would form a loop), or a source already on another port.
        if (source == this || !source->PublishesOutput() || downstreamOfMixer(source)) return;
        for (const PortState& other : ports_)
            if (other.source == source) return;
    }
    {
        std::lock_guard guard(lock_);
        closePort(index);
    }
    if (port.source) {
        // Announces that this port's link is gone before the old source is dropped.
        BroadcastLinkReleased(this, lsInput, portName(index));
        std::lock_guard guard(lock_);
        port.source = nullptr;
    }
    if (!source) return;
    // The new source's Output link is announced released first, so whatever consumed it before,
    // including another mixer's port, lets go. Duplicates on this mixer were already refused, so
    // its own LinkReleased does not clear this port.
    BroadcastLinkReleased(source, lsOutput, "Output");
    {
        std::lock_guard guard(lock_);
        port.source = source;
        port.done = false;
        port.active = false;
        // The start sample uses the time format in force now.
        port.startSample = toSamples(port.startTime);
    }
    source->SetOutputLink(this, portName(index));
}

void TMMWaveMixer::releasePort(int index) {
    std::lock_guard guard(lock_);
    closePort(index);
    ports_[index].source = nullptr;
}

void TMMWaveMixer::LinkReleased(TMMDSPComponent* sender, TMMLinkSide side, const std::string& name) {
    TMMDSPComponent::LinkReleased(sender, side, name);
    // A port source that is linked elsewhere leaves its port.
    if (side != lsOutput || name != "Output" || !sender) return;
    // A port source whose Output was taken by someone else leaves that port.
    for (int i = 0; i < PortCount; ++i)
        if (ports_[i].source == sender) releasePort(i);
}

void TMMWaveMixer::Notification(TMMComponent* component, TMMOperation operation) {
    TMMDSPComponent::Notification(component, operation);
    if (operation != opRemove) return;
    for (int i = 0; i < PortCount; ++i) {
        PortState& port = ports_[i];
        if (port.source != component) continue;
        // The source is being destroyed: nothing of it may be called any more.
        std::lock_guard guard(lock_);
        port.active = false;
        port.done = true;
        port.source = nullptr;
        FreeConversion(port.conversion);
        if (port.opened) {
            port.opened = false;
            if (OnClosePort) OnClosePort(this, i);
        }
    }
}

bool TMMWaveMixer::CanConnectOutput(TMMDSPComponent* component) {
    if (!component || component == this || !(component->PublishesInput() || component->AcceptsInput))
        return false;
    for (const PortState& port : ports_)
        for (TMMDSPComponent* c = port.source; c; c = c->GetInput())
            if (c == component) return false;
    return true;
}

bool TMMWaveMixer::Loop(int index) const {
    return Port(index) ? ports_[index].loop : false;
}

void TMMWaveMixer::SetLoop(int index, bool value) {
    if (index < 0 || index >= PortCount) return;
    std::lock_guard guard(lock_);
    PortState& port = ports_[index];
    port.loop = value;
    port.loopsLeft = port.loopCount;
    // Clearing done lets a port whose start has passed open again on the next BufferLoad.
    if (mixing_ && timeline_ >= port.startSample) port.done = false;
}

int TMMWaveMixer::LoopCount(int index) const {
    return Port(index) ? ports_[index].loopCount : 0;
}

void TMMWaveMixer::SetLoopCount(int index, int value) {
    if (index < 0 || index >= PortCount) return;
    std::lock_guard guard(lock_);
    // Sets both the count and the loops remaining, so a new count starts over.
    ports_[index].loopCount = ports_[index].loopsLeft = value;
}

void TMMWaveMixer::SetPortStart(int index, int64_t time) {
    if (index < 0 || index >= PortCount) return;
    std::lock_guard guard(lock_);
    PortState& port = ports_[index];
    port.startTime = std::clamp<int64_t>(time, 0, NoEnd);
    port.startSample = toSamples(port.startTime);
    // A start moved to at or before the timeline lets a finished port play again.
    if (mixing_ && timeline_ >= port.startSample) port.done = false;
}

int64_t TMMWaveMixer::GetPortStart(int index) const {
    return Port(index) ? ports_[index].startTime : 0;
}

void TMMWaveMixer::SetEndTime(int64_t time) {
    std::lock_guard guard(lock_);
    end_ = toSamples(time);
}

void TMMWaveMixer::ResetPorts() {
    std::lock_guard guard(lock_);
    // Closed ports are done; clearing done with the timeline at 0 makes each port open again at
    // its start sample.
    if (!mixOpened_) return;
    for (int i = 0; i < PortCount; ++i)
        closePort(i);
    clipped_ = false;
    timeline_ = 0;
    for (PortState& port : ports_)
        port.done = false;
}

void TMMWaveMixer::SetPortDone(int index, bool done) {
    if (!Port(index)) return;
    std::lock_guard guard(lock_);
    // Done closes the chain now; not done lets it reopen when the timeline reaches its start.
    if (done) closePort(index);
    ports_[index].done = done;
}

bool TMMWaveMixer::PortDone(int index) const {
    std::lock_guard guard(lock_);
    return index >= 0 && index < PortCount && ports_[index].done;
}

template <typename Op> void TMMWaveMixer::walkPortChain(TMMDSPComponent* source, Op op) {
    // Walks from the head of the source's input chain, along output links, up to the mixer. Sound
    // components are skipped, and any others get the calls.
    TMMDSPComponent* head = source;
    while (head->GetInput())
        head = head->GetInput();
    for (TMMDSPComponent* c = head; c && c != this; c = c->GetOutput())
        if (!IsSoundComponent(c)) op(c);
}

// lock_ held.
void TMMWaveMixer::openPort(int index) {
    PortState& port = ports_[index];
    port.delivered = 0;
    port.opened = false;
    port.needsConversion = false;
    port.active = true;
    const WAVEFORMATEX* from = port.source->PWaveFormat();
    // A source with no format, or one that differs from the mixer's, needs a conversion. If none
    // can be made, the port closes (and is marked done) and stays silent.
    if (!from || FormatsDiffer(from, PWaveFormat())) {
        port.needsConversion = true;
        if (from && CanConvert(from, PWaveFormat(), cqLow))
            port.conversion =
                CreateConversion(from, PWaveFormat(), cqLow, std::min<uint32_t>(8192, mixChunk_));
        if (!port.conversion) {
            closePort(index);
            return;
        }
    }
    // Every chain member gets the mixer's buffer size, then Opened and Started, in that order.
    const int32_t size = BufferSize();
    walkPortChain(port.source, [size](TMMDSPComponent* c) {
        c->SetBufferSize(size);
        c->Opened();
        c->Started();
    });
}

// lock_ held.
void TMMWaveMixer::closePort(int index) {
    PortState& port = ports_[index];
    // Closing always marks the port done. Only ResetPorts, SetLoop, SetPortStart, SetPortDone or a
    // loop wrap clear it again.
    port.done = true;
    if (port.active && port.source) {
        walkPortChain(port.source, [](TMMDSPComponent* c) {
            c->Stopped();
            c->Closed();
        });
    }
    port.active = false;
    FreeConversion(port.conversion);
    if (port.opened) {
        port.opened = false;
        // OnClosePort fires only for a port that reported OnOpenPort.
        if (OnClosePort) OnClosePort(this, index);
    }
}

uint32_t TMMWaveMixer::pullSource(PortState& port, uint8_t* data, uint32_t room, bool& more) {
    TMMAudioBuffer work{};
    work.lpData = data;
    work.dwBufferLength = room;
    // Loop settings travel in the buffer header; LoopsLeft is written back so the count survives
    // between pulls.
    work.LoopEnabled = port.loop ? -1 : 0;
    work.LoopCount = port.loopCount;
    work.LoopsLeft = port.loopsLeft;
    more = false;
    port.source->BufferLoad(&work, more);
    port.loopsLeft = work.LoopsLeft;
    const uint32_t got = std::min(work.dwBytesRecorded, room);
    // OnOpenPort fires on the first pull that gives data and says more follows, so a source whose
    // only data comes in its final pull is never reported open.
    if (got > 0 && more && !port.opened) {
        port.opened = true;
        const int index = static_cast<int>(&port - ports_.data());
        if (OnOpenPort) OnOpenPort(this, index);
    }
    return got;
}

// lock_ held. Reads up to `wanted` bytes of mixer-format data; marks the port done at its end.
uint32_t TMMWaveMixer::readPort(int index, uint8_t* data, uint32_t wanted) {
    PortState& port = ports_[index];
    uint32_t total = 0;
    if (!port.conversion) {
        // A short pull is not the end: only a source that says so (or gives nothing) is done.
        while (total < wanted && !port.done) {
            bool more = false;
            const uint32_t got =
                pullSource(port, data + total, wanted - total, more) & ~uint32_t(FrameBytes - 1);
            total += got;
            if (!more || got == 0) port.done = true;
        }
        return total;
    }
    TConversionChain& chain = *port.conversion;
    while (total < wanted) {
        // Output already converted is used up before the source is pulled again.
        const uint32_t pending = chain.OutputBytes - std::min(chain.ReadPosition, chain.OutputBytes);
        if (pending) {
            const uint32_t n = std::min(pending, wanted - total);
            std::memcpy(data + total, ConversionOutput(chain) + chain.ReadPosition, n);
            chain.ReadPosition += n;
            total += n;
            continue;
        }
        if (port.done || chain.Failed) break;
        bool more = false;
        const uint32_t got = pullSource(port, ConversionInput(chain), ConversionInputRoom(chain), more);
        if (!more || got == 0) port.done = true;
        // The final pull drains the converter so that its held samples come out; a negative result
        // ends the port.
        const int32_t produced = port.done ? DrainConversion(chain, got) : ConvertChunk(chain, got);
        if (produced < 0) {
            port.done = true;
            break;
        }
        chain.OutputBytes = static_cast<uint32_t>(produced);
        chain.ReadPosition = 0;
    }
    return total & ~uint32_t(FrameBytes - 1);
}

// lock_ held.
void TMMWaveMixer::fillPort(int index, int64_t frames) {
    PortState& port = ports_[index];
    port.bytes = 0;
    if (!port.source) return;
    const uint32_t requested = static_cast<uint32_t>(frames * FrameBytes);
    uint32_t written = 0;
    // A port opens in the chunk where its start falls. With start 1000, timeline 0 and 16384
    // frames, 1000 frames (4000 bytes) of silence come first, then source data.
    if (!port.active && !port.done && timeline_ + frames > port.startSample) {
        if (port.startSample > timeline_) {
            written = static_cast<uint32_t>((port.startSample - timeline_) * FrameBytes);
            std::memset(port.buffer.data(), 0, written);
        }
        openPort(index);
    }
    if (port.active) {
        const uint32_t got = readPort(index, port.buffer.data() + written, requested - written);
        port.delivered += got / FrameBytes;
        written += got;
        const bool pendingOutput =
            port.conversion && port.conversion->OutputBytes > port.conversion->ReadPosition;
        // The port closes only after the converter has handed over all its output.
        if (port.done && !pendingOutput) closePort(index);
    }
    if (written > 0 && written < requested) std::memset(port.buffer.data() + written, 0, requested - written);
    // A port that wrote anything is padded to the full chunk; one that wrote nothing reports 0
    // bytes and is left out of the mix.
    port.bytes = written > 0 ? requested : 0;
}

// --- chain ---

int TMMWaveMixer::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    int64_t frames = lpWaveHdr->dwBufferLength / FrameBytes;
    std::vector<const int16_t*> sources;
    {
        std::lock_guard guard(lock_);
        // A chunk is limited by the buffer, by mixChunk_ and by the frames left before end_.
        if (mixOpened_) frames = std::min<int64_t>(frames, mixChunk_ / FrameBytes);
        const int64_t left = end_ - timeline_;
        if (frames > left) frames = left;
        // If end_ was moved before the timeline, left is negative and one frame is mixed.
        if (frames < 0) frames = 1;
        for (int i = 0; i < PortCount; ++i) {
            // Before Opened or Started, no port contributes.
            if (!mixOpened_ || !mixing_) {
                ports_[i].bytes = 0;
                continue;
            }
            fillPort(i, frames);
            if (ports_[i].bytes) sources.push_back(reinterpret_cast<const int16_t*>(ports_[i].buffer.data()));
        }
        const int32_t bytes = static_cast<int32_t>(frames * FrameBytes);
        if (PcmMixStereo16(bytes, sources.data(), static_cast<int>(sources.size()), leftGain_, rightGain_,
                           accumulator_.empty() ? nullptr : accumulator_.data(),
                           reinterpret_cast<int16_t*>(lpWaveHdr->lpData)))
            clipped_ = true;
        lpWaveHdr->dwBytesRecorded = static_cast<uint32_t>(bytes);
        timeline_ += frames;
        // MoreBuffers is true before end_ and always while not mixing.
        MoreBuffers = timeline_ < end_ || !mixing_;
        if (!MoreBuffers && lpWaveHdr->LoopEnabled) {
            if (lpWaveHdr->LoopCount > 0) --lpWaveHdr->LoopsLeft;
            // Wraps the whole mix. LoopCount 0 repeats forever; otherwise LoopsLeft drops by one
            // at each end, and the mix wraps while it is still 0 or more, so a LoopsLeft of 1
            // wraps once, then ends at -1.
            if (lpWaveHdr->LoopCount == 0 || lpWaveHdr->LoopsLeft >= 0) {
                for (int i = 0; i < PortCount; ++i)
                    closePort(i);
                for (PortState& port : ports_)
                    port.done = false;
                timeline_ = 0;
                MoreBuffers = true;
                lpWaveHdr->LoopWrapped = -1;
            }
        }
    }
    // Yields after releasing lock_ so the setters on other threads get a turn between chunks.
    std::this_thread::yield();
    return static_cast<int>(lpWaveHdr->dwBytesRecorded);
}

void TMMWaveMixer::Opened() {
    TMMDSPComponent::Opened();
    std::lock_guard guard(lock_);
    // A second Opened keeps the buffers already sized.
    if (mixOpened_) return;
    // The chunk is at least 65536 bytes, rounded down to whole frames. The accumulator holds two
    // entries per frame, one per channel.
    mixChunk_ = static_cast<uint32_t>(std::max<int32_t>(65536, BufferSize())) & ~uint32_t(FrameBytes - 1);
    accumulator_.assign(mixChunk_ / FrameBytes * 2, 0);
    for (PortState& port : ports_)
        port.buffer.assign(mixChunk_, 0);
    mixOpened_ = true;
    mixing_ = false;
    clipped_ = false;
}

void TMMWaveMixer::Started() {
    TMMDSPComponent::Started();
    // Rewinds the timeline and reopens ports before mixing is switched on.
    ResetPorts();
    std::lock_guard guard(lock_);
    mixing_ = true;
}

void TMMWaveMixer::Stopped() {
    {
        std::lock_guard guard(lock_);
        if (mixing_) {
            mixing_ = false;
            for (int i = 0; i < PortCount; ++i)
                closePort(i);
        }
    }
    TMMDSPComponent::Stopped();
}

void TMMWaveMixer::Reset() {
    ResetPorts();
    TMMDSPComponent::Reset();
}

void TMMWaveMixer::Closed() {
    {
        std::lock_guard guard(lock_);
        for (int i = 0; i < PortCount; ++i)
            closePort(i);
        mixing_ = false;
        for (PortState& port : ports_) {
            // The port buffers and the accumulator are released until the next Opened.
            port.buffer.clear();
            port.buffer.shrink_to_fit();
        }
        accumulator_.clear();
        mixOpened_ = false;
    }
    TMMDSPComponent::Closed();
}

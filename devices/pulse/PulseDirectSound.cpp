/*
 * Implements the DirectSound-like interface on PulseAudio, loaded at run time by library name.
 * LoadPulseDirectSound resolves the functions into a PulseCore, which owns one threaded main loop
 * and one context that is connected on demand and shared by every device and ring made from it.
 * Enumerate and Create turn the server's sinks into devices. A device's sound buffer is either a
 * bookkeeping primary or a PulseRing, a playback stream whose cursors come from the server's
 * timing info rather than from local memory. Library calls are made with the main loop locked, and
 * each wait sleeps on that loop until a state or success callback signals it.
 */
#include "devices/pulse/PulseDirectSound.h"

#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "stream/RuntimeLibrary.h"

namespace {

// The library's functions we use, looked up by name.
struct PulseFunctions {
// Declares one null pointer per function, typed with decltype from the library header's own
// declaration.
#define PA_FN(name) decltype(&::name) name = nullptr;
    PA_FN(pa_threaded_mainloop_new)
    PA_FN(pa_threaded_mainloop_start)
    PA_FN(pa_threaded_mainloop_free)
    PA_FN(pa_threaded_mainloop_lock)
    PA_FN(pa_threaded_mainloop_unlock)
    PA_FN(pa_threaded_mainloop_wait)
    PA_FN(pa_threaded_mainloop_signal)
    PA_FN(pa_threaded_mainloop_get_api)
    PA_FN(pa_context_new)
    PA_FN(pa_context_unref)
    PA_FN(pa_context_connect)
    PA_FN(pa_context_disconnect)
    PA_FN(pa_context_get_state)
    PA_FN(pa_context_set_state_callback)
    PA_FN(pa_context_get_server_info)
    PA_FN(pa_context_get_sink_info_list)
    PA_FN(pa_context_set_sink_input_volume)
    PA_FN(pa_operation_unref)
    PA_FN(pa_operation_get_state)
    PA_FN(pa_operation_set_state_callback)
    PA_FN(pa_stream_new)
    PA_FN(pa_stream_unref)
    PA_FN(pa_stream_connect_playback)
    PA_FN(pa_stream_disconnect)
    PA_FN(pa_stream_get_state)
    PA_FN(pa_stream_set_state_callback)
    PA_FN(pa_stream_write)
    PA_FN(pa_stream_cork)
    PA_FN(pa_stream_flush)
    PA_FN(pa_stream_update_timing_info)
    PA_FN(pa_stream_get_timing_info)
    PA_FN(pa_stream_update_sample_rate)
    PA_FN(pa_stream_get_index)
    PA_FN(pa_sw_volume_from_dB)
#undef PA_FN
};

void describe(RuntimeLibrarySpec& spec, PulseFunctions& f) {
    // Each entry pairs the exported name with the pointer it fills.
    spec.Symbols = {
        RequiredSymbol("pa_threaded_mainloop_new", f.pa_threaded_mainloop_new),
        RequiredSymbol("pa_threaded_mainloop_start", f.pa_threaded_mainloop_start),
        RequiredSymbol("pa_threaded_mainloop_free", f.pa_threaded_mainloop_free),
        RequiredSymbol("pa_threaded_mainloop_lock", f.pa_threaded_mainloop_lock),
        RequiredSymbol("pa_threaded_mainloop_unlock", f.pa_threaded_mainloop_unlock),
        RequiredSymbol("pa_threaded_mainloop_wait", f.pa_threaded_mainloop_wait),
        RequiredSymbol("pa_threaded_mainloop_signal", f.pa_threaded_mainloop_signal),
        RequiredSymbol("pa_threaded_mainloop_get_api", f.pa_threaded_mainloop_get_api),
        RequiredSymbol("pa_context_new", f.pa_context_new),
        RequiredSymbol("pa_context_unref", f.pa_context_unref),
        RequiredSymbol("pa_context_connect", f.pa_context_connect),
        RequiredSymbol("pa_context_disconnect", f.pa_context_disconnect),
        RequiredSymbol("pa_context_get_state", f.pa_context_get_state),
        RequiredSymbol("pa_context_set_state_callback", f.pa_context_set_state_callback),
        RequiredSymbol("pa_context_get_server_info", f.pa_context_get_server_info),
        RequiredSymbol("pa_context_get_sink_info_list", f.pa_context_get_sink_info_list),
        RequiredSymbol("pa_context_set_sink_input_volume", f.pa_context_set_sink_input_volume),
        RequiredSymbol("pa_operation_unref", f.pa_operation_unref),
        RequiredSymbol("pa_operation_get_state", f.pa_operation_get_state),
        RequiredSymbol("pa_operation_set_state_callback", f.pa_operation_set_state_callback),
        RequiredSymbol("pa_stream_new", f.pa_stream_new),
        RequiredSymbol("pa_stream_unref", f.pa_stream_unref),
        RequiredSymbol("pa_stream_connect_playback", f.pa_stream_connect_playback),
        RequiredSymbol("pa_stream_disconnect", f.pa_stream_disconnect),
        RequiredSymbol("pa_stream_get_state", f.pa_stream_get_state),
        RequiredSymbol("pa_stream_set_state_callback", f.pa_stream_set_state_callback),
        RequiredSymbol("pa_stream_write", f.pa_stream_write),
        RequiredSymbol("pa_stream_cork", f.pa_stream_cork),
        RequiredSymbol("pa_stream_flush", f.pa_stream_flush),
        RequiredSymbol("pa_stream_update_timing_info", f.pa_stream_update_timing_info),
        RequiredSymbol("pa_stream_get_timing_info", f.pa_stream_get_timing_info),
        RequiredSymbol("pa_stream_update_sample_rate", f.pa_stream_update_sample_rate),
        RequiredSymbol("pa_stream_get_index", f.pa_stream_get_index),
        RequiredSymbol("pa_sw_volume_from_dB", f.pa_sw_volume_from_dB),
    };
}

// Checked against the leading number that the Version step parses from pa_get_library_version.
constexpr int MinimumMajorVersion = 4;

struct SinkInfo {
    std::string name, description, driver;
    // Set from PA_SINK_HARDWARE; a sink without this flag is reported to the layer as emulated.
    bool hardware = false;
};

// One main loop and context for the process (per library). All members below `loop` are used
// with the main loop locked.
class PulseCore {
public:
    RuntimeLibrary library; // first: the last to go
    PulseFunctions f;
    // Null until the load's Ready step starts it. The thread then runs for as long as the core
    // lives.
    pa_threaded_mainloop* loop = nullptr;
    // Null until ready() first connects; it is replaced whenever it is found not READY.
    pa_context* context = nullptr;

    // Holds the main loop's lock from construction to destruction, so early returns still unlock.
    class Locked {
    public:
        explicit Locked(PulseCore& core) : core_(core) { core_.f.pa_threaded_mainloop_lock(core_.loop); }
        ~Locked() { core_.f.pa_threaded_mainloop_unlock(core_.loop); }

    private:
        PulseCore& core_;
    };

    // Wakes every thread blocked in pa_threaded_mainloop_wait; the 0 means the signalling thread
    // does not wait for them to accept.
    static void signal(void* userdata) {
        auto* core = static_cast<PulseCore*>(userdata);
        core->f.pa_threaded_mainloop_signal(core->loop, 0);
    }
    // These callbacks differ only in signature. Each one just wakes the waiter, which then rereads
    // the state for itself.
    static void contextState(pa_context*, void* userdata) { signal(userdata); }
    static void operationState(pa_operation*, void* userdata) { signal(userdata); }
    static void success(pa_stream*, int, void* userdata) { signal(userdata); }
    static void contextSuccess(pa_context*, int, void* userdata) { signal(userdata); }

    // Waits (main loop locked) for an operation; it is signalled by its state callback, which
    // also fires when the server goes away.
    bool finish(pa_operation* op) {
        // A null operation means the request was never sent, and it counts as failure.
        if (!op) return false;
        // The callback is set while the lock is held, and callbacks can only run while wait
        // releases that lock. So no state change can slip in between a check and the following
        // wait.
        f.pa_operation_set_state_callback(op, &PulseCore::operationState, this);
        while (f.pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            f.pa_threaded_mainloop_wait(loop);
        // Only DONE counts as success; a cancelled operation gives false.
        const bool done = f.pa_operation_get_state(op) == PA_OPERATION_DONE;
        f.pa_operation_unref(op);
        return done;
    }

    // Main loop locked: a ready context, connecting (again) when there is none.
    bool ready() {
        // A context that is still READY is reused. One that failed or terminated is disconnected
        // and dropped before a fresh one is made.
        if (context && f.pa_context_get_state(context) == PA_CONTEXT_READY) return true;
        if (context) {
            f.pa_context_disconnect(context);
            f.pa_context_unref(context);
            context = nullptr;
        }
        // The string is the client name the server shows for this connection.
        context = f.pa_context_new(f.pa_threaded_mainloop_get_api(loop), "Tonalis");
        if (!context) return false;
        f.pa_context_set_state_callback(context, &PulseCore::contextState, this);
        // NOAUTOSPAWN starts no server when none is running. On failure the context is kept, and
        // the next call's cleanup branch drops it.
        if (f.pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        for (;;) {
            const pa_context_state_t state = f.pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) return true;
            // PA_CONTEXT_IS_GOOD is false for FAILED and TERMINATED, which ends the wait; the
            // connecting states keep waiting.
            if (!PA_CONTEXT_IS_GOOD(state)) return false;
            f.pa_threaded_mainloop_wait(loop);
        }
    }

    // Makes two round trips, each finished before the next starts: first the default sink's name,
    // then every sink. Both callbacks write through `query`, a stack object that outlives them
    // because finish waits for each operation to end.
    bool sinks(std::vector<SinkInfo>& list, std::string& defaultSink) {
        struct Query {
            PulseCore* core;
            std::vector<SinkInfo>* list;
            std::string* defaultSink;
        } query{this, &list, &defaultSink};
        auto serverInfo = [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            // A server that reports no default sink leaves defaultSink unchanged.
            if (info && info->default_sink_name) *q->defaultSink = info->default_sink_name;
            signal(q->core);
        };
        auto sinkInfo = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            // Runs once per sink and once more with eol set. Every call signals, and finish
            // rereads the operation state each time.
            if (!eol && info)
                q->list->push_back({info->name ? info->name : "", info->description ? info->description : "",
                                    info->driver ? info->driver : "", (info->flags & PA_SINK_HARDWARE) != 0});
            signal(q->core);
        };
        if (!finish(f.pa_context_get_server_info(context, serverInfo, &query))) return false;
        return finish(f.pa_context_get_sink_info_list(context, sinkInfo, &query));
    }
};

// Maps 8-bit to unsigned and everything else to signed 16-bit little-endian. CreateSoundBuffer
// refuses other widths before this is reached.
pa_sample_spec sampleSpec(const WAVEFORMATEX& format) {
    pa_sample_spec spec{};
    spec.format = format.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.channels = static_cast<uint8_t>(format.nChannels);
    spec.rate = format.nSamplesPerSec;
    return spec;
}

// Wall-clock microseconds, on the same clock as pa_timing_info's timestamp, which update()
// subtracts from it.
int64_t nowUs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// Stores only the format the layer raises. Play and Stop succeed with no effect, and every other
// ring operation returns DSERR_UNSUPPORTED.
class PulsePrimary : public DSBuffer {
public:
    DSResult GetFormat(WAVEFORMATEX& format) override {
        format = format_;
        return DS_OK;
    }
    DSResult SetFormat(const WAVEFORMATEX& format) override {
        // The server mixes every stream itself; the primary format is bookkeeping only.
        format_ = format;
        return DS_OK;
    }
    DSResult Play(bool) override { return DS_OK; }
    DSResult Stop() override { return DS_OK; }
    DSResult SetCurrentPosition(uint32_t) override { return DSERR_UNSUPPORTED; }
    DSResult GetCurrentPosition(uint32_t&, uint32_t&) override { return DSERR_UNSUPPORTED; }
    DSResult Lock(uint32_t, uint32_t, DSLockedRegion&) override { return DSERR_UNSUPPORTED; }
    DSResult Unlock(const DSLockedRegion&) override { return DSERR_UNSUPPORTED; }
    DSResult SetVolume(int32_t) override { return DSERR_UNSUPPORTED; }
    DSResult SetPan(int32_t) override { return DSERR_UNSUPPORTED; }
    DSResult SetFrequency(uint32_t) override { return DSERR_UNSUPPORTED; }

private:
    WAVEFORMATEX format_{};
};

// A secondary ring built as a playback stream. Lock hands out parts of local memory, and Unlock
// appends them to the server's queue after what was sent before, whatever offset they were locked
// at. The cursors are unwrapped byte counts since the last rewind, folded into the ring size only
// when they are read.
class PulseRing : public DSBuffer {
public:
    // The memory starts zeroed. rate_ starts as the format's rate and follows SetFrequency.
    PulseRing(std::shared_ptr<PulseCore> core, const DSBufferDesc& desc)
        : core_(std::move(core)), format_(desc.format), memory_(desc.bytes, 0),
          rate_(desc.format.nSamplesPerSec) {}

    // A ring whose Connect never made a stream has nothing to release. The state callback is
    // cleared before disconnecting, so the stream's move to terminated calls no callback.
    ~PulseRing() override {
        if (!stream_) return;
        PulseCore::Locked locked(*core_);
        core_->f.pa_stream_set_state_callback(stream_, nullptr, nullptr);
        core_->f.pa_stream_disconnect(stream_);
        core_->f.pa_stream_unref(stream_);
    }

    DSResult Connect(const std::string& sink, const DSBufferDesc& desc) {
        PulseCore::Locked locked(*core_);
        if (!core_->ready()) return DSERR_NODRIVER;
        const pa_sample_spec spec = sampleSpec(format_);
        stream_ = core_->f.pa_stream_new(core_->context, "Tonalis playback", &spec, nullptr);
        if (!stream_) return DSERR_BADFORMAT;
        core_->f.pa_stream_set_state_callback(
            stream_, [](pa_stream*, void* userdata) { PulseCore::signal(userdata); }, core_.get());
        // Blocks default to a quarter of the ring. Worked example: 44100 Hz 16-bit stereo has
        // 176400 bytes/s, so the layer's block is 11024 bytes and a 4-block ring is 44096 bytes.
        // The server then targets 44096 bytes queued and, once uncorked, starts only when 11024
        // are there.
        const uint32_t block = desc.blockBytes ? desc.blockBytes : desc.bytes / 4;
        pa_buffer_attr attr{};
        // -1 leaves maxlength and fragsize to the server.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = desc.bytes;
        attr.prebuf = block; // 0 would lose data after an underrun
        attr.minreq = block;
        attr.fragsize = static_cast<uint32_t>(-1);
        // Starts corked, so nothing plays before Play. Interpolated, auto-updated timing gives
        // update() fresh reports to extrapolate from, and ADJUST_LATENCY makes tlength the overall
        // latency target.
        int flags = PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                    PA_STREAM_ADJUST_LATENCY;
        // pa_stream_update_sample_rate needs VARIABLE_RATE from connect time. Without it,
        // SetFrequency fails with DSERR_CONTROLUNAVAIL.
        if (desc.flags & DSBCAPS_CTRLFREQUENCY) flags |= PA_STREAM_VARIABLE_RATE;
        // An empty sink name lets the server route the stream to its current default.
        if (core_->f.pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &attr,
                                                static_cast<pa_stream_flags_t>(flags), nullptr, nullptr) < 0)
            return DSERR_GENERIC;
        for (;;) {
            const pa_stream_state_t state = core_->f.pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            // Any way of failing to reach READY is reported as DSERR_BADFORMAT.
            if (!PA_STREAM_IS_GOOD(state)) return DSERR_BADFORMAT;
            core_->f.pa_threaded_mainloop_wait(core_->loop);
        }
        // Waits for fresh timing so base_ is the server's real write index; every later count is
        // measured from it.
        refreshTiming(true);
        base_ = currentWriteIndex();
        return DS_OK;
    }

    DSResult GetFormat(WAVEFORMATEX& format) override {
        format = format_;
        return DS_OK;
    }
    // A ring's format is fixed by its stream and cannot change.
    DSResult SetFormat(const WAVEFORMATEX&) override { return DSERR_INVALIDPARAM; }

    DSResult Play(bool) override {
        PulseCore::Locked locked(*core_);
        // Already playing, so repeated Play calls send no cork requests.
        if (!corked_) return DS_OK;
        update(); // the cursors up to now, before the clock starts to count
        corked_ = false;
        if (!core_->finish(core_->f.pa_stream_cork(stream_, 0, &PulseCore::success, core_.get())))
            return DSERR_GENERIC;
        // The refresh is requested but not awaited, so Play returns without another round trip.
        refreshTiming(false);
        return DS_OK;
    }
    DSResult Stop() override {
        PulseCore::Locked locked(*core_);
        if (corked_) return DS_OK;
        // Brings the cursors up to the moment of stopping while extrapolation is still on; setting
        // corked_ next turns extrapolation off.
        update();
        corked_ = true;
        if (!core_->finish(core_->f.pa_stream_cork(stream_, 1, &PulseCore::success, core_.get())))
            return DSERR_GENERIC;
        // Waits for timing taken after the cork, so later reads start from the stopped position.
        refreshTiming(true);
        return DS_OK;
    }
    DSResult SetCurrentPosition(uint32_t offset) override {
        // Only a rewind to 0 is supported. It flushes the server's queue and restarts every count
        // from the new write index, so both cursors then read 0.
        if (offset != 0) return DSERR_INVALIDPARAM;
        PulseCore::Locked locked(*core_);
        if (!core_->finish(core_->f.pa_stream_flush(stream_, &PulseCore::success, core_.get())))
            return DSERR_GENERIC;
        refreshTiming(true);
        base_ = currentWriteIndex();
        written_ = heard_ = consumed_ = 0;
        return DS_OK;
    }
    DSResult GetCurrentPosition(uint32_t& play, uint32_t& write) override {
        PulseCore::Locked locked(*core_);
        update();
        // A fresh timing update for the next call; nothing waits for it.
        if (pa_operation* op = core_->f.pa_stream_update_timing_info(stream_, nullptr, nullptr))
            core_->f.pa_operation_unref(op);
        // Folds the unwrapped counts into the ring: with a 44096-byte ring, heard_ of 50000 gives
        // play 5904.
        play = static_cast<uint32_t>(heard_ % memory_.size());
        write = static_cast<uint32_t>(consumed_ % memory_.size());
        return DS_OK;
    }
    DSResult Lock(uint32_t offset, uint32_t bytes, DSLockedRegion& region) override {
        // Touches only local memory, so no main-loop lock is taken. Wrap example: 10000 bytes at
        // offset 40000 of a 44096-byte ring give 4096 bytes at the end and 5904 at the start.
        if (offset >= memory_.size() || bytes > memory_.size()) return DSERR_INVALIDPARAM;
        region = {};
        region.first = memory_.data() + offset;
        region.firstBytes = std::min<uint32_t>(bytes, static_cast<uint32_t>(memory_.size()) - offset);
        if (region.firstBytes < bytes) {
            region.second = memory_.data();
            region.secondBytes = bytes - region.firstBytes;
        }
        return DS_OK;
    }
    DSResult Unlock(const DSLockedRegion& region) override {
        // A lock of the whole ring only clears it: a stream has nothing to rewrite.
        if (region.firstBytes + region.secondBytes >= memory_.size()) return DS_OK;
        PulseCore::Locked locked(*core_);
        // Sends the parts in order, and each one is appended (PA_SEEK_RELATIVE) after everything
        // sent before. A null or empty part is skipped.
        for (auto [data, bytes] :
             {std::pair{region.first, region.firstBytes}, std::pair{region.second, region.secondBytes}}) {
            if (!data || !bytes) continue;
            // With no free callback, pa_stream_write copies the data, so the ring memory can be
            // rewritten at once.
            if (core_->f.pa_stream_write(stream_, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return DSERR_GENERIC;
            // Counts only what the server accepted; a failure on the second part leaves the first
            // part counted.
            written_ += bytes;
        }
        return DS_OK;
    }
    DSResult SetVolume(int32_t hundredthsDb) override {
        PulseCore::Locked locked(*core_);
        // Volume and pan are stored together because applyVolume builds both channels from them.
        volume_ = hundredthsDb;
        return applyVolume();
    }
    DSResult SetPan(int32_t pan) override {
        PulseCore::Locked locked(*core_);
        pan_ = pan;
        return applyVolume();
    }
    DSResult SetFrequency(uint32_t hz) override {
        PulseCore::Locked locked(*core_);
        // Brings the cursors up to date at the old rate first, since update() converts elapsed
        // time using rate_.
        update();
        if (!core_->finish(
                core_->f.pa_stream_update_sample_rate(stream_, hz, &PulseCore::success, core_.get())))
            return DSERR_CONTROLUNAVAIL;
        rate_ = hz;
        // Extrapolating at the new rate needs timing taken after the change.
        refreshTiming(true);
        return DS_OK;
    }

private:
    // nBlockAlign is bytes per frame; a 0 falls back to 1 so the conversions still give bytes.
    int64_t frameBytes() const { return format_.nBlockAlign ? format_.nBlockAlign : 1; }
    // Divides before scaling so the result is whole frames. At 44100 Hz with 4-byte frames, 1 s is
    // 176400 bytes, while 10 us is 0 frames, not 1.764 bytes.
    int64_t usecToBytes(int64_t usec, int64_t rate) const { return usec * rate / 1000000 * frameBytes(); }

    void refreshTiming(bool wait) {
        // With `wait` set, returns once the server has answered; otherwise the request is only
        // sent.
        pa_operation* op = core_->f.pa_stream_update_timing_info(stream_, &PulseCore::success, core_.get());
        if (wait)
            core_->finish(op);
        else if (op)
            core_->f.pa_operation_unref(op);
    }
    int64_t currentWriteIndex() {
        const pa_timing_info* ti = core_->f.pa_stream_get_timing_info(stream_);
        // Falls back to this ring's own count when the server's index is missing or flagged
        // corrupt.
        return ti && !ti->write_index_corrupt ? ti->write_index : base_ + written_;
    }

    // Main loop locked: the heard and taken byte counts since the last rewind, from the newest
    // timing info, extrapolated while playing; neither ever goes back.
    void update() {
        const pa_timing_info* ti = core_->f.pa_stream_get_timing_info(stream_);
        if (!ti || ti->read_index_corrupt) return;
        int64_t read = ti->read_index - base_;
        // Heard lags read by the sink's latency. With sink_usec 20000 at 44100 Hz and 4-byte
        // frames, that is 882 frames, so heard sits 3528 bytes behind read.
        int64_t heard = read - usecToBytes(static_cast<int64_t>(ti->sink_usec), rate_);
        // While playing, both counts move on by the time since the report was taken, at rate_.
        if (!corked_ && ti->playing) {
            const int64_t stamp =
                static_cast<int64_t>(ti->timestamp.tv_sec) * 1000000 + ti->timestamp.tv_usec;
            const int64_t elapsed = std::max<int64_t>(0, nowUs() - stamp);
            read += usecToBytes(elapsed, rate_);
            heard += usecToBytes(elapsed, rate_);
        }
        // Clamped so the server is never counted ahead of what was written, and heard is never
        // counted ahead of read.
        read = std::clamp<int64_t>(read, 0, written_);
        heard = std::clamp<int64_t>(heard, 0, read);
        // max keeps both counts from going back when a newer report is below an earlier
        // extrapolation.
        consumed_ = std::max(consumed_, read);
        heard_ = std::max(heard_, heard);
    }

    DSResult applyVolume() {
        pa_cvolume volume{};
        volume.channels = static_cast<uint8_t>(format_.nChannels);
        // Pan lowers only the far side of a stereo stream, and mono ignores it. Pan 3000 with
        // volume -1000 sets left to -4000 and right to -1000 hundredths of a dB. A level at or
        // below -10000 mutes; any other level is converted to dB for pa_sw_volume_from_dB.
        for (int c = 0; c < volume.channels; ++c) {
            int32_t level = volume_;
            // Pan attenuates the other side, as a balance control does.
            if (volume.channels == 2 && c == 0 && pan_ > 0) level -= pan_;
            if (volume.channels == 2 && c == 1 && pan_ < 0) level += pan_;
            volume.values[c] =
                level <= DSBVOLUME_MIN ? PA_VOLUME_MUTED : core_->f.pa_sw_volume_from_dB(level / 100.0);
        }
        // The volume is set on the stream's sink input, found by the index the server gave it. A
        // stream without an index cannot be controlled.
        const uint32_t index = core_->f.pa_stream_get_index(stream_);
        if (index == PA_INVALID_INDEX) return DSERR_CONTROLUNAVAIL;
        return core_->finish(core_->f.pa_context_set_sink_input_volume(
                   core_->context, index, &volume, &PulseCore::contextSuccess, core_.get()))
                   ? DS_OK
                   : DSERR_CONTROLUNAVAIL;
    }

    std::shared_ptr<PulseCore> core_;
    pa_stream* stream_ = nullptr;
    WAVEFORMATEX format_;
    std::vector<uint8_t> memory_;
    uint32_t rate_;
    // True until Play; update() extrapolates only while this is false.
    bool corked_ = true;
    int64_t base_ = 0;    // the server's write index at the last rewind
    int64_t written_ = 0; // bytes written since then
    // The play and write cursors as unwrapped counts. Only update() raises them, and only a rewind
    // clears them.
    int64_t heard_ = 0;
    int64_t consumed_ = 0;
    int32_t volume_ = 0;
    int32_t pan_ = 0;
};

// Turns one sink into a device: it hands out the primary stub, or a ring connected to that sink.
class PulseDevice : public DSDevice {
public:
    PulseDevice(std::shared_ptr<PulseCore> core, std::string sink, bool emulated)
        : core_(std::move(core)), sink_(std::move(sink)), emulated_(emulated) {}
    DSResult GetCaps(DSCaps& caps) override {
        caps.emulated = emulated_;
        return DS_OK;
    }
    DSResult CreateSoundBuffer(const DSBufferDesc& desc, std::unique_ptr<DSBuffer>& buffer) override {
        if (desc.flags & DSBCAPS_PRIMARYBUFFER) {
            buffer = std::make_unique<PulsePrimary>();
            return DS_OK;
        }
        // Rings are PCM only, 8 or 16 bits, one or two channels, and non-empty; anything else is
        // refused before any stream is made.
        if (desc.format.wFormatTag != WAVE_FORMAT_PCM ||
            (desc.format.wBitsPerSample != 8 && desc.format.wBitsPerSample != 16) ||
            desc.format.nChannels < 1 || desc.format.nChannels > 2 || desc.bytes == 0)
            return DSERR_BADFORMAT;
        auto ring = std::make_unique<PulseRing>(core_, desc);
        const DSResult result = ring->Connect(sink_, desc);
        // A ring that fails to connect is destroyed here, and its destructor releases any stream
        // it made.
        if (result != DS_OK) return result;
        buffer = std::move(ring);
        return DS_OK;
    }

private:
    std::shared_ptr<PulseCore> core_;
    std::string sink_;
    bool emulated_;
};

class PulseDirectSound : public DirectSoundApi {
public:
    explicit PulseDirectSound(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}

    DSResult Enumerate(std::vector<DSDeviceInfo>& devices) override {
        devices.clear();
        std::vector<SinkInfo> sinks;
        std::string defaultSink;
        {
            PulseCore::Locked locked(*core_);
            if (!core_->ready() || !core_->sinks(sinks, defaultSink)) return DS_OK; // no server: no devices
        }
        if (sinks.empty()) return DS_OK;
        auto def = std::find_if(sinks.begin(), sinks.end(),
                                [&](const SinkInfo& s) { return s.name == defaultSink; });
        // A default name that is missing from the list, or empty, falls back to the first sink.
        if (def == sinks.end()) def = sinks.begin();
        // The primary device follows the server's default; then every sink, the default included,
        // so the names and order match the wave output's list of server sinks.
        devices.push_back({"", def->description, def->driver});
        for (const SinkInfo& s : sinks)
            devices.push_back({s.name, s.description, s.driver});
        return DS_OK;
    }

    DSResult Create(const DSDeviceInfo& device, std::unique_ptr<DSDevice>& object) override {
        std::vector<SinkInfo> sinks;
        std::string defaultSink;
        {
            PulseCore::Locked locked(*core_);
            if (!core_->ready() || !core_->sinks(sinks, defaultSink)) return DSERR_NODRIVER;
        }
        // An empty id means the server's default at this moment.
        const std::string& wanted = device.id.empty() ? defaultSink : device.id;
        auto sink =
            std::find_if(sinks.begin(), sinks.end(), [&](const SinkInfo& s) { return s.name == wanted; });
        // A sink that has gone since enumeration reads as no driver.
        if (sink == sinks.end()) return DSERR_NODRIVER;
        // The device keeps the id, not the sink's name, so a default device's rings connect to
        // whatever sink is the default when each one connects. The device counts as emulated when
        // its sink lacks the hardware flag.
        object = std::make_unique<PulseDevice>(core_, device.id, !sink->hardware);
        return DS_OK;
    }

private:
    std::shared_ptr<PulseCore> core_;
};

} // namespace

std::shared_ptr<DirectSoundApi> LoadPulseDirectSound(const std::string& libraryName, std::string* error) {
    static std::mutex lock;
    // Loaded libraries stay for the life of the process: streams of other components may use them.
    static auto* loaded = new std::map<std::string, std::shared_ptr<DirectSoundApi>>();
    std::lock_guard guard(lock);
    // Each name loads once. Failures are not stored, so a later call tries again.
    if (auto it = loaded->find(libraryName); it != loaded->end()) return it->second;
    auto core = std::make_shared<PulseCore>();
    RuntimeLibrarySpec spec;
    spec.Name = libraryName;
    describe(spec, core->f);
    // Operation state callbacks (which every wait here relies on) came with version 4.
    spec.Version = [](const RuntimeLibrary& library) -> RuntimeVersion {
        using VersionFunction = const char* (*)();
        // Looked up apart from the required list. A library without it, or one that returns null,
        // gives an empty version.
        auto version = reinterpret_cast<VersionFunction>(library.Symbol("pa_get_library_version"));
        if (!version || !version()) return {};
        // The leading number is the major version: a string starting "15." gives 15.
        return {std::atoi(version()), version()};
    };
    spec.MinimumVersion = MinimumMajorVersion;
    // Runs during Load with `core` captured by reference. It starts the main loop thread; on
    // failure it frees the loop and returns a non-empty message.
    spec.Ready = [&core] {
        core->loop = core->f.pa_threaded_mainloop_new();
        if (core->loop && core->f.pa_threaded_mainloop_start(core->loop) >= 0) return std::string();
        if (core->loop) core->f.pa_threaded_mainloop_free(core->loop);
        core->loop = nullptr;
        return std::string("the main loop did not start");
    };
    const RuntimeLoadResult result = core->library.Load(spec);
    if (!result) {
        if (error) *error = result.Message;
        return nullptr;
    }
    // The core, with its main loop and context, lives as long as this cached api.
    auto api = std::make_shared<PulseDirectSound>(core);
    (*loaded)[libraryName] = api;
    return api;
}

/*
 * Hosts one module of a DSP plug-in library inside the audio chain. LoadPlugIn opens the library
 * only to list module names into a TPlugInDSP record. OpenModule reopens the library and binds
 * each module record, giving it the parent window and library handle. InitModule and RestartModule
 * then drive the selected module's Init and Restart. Audio reaches the module either pushed
 * through BufferReady or pulled through BufferLoad, which refills an internal buffer from
 * upstream, processes it and hands out the unread part across calls. Each plug-in call is wrapped
 * so that an exception leaves the audio unchanged, and both buffer paths share their state under
 * lock_.
 */
#include "dsp/plugin/MMDSPPlugin.h"

#include <algorithm>
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "stream/PcmRoutines.h"

namespace {

// Tried in this order by openLibrary; only the third name (index 2) yields layout-B modules.
const char* const HeaderExports[] = {"winampDSPGetHeader", "MMPlugInDSPGetHeader", "winampDSPGetHeader2"};

// Each byte goes through unsigned char, since std::toupper is undefined for negative char values.
std::string upperCased(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Loads the library and finds an accepted header: the first of the exports the library has
// decides, and its header must be newer than version 15. Not loaded on failure.
RuntimeLibrary openLibrary(const std::string& path, DSPPluginHeader*& header, bool& layoutB) {
    // The Version callback both probes the exports and hands its findings out through the captured
    // header and layoutB references, so the caller can rely on them only when Load accepted the
    // library.
    RuntimeLibrarySpec spec;
    spec.Name = path;
    spec.Version = [&](const RuntimeLibrary& lib) -> RuntimeVersion {
        // Stops at the first export found even when its header call throws or returns null; no
        // later name is tried then, and the resulting version 0 fails the minimum.
        for (int i = 0; i < 3; ++i) {
            auto get = reinterpret_cast<DSPPluginGetHeader>(lib.Symbol(HeaderExports[i]));
            if (!get) continue;
            DSPPluginHeader* h = nullptr;
            try {
                h = get();
            } catch (...) {
                h = nullptr;
            }
            header = h;
            layoutB = i == 2;
            return {h ? h->version : 0, {}};
        }
        return {};
    };
    spec.MinimumVersion = 16;
    RuntimeLibrary lib;
    lib.Load(spec);
    return lib;
}

// Turns any exception from a plug-in call into a false result, so a faulty module never unwinds
// through the host.
template <typename F> bool guarded(F&& call) {
    try {
        call();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

TMMDSPPlugin::TMMDSPPlugin() = default;

// lock_ is taken again inside UnloadPlugIn, so it must let the holding thread re-enter, as
// InitModule calling OpenModule also requires.
TMMDSPPlugin::~TMMDSPPlugin() {
    std::lock_guard guard(lock_);
    UnloadPlugIn();
    freeInternalBuffer();
}

// Any previous plug-in is unloaded first, even when the new one then fails, so a false return
// leaves no plug-in at all.
bool TMMDSPPlugin::LoadPlugIn(const std::string& fileName) {
    std::lock_guard guard(lock_);
    UnloadPlugIn();
    DSPPluginHeader* header = nullptr;
    bool layoutB = false;
    RuntimeLibrary lib = openLibrary(fileName, header, layoutB);
    if (!lib.Loaded()) return false;
    auto* record = new TPlugInDSP();
    record->FileName = upperCased(fileName);
    record->Path = fileName;
    // header is non-null here: a null header reports version 0, which the minimum of 16 rejects.
    record->Description = header->description ? header->description : "";
    record->LayoutB = layoutB;
    // Listing stops at the first null or throwing getModule, or at 100 entries; Count is the
    // number of leading modules that answered, e.g. modules 0 to 2 returned and 3 null gives Count
    // 3.
    for (int i = 0; i < MaxPlugInModules && header->getModule; ++i) {
        void* m = nullptr;
        if (!guarded([&] { m = header->getModule(i); }) || !m) break;
        // Both layouts start with the description, but the pointer is still read through the
        // layout its export chose.
        const char* d =
            layoutB ? static_cast<DSPModuleB*>(m)->description : static_cast<DSPModuleA*>(m)->description;
        record->Modules[i].Name = d ? d : "";
        record->Count = i + 1;
    }
    lib.Close(); // listing only; OpenModule loads it again for processing
    plugin_ = record;
    // Selection restarts at the first module; validIndex still rejects it when Count is 0.
    module_ = 0;
    return true;
}

bool TMMDSPPlugin::HasPlugin() const {
    std::lock_guard guard(lock_);
    return plugin_ != nullptr;
}

// Takes no lock; every caller holds lock_.
bool TMMDSPPlugin::validIndex() const {
    return plugin_ && module_ >= 0 && module_ < plugin_->Count;
}

void TMMDSPPlugin::SelectModule(int index) {
    std::lock_guard guard(lock_);
    if (!plugin_ || index < 0 || index >= plugin_->Count) throw EMMPlugInError("Invalid Module index");
    module_ = index;
}

// Returns at once when already loaded, so InitModule and Opened can both call it.
void TMMDSPPlugin::OpenModule() {
    std::lock_guard guard(lock_);
    if (!plugin_ || plugin_->Loaded) return;
    DSPPluginHeader* header = nullptr;
    bool layoutB = false;
    RuntimeLibrary lib = openLibrary(plugin_->Path, header, layoutB);
    if (!lib.Loaded()) throw EMMPlugInError("Unable to open Module");
    // The record now owns the library until UnloadPlugIn closes it; the module pointers bound
    // below are valid only while it stays loaded.
    plugin_->Library = std::move(lib);
    void* instance = plugin_->Library.Handle();
    plugin_->Header = header;
    plugin_->LayoutB = layoutB;
    // Module pointers come from this load; the listing pass kept only names.
    for (int i = 0; i < MaxPlugInModules && header->getModule; ++i) {
        void* m = nullptr;
        if (!guarded([&] { m = header->getModule(i); }) || !m) break;
        auto& entry = plugin_->Modules[i];
        entry.Active = false;
        if (layoutB) {
            entry.ModuleB = static_cast<DSPModuleB*>(m);
            // Host fields are written before any Init, as the interface promises.
            entry.ModuleB->hwndParent = ParentWindow;
            entry.ModuleB->hDllInstance = instance;
        } else {
            entry.ModuleA = static_cast<DSPModuleA*>(m);
            entry.ModuleA->hwndParent = ParentWindow;
            entry.ModuleA->hDllInstance = instance;
        }
    }
    plugin_->Loaded = true;
}

// Falls back to 22050 Hz and one channel without a format; frames assume 16-bit samples, e.g. 4096
// bytes of stereo gives 4096 / (2 * 2) = 1024 frames.
void TMMDSPPlugin::writeBlockFields(DSPModuleA* m, int32_t bytes) const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    const int32_t rate = f ? static_cast<int32_t>(f->nSamplesPerSec) : 22050;
    const int32_t channels = f && f->nChannels ? f->nChannels : 1;
    m->sRate = rate;
    m->nCh = channels;
    m->framesPerBuffer = bytes / (channels * 2);
}

// Init runs only for a module not yet active and only once a buffer size is known; RestartModule
// then clears the pull state and refreshes the layout-A block fields.
void TMMDSPPlugin::InitModule() {
    std::lock_guard guard(lock_);
    if (!validIndex()) return;
    OpenModule();
    auto& entry = plugin_->Modules[module_];
    const int32_t bytes = GetBufferSize();
    if (!entry.Active && bytes > 0) {
        int32_t result = -1;
        if (entry.ModuleA && entry.ModuleA->Init) {
            writeBlockFields(entry.ModuleA, bytes);
            if (!guarded([&] { result = entry.ModuleA->Init(entry.ModuleA); })) result = -1;
        } else if (entry.ModuleB && entry.ModuleB->Init) {
            if (!guarded([&] { result = entry.ModuleB->Init(entry.ModuleB); })) result = -1;
        }
        // Only 0 counts as success; a missing Init leaves -1, so the module stays inactive and the
        // call below throws.
        entry.Active = result == 0;
    }
    // Also throws when the buffer size is still 0 and the module was never initialised.
    if (!entry.Active) throw EMMPlugInError("Unable to initialise Module");
    RestartModule();
}

// readPos_ 0 with dwBytesRecorded 0 means nothing is left to copy; ended_ false lets BufferLoad
// pull from upstream again.
void TMMDSPPlugin::clearPullState() {
    if (internal_) {
        internal_->dwBytesRecorded = 0;
        internal_->LoopWrapped = 0;
    }
    readPos_ = 0;
    moreData_ = true;
    ended_ = false;
}

// Layout B has no Restart, so for it this only clears the pull state.
void TMMDSPPlugin::RestartModule() {
    std::lock_guard guard(lock_);
    if (!validIndex()) return;
    auto& entry = plugin_->Modules[module_];
    const int32_t bytes = GetBufferSize();
    if (!entry.Active || bytes <= 0) return;
    clearPullState();
    if (entry.ModuleA) {
        // Rewritten before every Restart, so a changed buffer size or format reaches the module.
        writeBlockFields(entry.ModuleA, bytes);
        int32_t result = 0;
        if (entry.ModuleA->Restart && !guarded([&] { result = entry.ModuleA->Restart(entry.ModuleA); }))
            result = -1;
        // A missing Restart leaves result 0 and counts as success.
        if (result != 0) throw EMMPlugInError("Unable to restart Module");
    }
}

// Quit is called whether or not the module is active; the library stays loaded until UnloadPlugIn.
void TMMDSPPlugin::QuitModule() {
    std::lock_guard guard(lock_);
    if (!validIndex()) return;
    auto& entry = plugin_->Modules[module_];
    if (entry.ModuleA && entry.ModuleA->Quit) guarded([&] { entry.ModuleA->Quit(entry.ModuleA); });
    if (entry.ModuleB && entry.ModuleB->Quit) guarded([&] { entry.ModuleB->Quit(entry.ModuleB); });
    entry.Active = false;
}

void TMMDSPPlugin::UnloadPlugIn() {
    std::lock_guard guard(lock_);
    if (!plugin_) return;
    for (int i = 0; i < plugin_->Count; ++i) {
        auto& entry = plugin_->Modules[i];
        if (entry.Active) {
            if (entry.ModuleA && entry.ModuleA->Quit) guarded([&] { entry.ModuleA->Quit(entry.ModuleA); });
            if (entry.ModuleB && entry.ModuleB->Quit) guarded([&] { entry.ModuleB->Quit(entry.ModuleB); });
        }
        // Keeps only the name, dropping module pointers before the library that owns them closes.
        entry = TPlugInModule{entry.Name};
    }
    plugin_->Library.Close();
    delete plugin_;
    plugin_ = nullptr;
}

bool TMMDSPPlugin::ModuleActive() const {
    std::lock_guard guard(lock_);
    return validIndex() && plugin_->Modules[module_].Active;
}

void TMMDSPPlugin::SetPWaveFormat(const WAVEFORMATEX* format) {
    // Only 16-bit PCM is accepted; a null format passes through to the base.
    if (format && (!PcmFormatSupported(format) || format->wBitsPerSample != 16))
        throw EMMPlugInError(MMText::InvalidWaveFormat);
    TMMDSPComponent::SetPWaveFormat(format);
}

// Can run repeatedly: std::free ignores null, and the size resets with its pointer.
void TMMDSPPlugin::freeInternalBuffer() {
    std::free(internal_);
    internal_ = nullptr;
    std::free(scratch_);
    scratch_ = nullptr;
    scratchBytes_ = 0;
}

void TMMDSPPlugin::Opened() {
    TMMDSPComponent::Opened();
    const WAVEFORMATEX* f = GetPWaveFormat();
    // Without 16-bit PCM, internal_ stays null and BufferLoad passes straight through to upstream.
    if (hostOpened_ || !f || f->wFormatTag != WAVE_FORMAT_PCM || f->wBitsPerSample != 16) return;
    std::lock_guard guard(lock_);
    const uint32_t size = static_cast<uint32_t>(GetBufferSize());
    freeInternalBuffer();
    // Header and data share one block with room for twice the buffer size, e.g. 4096 bytes
    // allocates 8192 data bytes, matching the capacity BufferLoad hands to process.
    internal_ = static_cast<TMMAudioBuffer*>(std::calloc(1, sizeof(TMMAudioBuffer) + 2 * size));
    if (!internal_) throw EMMPlugInError(MMText::NoHeaderMemory);
    internal_->lpData = AudioBufferData(internal_);
    internal_->dwBufferLength = size;
    // process bypasses layout-A modules whose block is larger than this scratch block.
    scratch_ = static_cast<uint8_t*>(std::calloc(1, size));
    if (!scratch_) throw EMMPlugInError(MMText::NoHeaderMemory);
    scratchBytes_ = size;
    clearPullState();
    hostOpened_ = true;
    // Loads the library while opening; Init still waits for InitModule.
    OpenModule();
}

void TMMDSPPlugin::Closed() {
    {
        std::lock_guard guard(lock_);
        // Only frees buffers that Opened allocated.
        if (hostOpened_) freeInternalBuffer();
        hostOpened_ = false;
        hostStarted_ = false;
    }
    TMMDSPComponent::Closed();
}

void TMMDSPPlugin::Started() {
    // Stopped clears hostStarted_, so each start after a stop restarts the module once.
    if (!hostStarted_) {
        RestartModule();
        hostStarted_ = true;
    }
    TMMDSPComponent::Started();
}

void TMMDSPPlugin::Stopped() {
    hostStarted_ = false;
    TMMDSPComponent::Stopped();
}

void TMMDSPPlugin::Reset() {
    RestartModule();
    TMMDSPComponent::Reset();
}

uint32_t TMMDSPPlugin::process(uint8_t* data, uint32_t bytes, uint32_t capacity) {
    const WAVEFORMATEX* f = GetPWaveFormat();
    // Called with lock_ held.
    if (!f || !validIndex() || bytes == 0) return bytes;
    auto& entry = plugin_->Modules[module_];
    if (!entry.Active) return bytes;
    // Bytes per frame, e.g. 16-bit stereo gives 2 * 2 = 4.
    const uint32_t frame = static_cast<uint32_t>(f->wBitsPerSample / 8) * f->nChannels;
    if (frame == 0) return bytes;
    auto* samples = reinterpret_cast<int16_t*>(data);
    if (entry.ModuleA) {
        if (!entry.ModuleA->Process) return bytes;
        // The module always works on framesPerBuffer frames: a short or oversized buffer goes
        // through in blocks, the short ones via the zero-padded scratch block.
        const uint32_t block = static_cast<uint32_t>(std::max(entry.ModuleA->framesPerBuffer, 0)) * frame;
        // A block larger than scratchBytes_ could not go through the scratch copy, so such a
        // module is bypassed; e.g. 1024 frames of stereo is a 4096-byte block.
        if (block == 0 || !scratch_ || block > scratchBytes_) return bytes;
        // With bytes 10000 and block 4096: blocks at 0 and 4096 are processed in place, then the
        // last 1808 bytes go to scratch with 2288 zero bytes after them, and only 1808 come back.
        for (uint32_t at = 0; at < bytes; at += block) {
            const uint32_t n = std::min(block, bytes - at);
            if (n == block) {
                guarded(
                    [&] { entry.ModuleA->Process(entry.ModuleA, reinterpret_cast<int16_t*>(data + at)); });
            } else {
                std::memcpy(scratch_, data + at, n);
                std::memset(scratch_ + n, 0, block - n);
                guarded([&] { entry.ModuleA->Process(entry.ModuleA, reinterpret_cast<int16_t*>(scratch_)); });
                std::memcpy(data + at, scratch_, n);
            }
        }
        (void)samples;
        return bytes;
    }
    if (entry.ModuleB && entry.ModuleB->ProcessSamples) {
        int32_t frames = 0;
        if (!guarded([&] {
                frames = entry.ModuleB->ProcessSamples(entry.ModuleB, samples,
                                                       static_cast<int32_t>(bytes / frame), f->wBitsPerSample,
                                                       f->nChannels, static_cast<int32_t>(f->nSamplesPerSec));
            }))
            return bytes;
        // A negative frame count leaves the buffer as it was.
        if (frames < 0) return bytes;
        // Caps the output at the largest whole number of frames that fits the capacity, e.g.
        // capacity 8190 with 4-byte frames gives 8188.
        return std::min<uint64_t>(static_cast<uint64_t>(frames) * frame, capacity - capacity % frame);
    }
    return bytes;
}

void TMMDSPPlugin::BufferReady(PWaveHdr lpWaveHdr) {
    {
        std::lock_guard guard(lock_);
        // In the push path the header's own length is the capacity, so a layout-B module may
        // lengthen the data up to it.
        if (Enabled && hostOpened_ && plugin_)
            lpWaveHdr->dwBytesRecorded =
                process(lpWaveHdr->lpData, lpWaveHdr->dwBytesRecorded, lpWaveHdr->dwBufferLength);
    }
    // Forwarded outside lock_, so downstream work does not block plug-in changes.
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

// Fills the caller's buffer first from data left by the last refill, then from as many upstream
// refills as it takes to fill it or reach the end.
int TMMDSPPlugin::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    std::lock_guard guard(lock_);
    if (!(Enabled && hostOpened_ && plugin_ && internal_))
        return TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    lpWaveHdr->dwBytesRecorded = 0;
    if (!GetInput()) return 0;
    const uint32_t wanted = lpWaveHdr->dwBufferLength;
    auto copyUnread = [&] {
        const uint32_t n =
            std::min(internal_->dwBytesRecorded - readPos_, wanted - lpWaveHdr->dwBytesRecorded);
        std::memcpy(lpWaveHdr->lpData + lpWaveHdr->dwBytesRecorded, internal_->lpData + readPos_, n);
        readPos_ += n;
        lpWaveHdr->dwBytesRecorded += n;
    };
    copyUnread();
    const uint32_t capacity = 2 * static_cast<uint32_t>(GetBufferSize());
    while (lpWaveHdr->dwBytesRecorded < wanted && !ended_) {
        internal_->dwBytesRecorded = 0;
        // Upstream fills at most one buffer size, leaving the other half of the allocation for a
        // module that lengthens the data.
        internal_->dwBufferLength = static_cast<uint32_t>(GetBufferSize());
        // Loop settings pass upstream so it loops exactly as it would for the caller.
        internal_->LoopEnabled = lpWaveHdr->LoopEnabled;
        if (lpWaveHdr->LoopEnabled) {
            internal_->LoopCount = lpWaveHdr->LoopCount;
            internal_->LoopsLeft = lpWaveHdr->LoopsLeft;
        }
        internal_->LoopWrapped = 0;
        std::fesetenv(FE_DFL_ENV); // plug-ins may have changed it
        bool more = false;
        // Upstream runs without our lock: it may wait for the main thread, which may be waiting
        // for our lock to load a plug-in. Only this thread touches the internal buffer meanwhile.
        lock_.Release();
        try {
            TMMDSPComponent::BufferLoad(internal_, more);
        } catch (...) {
            lock_.Acquire();
            throw;
        }
        lock_.Acquire();
        moreData_ = more;
        // An empty refill also ends the loop, so an upstream that claims more without giving data
        // cannot keep it spinning.
        if (!more || internal_->dwBytesRecorded == 0) ended_ = true;
        if (internal_->LoopWrapped) {
            // The wrap happened in data this caller's buffer is about to hold.
            lpWaveHdr->LoopWrapped = -1;
            lpWaveHdr->LoopsLeft = internal_->LoopsLeft;
        }
        // Upstream is processed only after lock_ is held again.
        internal_->dwBytesRecorded = process(internal_->lpData, internal_->dwBytesRecorded, capacity);
        readPos_ = 0;
        copyUnread();
    }
    // Stays true while processed data is unread, so leftover data after upstream ends still goes
    // out on later calls.
    MoreBuffers = moreData_ || readPos_ < internal_->dwBytesRecorded;
    return 0;
}

/*
 * Implements the be* encoder calls over the LAME library, loaded at run time. The singleton's
 * State holds a RuntimeBinding, which resolves the entries listed in describe, and the set of live
 * LameStream pointers. Each handle is such a pointer and is looked up in that set before use.
 * beInitStream checks the config, applies it through configureMp3 or configureLhv1 and sizes the
 * output buffer. Callers then encode chunks, flush once with beDeinitStream, may fetch the Info
 * frame, and close.
 */
#include "files/encoder/BladeEncoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <set>

#include "stream/RuntimeLibrary.h"

// The library's entries, resolved by name; the types come from its header, nothing is linked.
struct BladeEncoderLibrary::Entries {
// Each entry is a function pointer typed from the header's declaration, null until resolved.
#define TONALIS_LAME_ENTRY(name) decltype(&::name) name = nullptr;
    TONALIS_LAME_ENTRY(lame_init)
    TONALIS_LAME_ENTRY(lame_init_params)
    TONALIS_LAME_ENTRY(lame_close)
    TONALIS_LAME_ENTRY(lame_set_in_samplerate)
    TONALIS_LAME_ENTRY(lame_set_out_samplerate)
    TONALIS_LAME_ENTRY(lame_set_num_channels)
    TONALIS_LAME_ENTRY(lame_set_mode)
    TONALIS_LAME_ENTRY(lame_set_brate)
    TONALIS_LAME_ENTRY(lame_set_quality)
    TONALIS_LAME_ENTRY(lame_set_copyright)
    TONALIS_LAME_ENTRY(lame_set_original)
    TONALIS_LAME_ENTRY(lame_set_error_protection)
    TONALIS_LAME_ENTRY(lame_set_extension)
    TONALIS_LAME_ENTRY(lame_set_strict_ISO)
    TONALIS_LAME_ENTRY(lame_set_disable_reservoir)
    TONALIS_LAME_ENTRY(lame_set_emphasis)
    TONALIS_LAME_ENTRY(lame_set_bWriteVbrTag)
    TONALIS_LAME_ENTRY(lame_set_VBR)
    TONALIS_LAME_ENTRY(lame_set_VBR_q)
    TONALIS_LAME_ENTRY(lame_set_VBR_mean_bitrate_kbps)
    TONALIS_LAME_ENTRY(lame_set_VBR_min_bitrate_kbps)
    TONALIS_LAME_ENTRY(lame_set_VBR_max_bitrate_kbps)
    TONALIS_LAME_ENTRY(lame_set_preset)
    TONALIS_LAME_ENTRY(lame_set_errorf)
    TONALIS_LAME_ENTRY(lame_set_debugf)
    TONALIS_LAME_ENTRY(lame_set_msgf)
    TONALIS_LAME_ENTRY(lame_encode_buffer)
    TONALIS_LAME_ENTRY(lame_encode_buffer_interleaved)
    TONALIS_LAME_ENTRY(lame_encode_flush)
    TONALIS_LAME_ENTRY(lame_get_framesize)
    TONALIS_LAME_ENTRY(lame_get_out_samplerate)
    TONALIS_LAME_ENTRY(lame_get_brate)
    TONALIS_LAME_ENTRY(lame_get_VBR)
    TONALIS_LAME_ENTRY(get_lame_version)
    // Optional: without it no Info/VBR frame can be finished.
    TONALIS_LAME_ENTRY(lame_get_lametag_frame)
#undef TONALIS_LAME_ENTRY
};

namespace {

struct LameStream {
    BladeEncoderLibrary::Entries lame; // a copy: a renamed library leaves live streams alone
    lame_global_flags* flags = nullptr;
    // 1 for mono mode, otherwise 2; it decides between the interleaved and the separate encode
    // call.
    uint32_t channels = 2;
    uint32_t inRate = 0;
    // Output capacity passed to the library on every encode and flush, and reported to the caller
    // at init.
    uint32_t bufferSize = 0;
    // Set by the first beDeinitStream. After that, encoding is refused, and the Info frame may be
    // fetched.
    bool flushed = false;
};

// Discards library messages; installed for errors, debug output and notices alike.
void quiet(const char*, va_list) {}

// Only these input rates are also set as the output rate when no resample rate is given; for any
// other rate the output rate is left unset.
bool standardRate(uint32_t rate) {
    for (uint32_t r : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
        if (r == rate) return true;
    return false;
}

uint32_t mpegVersionOfRate(int rate) {
    // 32 kHz and above is MPEG-1, 16 kHz up to that is MPEG-2, and below 16 kHz is MPEG-2.5. For
    // example, 22050 gives MPEG-2.
    return rate >= 32000 ? MPEG1 : rate >= 16000 ? MPEG2 : MPEG25;
}

MPEG_mode lameMode(int32_t mode) {
    switch (mode) {
    case BE_MP3_MODE_STEREO:
        return STEREO;
    case BE_MP3_MODE_DUALCHANNEL:
        return DUAL_CHANNEL;
    case BE_MP3_MODE_MONO:
        return MONO;
    default:
        // Any mode not listed, joint stereo among them, maps to joint stereo.
        return JOINT_STEREO;
    }
}

// dwVbrAbr_bps is given in kbit/s by some callers and in bit/s by others; no mean rate of an MP3
// stream lies at or above 8000 kbit/s, so larger values are bit/s.
int abrKbps(uint32_t value, uint32_t fallback) {
    // 128 stays 128 kbit/s, 128000 becomes 128, and 0 falls back to the given rate.
    const uint32_t kbps = value >= 8000 ? value / 1000 : value;
    return static_cast<int>(kbps > 0 ? kbps : fallback);
}

// The presets that stand for a fixed CBR rate.
int presetCbrKbps(int32_t preset) {
    switch (preset) {
    case LQP_PHONE:
        return 16;
    case LQP_SW:
        return 24;
    case LQP_AM:
        return 40;
    case LQP_VOICE:
        return 56;
    case LQP_FM:
    case LQP_RADIO:
    case LQP_TAPE:
        return 112;
    case LQP_HIFI:
        return 160;
    case LQP_CD:
        return 192;
    case LQP_STUDIO:
        return 256;
    default:
        // Zero marks a preset outside this table; configureLhv1 then refuses the config.
        return 0;
    }
}

bool configureLhv1(const BladeEncoderLibrary::Entries& e, lame_global_flags* gf,
                   const BE_CONFIG_LHV1_FORM& c) {
    e.lame_set_mode(gf, lameMode(c.nMode));
    // An explicit resample rate takes precedence over the input rate.
    if (c.dwReSampleRate > 0)
        e.lame_set_out_samplerate(gf, static_cast<int>(c.dwReSampleRate));
    else if (standardRate(c.dwSampleRate))
        // No resampling unless asked for; the MPEG version follows the rate (an MPEG-2 request at
        // 32 kHz and above therefore encodes MPEG-1, which is the only version that carries it).
        e.lame_set_out_samplerate(gf, static_cast<int>(c.dwSampleRate));
    // Values up to 9 are used as they are. Otherwise the high byte must be the bitwise complement
    // of the low byte, and the low byte, 0 to 9, is used. If neither holds, no quality is set.
    if (c.nQuality <= 9)
        e.lame_set_quality(gf, c.nQuality);
    else if ((c.nQuality >> 8) == (~c.nQuality & 0xFF) && (c.nQuality & 0xFF) <= 9)
        e.lame_set_quality(gf, c.nQuality & 0xFF);
    e.lame_set_copyright(gf, c.bCopyright != 0);
    e.lame_set_original(gf, c.bOriginal != 0);
    e.lame_set_error_protection(gf, c.bCRC != 0);
    e.lame_set_extension(gf, c.bPrivate != 0);
    e.lame_set_strict_ISO(gf, c.bStrictIso != 0);
    e.lame_set_disable_reservoir(gf, c.bNoRes != 0);
    // Emphasis values above 3 are held at 3.
    e.lame_set_emphasis(gf, static_cast<int>(std::min<uint32_t>(uint32_t{c.dwEmphasis}, 3)));
    e.lame_set_bWriteVbrTag(gf, c.bWriteVBRHeader != 0);

    const bool abr = c.nVbrMethod == VBR_METHOD_ABR;
    if (c.bEnableVBR) {
        vbr_mode mode = vbr_default;
        switch (c.nVbrMethod) {
        case VBR_METHOD_NONE:
            mode = vbr_off;
            break;
        case VBR_METHOD_OLD:
            mode = vbr_rh;
            break;
        case VBR_METHOD_NEW:
        case VBR_METHOD_MTRH:
            mode = vbr_mtrh;
            break;
        case VBR_METHOD_ABR:
            mode = vbr_abr;
            break;
        default:
            mode = vbr_default;
            break;
        }
        e.lame_set_VBR(gf, mode);
        // With VBR enabled but no VBR method, the stream still encodes CBR at dwBitrate.
        if (mode == vbr_off) {
            e.lame_set_brate(gf, static_cast<int>(c.dwBitrate));
        } else {
            e.lame_set_VBR_q(gf, std::clamp(int32_t{c.nVBRQuality}, 0, 9));
            if (abr) e.lame_set_VBR_mean_bitrate_kbps(gf, abrKbps(c.dwVbrAbr_bps, c.dwBitrate));
            // dwBitrate serves as the VBR minimum and dwMaxBitrate as the maximum, each only when
            // nonzero.
            if (c.dwBitrate > 0) e.lame_set_VBR_min_bitrate_kbps(gf, static_cast<int>(c.dwBitrate));
            if (c.dwMaxBitrate > 0) e.lame_set_VBR_max_bitrate_kbps(gf, static_cast<int>(c.dwMaxBitrate));
        }
    } else {
        e.lame_set_VBR(gf, vbr_off);
        e.lame_set_brate(gf, static_cast<int>(c.dwBitrate));
    }

    // Presets are applied after the VBR settings, so they override them; LQP_CBR, for instance,
    // turns VBR off again.
    switch (c.nPreset) {
    case LQP_NOPRESET:
        break;
    case LQP_NORMAL_QUALITY:
        e.lame_set_quality(gf, 5);
        break;
    case LQP_LOW_QUALITY:
        e.lame_set_quality(gf, 9);
        break;
    case LQP_HIGH_QUALITY:
        e.lame_set_quality(gf, 2);
        break;
    case LQP_VERYHIGH_QUALITY:
        e.lame_set_quality(gf, 0);
        break;
    case LQP_VOICE_QUALITY:
        e.lame_set_VBR(gf, vbr_off);
        e.lame_set_brate(gf, 56);
        e.lame_set_quality(gf, 5);
        break;
    case LQP_R3MIX:
        e.lame_set_preset(gf, R3MIX);
        break;
    case LQP_STANDARD:
        e.lame_set_preset(gf, STANDARD);
        break;
    case LQP_FAST_STANDARD:
        e.lame_set_preset(gf, STANDARD_FAST);
        break;
    case LQP_EXTREME:
        e.lame_set_preset(gf, EXTREME);
        break;
    case LQP_FAST_EXTREME:
        e.lame_set_preset(gf, EXTREME_FAST);
        break;
    case LQP_INSANE:
        e.lame_set_preset(gf, INSANE);
        break;
    case LQP_ABR:
        // Passes the mean rate in kbit/s, held to 8..320, as the preset value.
        e.lame_set_preset(gf, std::clamp(abrKbps(c.dwVbrAbr_bps, c.dwBitrate), 8, 320));
        break;
    case LQP_CBR:
        e.lame_set_VBR(gf, vbr_off);
        e.lame_set_brate(gf, static_cast<int>(c.dwBitrate));
        break;
    default:
        if (const int kbps = presetCbrKbps(c.nPreset)) {
            e.lame_set_VBR(gf, vbr_off);
            e.lame_set_brate(gf, kbps);
        } else {
            return false;
        }
    }
    return true;
}

void configureMp3(const BladeEncoderLibrary::Entries& e, lame_global_flags* gf, const BE_CONFIG_MP3_FORM& c) {
    // The classic form never resamples: the output rate is the input rate, encoded as CBR at
    // wBitrate.
    e.lame_set_out_samplerate(gf, static_cast<int>(c.dwSampleRate));
    e.lame_set_mode(gf, lameMode(c.byMode));
    e.lame_set_VBR(gf, vbr_off);
    e.lame_set_brate(gf, c.wBitrate);
    e.lame_set_copyright(gf, c.bCopyright != 0);
    e.lame_set_original(gf, c.bOriginal != 0);
    e.lame_set_error_protection(gf, c.bCRC != 0);
    e.lame_set_extension(gf, c.bPrivate != 0);
    // The classic form has no Info/VBR frame: the stream is exactly the encoded frames.
    e.lame_set_bWriteVbrTag(gf, 0);
}

} // namespace

namespace {

void describe(RuntimeLibrarySpec& spec, BladeEncoderLibrary::Entries& e) {
    // Only lame_get_lametag_frame is optional; HasInfoTag and beInfoTagFrame check it for null
    // before calling it.
    spec.Symbols = {
        RequiredSymbol("lame_init", e.lame_init),
        RequiredSymbol("lame_init_params", e.lame_init_params),
        RequiredSymbol("lame_close", e.lame_close),
        RequiredSymbol("lame_set_in_samplerate", e.lame_set_in_samplerate),
        RequiredSymbol("lame_set_out_samplerate", e.lame_set_out_samplerate),
        RequiredSymbol("lame_set_num_channels", e.lame_set_num_channels),
        RequiredSymbol("lame_set_mode", e.lame_set_mode),
        RequiredSymbol("lame_set_brate", e.lame_set_brate),
        RequiredSymbol("lame_set_quality", e.lame_set_quality),
        RequiredSymbol("lame_set_copyright", e.lame_set_copyright),
        RequiredSymbol("lame_set_original", e.lame_set_original),
        RequiredSymbol("lame_set_error_protection", e.lame_set_error_protection),
        RequiredSymbol("lame_set_extension", e.lame_set_extension),
        RequiredSymbol("lame_set_strict_ISO", e.lame_set_strict_ISO),
        RequiredSymbol("lame_set_disable_reservoir", e.lame_set_disable_reservoir),
        RequiredSymbol("lame_set_emphasis", e.lame_set_emphasis),
        RequiredSymbol("lame_set_bWriteVbrTag", e.lame_set_bWriteVbrTag),
        RequiredSymbol("lame_set_VBR", e.lame_set_VBR),
        RequiredSymbol("lame_set_VBR_q", e.lame_set_VBR_q),
        RequiredSymbol("lame_set_VBR_mean_bitrate_kbps", e.lame_set_VBR_mean_bitrate_kbps),
        RequiredSymbol("lame_set_VBR_min_bitrate_kbps", e.lame_set_VBR_min_bitrate_kbps),
        RequiredSymbol("lame_set_VBR_max_bitrate_kbps", e.lame_set_VBR_max_bitrate_kbps),
        RequiredSymbol("lame_set_preset", e.lame_set_preset),
        RequiredSymbol("lame_set_errorf", e.lame_set_errorf),
        RequiredSymbol("lame_set_debugf", e.lame_set_debugf),
        RequiredSymbol("lame_set_msgf", e.lame_set_msgf),
        RequiredSymbol("lame_encode_buffer", e.lame_encode_buffer),
        RequiredSymbol("lame_encode_buffer_interleaved", e.lame_encode_buffer_interleaved),
        RequiredSymbol("lame_encode_flush", e.lame_encode_flush),
        RequiredSymbol("lame_get_framesize", e.lame_get_framesize),
        RequiredSymbol("lame_get_out_samplerate", e.lame_get_out_samplerate),
        RequiredSymbol("lame_get_brate", e.lame_get_brate),
        RequiredSymbol("lame_get_VBR", e.lame_get_VBR),
        RequiredSymbol("get_lame_version", e.get_lame_version),
        // Without it no Info/VBR frame can be finished.
        OptionalSymbol("lame_get_lametag_frame", e.lame_get_lametag_frame),
    };
    // The components say why in their own words (TMMMP3Encoder::LoadFailedText).
}

} // namespace

// Lock order: `lock`, then the binding's own.
struct BladeEncoderLibrary::State {
    mutable std::mutex lock;
    RuntimeBinding<Entries> binding{DefaultName, describe};
    // Every handle handed out stays here until beCloseStream removes and deletes it.
    std::set<LameStream*> streams;
};

BladeEncoderLibrary& BladeEncoderLibrary::Instance() {
    // Created on first use and shared by all callers.
    static BladeEncoderLibrary library;
    return library;
}

BladeEncoderLibrary::BladeEncoderLibrary() : state_(new State) {}

bool BladeEncoderLibrary::Load() {
    std::lock_guard guard(state_->lock);
    return static_cast<bool>(state_->binding.Load());
}

bool BladeEncoderLibrary::Loaded() const {
    std::lock_guard guard(state_->lock);
    return state_->binding.Loaded() != nullptr;
}

std::string BladeEncoderLibrary::LibraryName() const {
    return state_->binding.Name();
}

void BladeEncoderLibrary::SetLibraryName(const std::string& name) {
    std::lock_guard guard(state_->lock);
    // Live streams keep their entries (the old library stays in memory); the next Load looks again.
    state_->binding.SetPath(name, !state_->streams.empty());
}

bool BladeEncoderLibrary::HasInfoTag() const {
    std::lock_guard guard(state_->lock);
    const Entries* e = state_->binding.Loaded();
    // True only when the library is loaded and the optional Info frame entry was found.
    return e && e->lame_get_lametag_frame;
}

BE_ERR BladeEncoderLibrary::beInitStream(PBE_CONFIG config, uint32_t* samples, uint32_t* bufferSize,
                                         HBE_STREAM* stream) {
    if (!config || !samples || !bufferSize || !stream) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    std::lock_guard guard(state_->lock);
    const Entries* loaded = state_->binding.Loaded();
    // An unloaded library reports the same error as a failed lame_init.
    if (!loaded) return BE_ERR_NO_MORE_HANDLES;
    const Entries& e = *loaded;

    uint32_t rate = 0;
    int32_t mode = BE_MP3_MODE_JSTEREO;
    if (config->dwConfig == BE_CONFIG_MP3) {
        rate = config->format.mp3.dwSampleRate;
        mode = config->format.mp3.byMode;
        // The classic form accepts only 32, 44.1 and 48 kHz.
        if (rate != 32000 && rate != 44100 && rate != 48000) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    } else if (config->dwConfig == BE_CONFIG_LAME) {
        const BE_CONFIG_LHV1_FORM& c = config->format.LHV1;
        // dwStructSize must cover the whole BE_CONFIG record.
        if (c.dwStructVersion < 1 || c.dwStructSize < sizeof(BE_CONFIG)) return BE_ERR_INVALID_FORMAT;
        rate = c.dwSampleRate;
        mode = c.nMode;
    } else {
        return BE_ERR_INVALID_FORMAT;
    }
    // Modes outside the range from STEREO to MONO are refused before any library call.
    if (rate == 0 || mode < BE_MP3_MODE_STEREO || mode > BE_MP3_MODE_MONO)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;

    lame_global_flags* gf = e.lame_init();
    if (!gf) return BE_ERR_NO_MORE_HANDLES;
    e.lame_set_errorf(gf, quiet);
    e.lame_set_debugf(gf, quiet);
    e.lame_set_msgf(gf, quiet);
    // The record carries no channel count: the mono mode means a 1-channel input.
    const uint32_t channels = mode == BE_MP3_MODE_MONO ? 1 : 2;
    e.lame_set_in_samplerate(gf, static_cast<int>(rate));
    e.lame_set_num_channels(gf, static_cast<int>(channels));
    bool ok = true;
    if (config->dwConfig == BE_CONFIG_MP3)
        configureMp3(e, gf, config->format.mp3);
    else
        ok = configureLhv1(e, gf, config->format.LHV1);
    // Any failure after lame_init closes the flags again before returning.
    if (!ok || e.lame_init_params(gf) < 0) {
        e.lame_close(gf);
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }

    auto s = new LameStream;
    s->lame = e;
    s->flags = gf;
    s->channels = channels;
    s->inRate = rate;
    const uint32_t frames = static_cast<uint32_t>(e.lame_get_framesize(gf));
    const uint32_t outRate = static_cast<uint32_t>(e.lame_get_out_samplerate(gf));
    // Worst case of one chunk: 1.25 bytes a sample plus the reservoir, counted at the larger of
    // the two rates so that resampling up still fits.
    const uint64_t reach = uint64_t{frames} * std::max(rate, outRate) / std::max(1u, std::min(rate, outRate));
    s->bufferSize = static_cast<uint32_t>(reach * 5 / 4 + 7200 + 2880);
    *samples = frames * channels;
    *bufferSize = s->bufferSize;
    state_->streams.insert(s);
    *stream = reinterpret_cast<HBE_STREAM>(s);
    return BE_ERR_SUCCESSFUL;
}

namespace {
LameStream* findStream(const std::set<LameStream*>& streams, HBE_STREAM handle) {
    // Compares pointer values only, so a closed or unknown handle is rejected without being
    // dereferenced.
    auto it = streams.find(reinterpret_cast<LameStream*>(handle));
    return it == streams.end() ? nullptr : *it;
}
} // namespace

BE_ERR BladeEncoderLibrary::beEncodeChunk(HBE_STREAM stream, uint32_t samples, const int16_t* pcm,
                                          uint8_t* output, uint32_t* outputBytes) {
    LameStream* s;
    {
        std::lock_guard guard(state_->lock);
        s = findStream(state_->streams, stream);
    }
    if (!s) return BE_ERR_INVALID_HANDLE;
    if (!output || !outputBytes || (samples > 0 && !pcm) || s->flushed)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    // Values that do not fill a whole frame are ignored: 5 stereo values give 2 frames.
    const int frames = static_cast<int>(samples / s->channels);
    // The library reads but never writes the samples; its prototype just lacks the const.
    auto* data = const_cast<short*>(reinterpret_cast<const short*>(pcm));
    const int size = static_cast<int>(s->bufferSize);
    // No frames means no output. Mono passes the same buffer as both the left and the right
    // channel.
    const int n = frames == 0 ? 0
                  : s->channels == 2
                      ? s->lame.lame_encode_buffer_interleaved(s->flags, data, frames, output, size)
                      : s->lame.lame_encode_buffer(s->flags, data, data, frames, output, size);
    if (n < 0) {
        *outputBytes = 0;
        // -1 maps to BUFFER_TOO_SMALL, and any other negative result to INVALID_FORMAT_PARAMETERS.
        return n == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    *outputBytes = static_cast<uint32_t>(n);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR BladeEncoderLibrary::beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputBytes) {
    LameStream* s;
    {
        std::lock_guard guard(state_->lock);
        s = findStream(state_->streams, stream);
    }
    if (!s) return BE_ERR_INVALID_HANDLE;
    if (!output || !outputBytes) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    *outputBytes = 0;
    // A second flush returns success with no bytes.
    if (s->flushed) return BE_ERR_SUCCESSFUL;
    const int n = s->lame.lame_encode_flush(s->flags, output, static_cast<int>(s->bufferSize));
    // Set even when the flush fails, so later encode calls refuse the stream.
    s->flushed = true;
    if (n < 0) return BE_ERR_BUFFER_TOO_SMALL;
    *outputBytes = static_cast<uint32_t>(n);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR BladeEncoderLibrary::beCloseStream(HBE_STREAM stream) {
    LameStream* s;
    {
        std::lock_guard guard(state_->lock);
        s = findStream(state_->streams, stream);
        // Removed from the set under the lock, so no later lookup can find it before it is
        // deleted.
        if (s) state_->streams.erase(s);
    }
    if (!s) return BE_ERR_INVALID_HANDLE;
    s->lame.lame_close(s->flags);
    delete s;
    return BE_ERR_SUCCESSFUL;
}

std::string BladeEncoderLibrary::beVersion() const {
    std::lock_guard guard(state_->lock);
    const Entries* e = state_->binding.Loaded();
    // An empty string when no library is loaded.
    return e ? e->get_lame_version() : std::string();
}

BE_ERR BladeEncoderLibrary::beStreamInfo(HBE_STREAM stream, BE_STREAM_INFO* info) {
    LameStream* s;
    {
        std::lock_guard guard(state_->lock);
        s = findStream(state_->streams, stream);
    }
    if (!s) return BE_ERR_INVALID_HANDLE;
    if (!info) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const int outRate = s->lame.lame_get_out_samplerate(s->flags);
    info->dwInSampleRate = s->inRate;
    info->dwOutSampleRate = static_cast<uint32_t>(outRate);
    info->dwChannels = s->channels;
    info->dwBitrate = static_cast<uint32_t>(s->lame.lame_get_brate(s->flags));
    // The reported MPEG version follows the output rate, not the input rate.
    info->dwMpegVersion = mpegVersionOfRate(outRate);
    info->dwFrameSamples = static_cast<uint32_t>(s->lame.lame_get_framesize(s->flags));
    info->bVBR = s->lame.lame_get_VBR(s->flags) != vbr_off ? BE_TRUE : 0;
    return BE_ERR_SUCCESSFUL;
}

BE_ERR BladeEncoderLibrary::beInfoTagFrame(HBE_STREAM stream, uint8_t* buffer, uint32_t* bytes) {
    LameStream* s;
    {
        std::lock_guard guard(state_->lock);
        s = findStream(state_->streams, stream);
    }
    if (!s) return BE_ERR_INVALID_HANDLE;
    // A null buffer is accepted only together with *bytes of 0, which asks for the size.
    if (!bytes || (!buffer && *bytes > 0)) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    // Without the optional entry, or before the flush, the result is 0 bytes and success.
    if (!s->lame.lame_get_lametag_frame || !s->flushed) {
        *bytes = 0;
        return BE_ERR_SUCCESSFUL;
    }
    const size_t needed = s->lame.lame_get_lametag_frame(s->flags, buffer, *bytes);
    // When the buffer is too small, *bytes receives the needed size, so the caller can retry with
    // a larger buffer.
    if (needed > *bytes) {
        *bytes = static_cast<uint32_t>(needed);
        return BE_ERR_BUFFER_TOO_SMALL;
    }
    *bytes = static_cast<uint32_t>(needed);
    return BE_ERR_SUCCESSFUL;
}

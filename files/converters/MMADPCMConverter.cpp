/*
 * A DSP component that decodes MS ADPCM and IMA-style ADPCM into 8- or 16-bit PCM as buffers are
 * pulled. Input format changes, SetEnabled and SetBitLength all rerun updateFormats, which picks
 * the decoder and the format published downstream. Opened sizes the source and decoded buffers.
 * BufferLoad then hands out decoded bytes and, once they run out, pulls raw bytes from Input()
 * after any carried tail and decodes them. Started and Reset clear the decoder state, so it never
 * spans two streams.
 */
#include "files/converters/MMADPCMConverter.h"

#include <algorithm>
#include <cstring>

#include "stream/MMErrors.h"
#include "stream/PcmRoutines.h"

namespace {
constexpr const char* UnableToConvert = "Unable to convert to destination format";
constexpr uint32_t SourceBufferBytes = 4096;
} // namespace

TMMADPCMConverter::TMMADPCMConverter() = default;

void TMMADPCMConverter::SetEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    updateFormats();
}

void TMMADPCMConverter::SetBitLength(TMMBits value) {
    if (value == bitLength_) return;
    bitLength_ = value;
    updateFormats();
}

void TMMADPCMConverter::InputFormatChanged(const WAVEFORMATEX* format) {
    input_ = CopyWaveFormat(format);
    updateFormats();
}

void TMMADPCMConverter::updateFormats() {
    kind_ = Kind::None;
    output_.reset();
    // Any input other than PCM needs conversion. canConvert_ stays false when no decoder applies,
    // and Opened then throws if the component is enabled.
    needsConversion_ = input_ && input_->wFormatTag != WAVE_FORMAT_PCM;
    canConvert_ = false;
    if (needsConversion_) {
        if (input_->wFormatTag == WAVE_FORMAT_ADPCM) {
            // MS ADPCM is taken only with standard coefficients and at most four channels.
            if (ParseMsAdpcmFormat(*input_, ms_) && ms_.standardCoefficients && ms_.channels <= 4)
                kind_ = Kind::MsAdpcm;
        } else if ((input_->wFormatTag != 0x0003 || input_->wBitsPerSample == 4) && // else IEEE float
                   ImaStyleFamilyOf(input_->wFormatTag, family_) &&
                   (input_->nChannels == 1 || input_->nChannels == 2) && input_->nSamplesPerSec > 0) {
            kind_ = Kind::ImaStyle;
        }
        canConvert_ = kind_ != Kind::None;
    }
    if (canConvert_) {
        channels_ = input_->nChannels;
        const WAVEFORMATEX f =
            PcmBuildFormat(bitLength_ == b8Bit ? 8 : 16, channels_, input_->nSamplesPerSec);
        output_ = CopyWaveFormat(&f);
    }
    // When disabled or unable to convert, the input format passes through unchanged.
    SetPWaveFormat(enabled_ && canConvert_ ? output_.get() : input_.get());
}

void TMMADPCMConverter::Opened() {
    if (opened_) return;
    if (enabled_ && needsConversion_) {
        if (!canConvert_) throw EMMADPCMError(UnableToConvert);
        const int outFrameBytes = 2 * channels_; // decoded at 16 bits, narrowed in place when asked
        try {
            if (kind_ == Kind::MsAdpcm) {
                const uint32_t block = ms_.blockAlign;
                // Holds whole blocks only. A 1024-byte block fits four times in 4096 bytes, and a
                // block larger than 4096 still gets room for one.
                pullBytes_ = std::max<uint32_t>(1, SourceBufferBytes / block) * block;
                source_.assign(pullBytes_, 0);
                decoded_.assign(static_cast<size_t>(pullBytes_ / block) * ms_.samplesPerBlock * outFrameBytes,
                                0);
            } else {
                pullBytes_ = SourceBufferBytes;
                source_.assign(pullBytes_, 0);
                // Four output bytes per source byte: a mono byte decodes to two 16-bit samples,
                // and a stereo byte to one 4-byte frame.
                decoded_.assign(static_cast<size_t>(pullBytes_) * 4, 0);
            }
        } catch (const std::bad_alloc&) {
            throw EMMADPCMError(UnableToConvert);
        }
    }
    TMMDSPComponent::Opened();
}

void TMMADPCMConverter::Closed() {
    // Stopped first, so unread decoded bytes are dropped before the buffers are freed.
    Stopped();
    source_.clear();
    source_.shrink_to_fit();
    decoded_.clear();
    decoded_.shrink_to_fit();
    clearStream();
    TMMDSPComponent::Closed();
}

void TMMADPCMConverter::clearStream() {
    carried_ = decodedBytes_ = readPosition_ = 0;
    endOfInput_ = failed_ = false;
    state_ = {};
}

void TMMADPCMConverter::Started() {
    TMMDSPComponent::Started();
    clearStream();
}

void TMMADPCMConverter::Stopped() {
    // Marks all decoded but unread bytes as read, so they are never handed out.
    readPosition_ = decodedBytes_;
    TMMDSPComponent::Stopped();
}

void TMMADPCMConverter::Reset() {
    // The stream continues elsewhere: nothing held or carried belongs to it any more.
    clearStream();
    TMMDSPComponent::Reset();
}

bool TMMADPCMConverter::decode(uint32_t bytes, bool atEnd) {
    decodedBytes_ = readPosition_ = 0;
    uint32_t used = 0;
    if (kind_ == Kind::ImaStyle) {
        // A stereo frame is one byte, a mono byte two samples: any byte count decodes.
        decodedBytes_ = ImaStyleDecode(family_, channels_, source_.data(), bytes, state_, decoded_.data());
        used = bytes;
    } else {
        const uint32_t block = ms_.blockAlign;
        const uint32_t frameBytes = 2u * ms_.channels;
        // Whole blocks are decoded; a partial block is decoded only at end of input and is
        // otherwise carried. For example, with 256-byte blocks and 600 bytes, two blocks decode
        // and 88 bytes carry.
        while (used < bytes && (bytes - used >= block || atEnd)) {
            const int frames =
                MsAdpcmDecodeBlock(ms_, source_.data() + used, bytes - used, decoded_.data() + decodedBytes_);
            // A negative frame count rejects the whole call, and any output already decoded in it
            // is dropped.
            if (frames < 0) {
                decodedBytes_ = 0;
                return false;
            }
            decodedBytes_ += static_cast<uint32_t>(frames) * frameBytes;
            // At end of input a short final block counts all of its remaining bytes as used.
            used += std::min(block, bytes - used);
        }
    }
    carried_ = bytes - used;
    // The unused tail moves to the front of source_, where the next pull appends after it.
    if (carried_ > 0) std::memmove(source_.data(), source_.data() + used, carried_);
    // The 16-bit output is narrowed in place, and decodedBytes_ becomes the byte count
    // PcmConvertBits returns.
    if (bitLength_ == b8Bit)
        decodedBytes_ = static_cast<uint32_t>(
            PcmConvertBits(16, decoded_.data(), 8, static_cast<int32_t>(decodedBytes_), decoded_.data()));
    return true;
}

int TMMADPCMConverter::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    // Inactive or without a header, the base component handles the call.
    if (!active() || !lpWaveHdr) return TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    if (OnBufferLoad) OnBufferLoad(this, lpWaveHdr, MoreBuffers);

    const uint32_t want = lpWaveHdr->dwBufferLength;
    uint32_t filled = 0;
    for (;;) {
        // Already decoded bytes are served first. The loop refills until the header is full, input
        // has ended, or decoding failed.
        const uint32_t n = std::min(decodedBytes_ - readPosition_, want - filled);
        std::memcpy(lpWaveHdr->lpData + filled, decoded_.data() + readPosition_, n);
        readPosition_ += n;
        filled += n;
        if (filled == want || endOfInput_ || failed_) break;

        // The copy keeps the header's other fields for upstream, but points at source_ just after
        // the carried bytes.
        TMMAudioBuffer inner = *lpWaveHdr;
        inner.lpData = source_.data() + carried_;
        inner.dwBufferLength = pullBytes_ - carried_;
        inner.dwBytesRecorded = 0;
        bool upstreamMore = false;
        if (TMMDSPComponent* in = Input()) in->BufferLoad(&inner, upstreamMore);
        lpWaveHdr->LoopsLeft = inner.LoopsLeft;
        lpWaveHdr->LoopWrapped = inner.LoopWrapped;
        const uint32_t got = std::min(inner.dwBytesRecorded, pullBytes_ - carried_);
        // End is assumed when upstream reports no more buffers or delivers nothing.
        if (!upstreamMore || got == 0) endOfInput_ = true;
        const uint32_t total = carried_ + got;
        const bool wholeBlock =
            kind_ == Kind::ImaStyle ? total > 0 : total >= static_cast<uint32_t>(ms_.blockAlign);
        if (!decode(total, endOfInput_)) {
            failed_ = true;
            break;
        }
        // A whole block decoding to nothing before the end would make the loop spin without
        // progress, so it is treated as a failure.
        if (decodedBytes_ == 0 && wholeBlock && !endOfInput_) failed_ = true;
    }
    lpWaveHdr->dwBytesRecorded = filled;
    // More buffers follow while input can still arrive or decoded bytes remain unread.
    MoreBuffers = (!endOfInput_ && !failed_) || readPosition_ < decodedBytes_;
    return 0;
}

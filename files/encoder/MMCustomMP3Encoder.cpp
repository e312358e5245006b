#include "files/encoder/MMCustomMP3Encoder.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "files/encoder/EncoderOutput.h"

namespace {
BladeEncoderLibrary& library() {
    return BladeEncoderLibrary::Instance();
}
// Room for any Info/VBR frame (the largest MPEG layer 3 frame is 1441 bytes).
constexpr uint32_t InfoFrameBytes = 2880;
} // namespace

WaveFormatPtr MpegLayer3Format(uint16_t channels, uint32_t rate, uint32_t avgBytesPerSec, uint32_t flags,
                               uint16_t blockSize, uint16_t codecDelay) {
    WaveFormatPtr format = AllocWaveFormat(MpegLayer3FormatBytes);
    format->wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    format->nChannels = channels;
    format->nSamplesPerSec = rate;
    format->nAvgBytesPerSec = avgBytesPerSec;
    format->nBlockAlign = 1;
    format->wBitsPerSample = 0;
    format->cbSize = MpegLayer3FormatBytes - sizeof(WAVEFORMATEX);
    uint8_t* extra = reinterpret_cast<uint8_t*>(format.get()) + sizeof(WAVEFORMATEX);
    auto put16 = [&](int at, uint16_t v) {
        extra[at] = static_cast<uint8_t>(v);
        extra[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(0, 1); // wID: MPEG layer 3
    put16(2, static_cast<uint16_t>(flags));
    put16(4, static_cast<uint16_t>(flags >> 16));
    put16(6, blockSize);
    put16(8, 1); // frames per block
    put16(10, codecDelay);
    return format;
}

TMMCustomMP3Encoder::~TMMCustomMP3Encoder() {
    // The final class has closed already (CloseBeforeDestruction); nothing virtual is left here.
}

void TMMCustomMP3Encoder::CloseBeforeDestruction() noexcept {
    try {
        closeEncoder();
    } catch (...) {
        // A destructor cannot report the last flush failing; the file is completed regardless.
    }
}

void TMMCustomMP3Encoder::SetFileName(const std::string& value) {
    if (value == fileName_) return;
    if (encOpened_) throw EMMEncoderError(MMText::PropertyWhileOpen);
    fileName_ = value;
}

void TMMCustomMP3Encoder::SetFileType(TMMFileType value) {
    if (value == fileType_) return;
    if (encOpened_) throw EMMEncoderError(MMText::PropertyWhileOpen);
    fileType_ = value;
}

void TMMCustomMP3Encoder::Opened() {
    TMMDSPComponent::Opened();
    if (encOpened_ || !PWaveFormat() || !Input()) return;
    if (NeedsFileName() && fileName_.empty()) return;

    if (!library().Load()) LoadFailed();
    const WAVEFORMATEX& f = *PWaveFormat();
    // The library takes interleaved 16-bit samples of one or two channels.
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16 || f.nChannels < 1 || f.nChannels > 2 ||
        f.nBlockAlign != 2 * f.nChannels || !AcceptsRate(f.nSamplesPerSec))
        Fail(MMEncoderText::UnsupportedInputFormat);

    BE_CONFIG config = BuildConfig(f);
    HBE_STREAM stream = 0;
    uint32_t samples = 0, outSize = 0;
    if (library().beInitStream(&config, &samples, &outSize, &stream) != BE_ERR_SUCCESSFUL || samples == 0 ||
        outSize == 0) {
        if (stream) library().beCloseStream(stream);
        Fail(MMEncoderText::UnableToInitializeStream);
    }
    // The stream is opened before the file so that a wrapped file's header describes what the
    // encoder really produces (its output rate and bit rate after the library's adjustments).
    BE_STREAM_INFO info{};
    library().beStreamInfo(stream, &info);
    std::unique_ptr<EncoderOutput> output;
    if (!fileName_.empty()) {
        if (fileType_ == TMMFileType::ftWAV) {
            WaveFormatPtr wrapped = WrappedFormat(f, info);
            output = EncoderOutput::CreateWave(fileName_, wrapped.get());
        } else {
            output = EncoderOutput::CreateRaw(fileName_);
        }
        if (!output) {
            library().beCloseStream(stream);
            Fail(MMEncoderText::UnableToCreateFile);
        }
    }

    stream_ = stream;
    inSamples_ = samples;
    outBufferSize_ = outSize;
    // Whole frames per chunk, so a chunk never splits a frame between two encoder calls.
    blockAlign_ = f.nBlockAlign;
    inChunkBytes_ = std::max<uint32_t>(blockAlign_, inSamples_ * 2 / blockAlign_ * blockAlign_);
    staging_.assign(inChunkBytes_, 0);
    outBuffer_.assign(outBufferSize_, 0);
    staged_ = 0;
    output_ = std::move(output);
    inRate_ = info.dwInSampleRate;
    outRate_ = info.dwOutSampleRate;
    framesEncoded_ = bytesEncoded_ = 0;
    writeFailed_ = finishFailed_ = flushed_ = false;
    encStarted_ = false;
    encOpened_ = true;
}

void TMMCustomMP3Encoder::Started() {
    TMMDSPComponent::Started();
    // Once after opening: a stream that has been flushed takes no more samples.
    if (!encOpened_ || encStarted_ || flushed_) return;
    encStarted_ = true;
    staged_ = 0;
}

void TMMCustomMP3Encoder::BufferReady(PWaveHdr lpWaveHdr) {
    const bool encoding = encStarted_ && Input() && !(NeedsFileName() && fileName_.empty());
    if (encoding && lpWaveHdr && lpWaveHdr->dwBytesRecorded > 0)
        encode(lpWaveHdr->lpData, lpWaveHdr->dwBytesRecorded);
    if (PassesPcmDownstream()) TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TMMCustomMP3Encoder::encode(const uint8_t* pcm, uint32_t bytes) {
    auto encodeChunk = [this](const uint8_t* data, uint32_t n) {
        uint32_t out = 0;
        // Samples of all channels together; the library reads the bytes as 16-bit little-endian.
        if (library().beEncodeChunk(stream_, n / 2, reinterpret_cast<const int16_t*>(data), outBuffer_.data(),
                                    &out) != BE_ERR_SUCCESSFUL)
            Fail(MMEncoderText::UnableToEncodeData);
        framesEncoded_ += n / blockAlign_;
        return writeResult(out);
    };
    if (staged_ > 0) {
        const uint32_t take = std::min(bytes, inChunkBytes_ - staged_);
        std::memcpy(staging_.data() + staged_, pcm, take);
        staged_ += take;
        pcm += take;
        bytes -= take;
        if (staged_ < inChunkBytes_) return;
        staged_ = 0;
        if (!encodeChunk(staging_.data(), inChunkBytes_)) return;
    }
    for (; bytes >= inChunkBytes_; pcm += inChunkBytes_, bytes -= inChunkBytes_)
        if (!encodeChunk(pcm, inChunkBytes_)) return;
    if (bytes > 0) {
        std::memcpy(staging_.data(), pcm, bytes);
        staged_ = bytes;
    }
}

bool TMMCustomMP3Encoder::writeResult(uint32_t bytes) {
    if (writeFailed_ || !encOpened_) return false;
    if (bytes == 0) return true;
    bytesEncoded_ += bytes;
    if (output_) {
        const int64_t free = EncoderFreeSpace(fileName_);
        if ((free >= 0 && free < int64_t{bytes} + EncoderSpareBytes) ||
            !output_->Write(outBuffer_.data(), bytes)) {
            writeFailed_ = true;
            closeEncoder();
            return false;
        }
    }
    if (!PassesPcmDownstream()) {
        encodedHdr_ = TMMAudioBuffer{};
        encodedHdr_.lpData = outBuffer_.data();
        encodedHdr_.dwBufferLength = outBufferSize_;
        encodedHdr_.dwBytesRecorded = bytes;
        TMMDSPComponent::BufferReady(&encodedHdr_);
    }
    return true;
}

void TMMCustomMP3Encoder::Stopped() {
    TMMDSPComponent::Stopped();
    if (!encOpened_ || !encStarted_) return;
    encStarted_ = false;
    flushStream();
}

void TMMCustomMP3Encoder::flushStream() {
    if (flushed_ || writeFailed_) return;
    if (staged_ > 0) {
        const uint32_t n = staged_;
        staged_ = 0;
        uint32_t out = 0;
        if (library().beEncodeChunk(stream_, n / 2, reinterpret_cast<const int16_t*>(staging_.data()),
                                    outBuffer_.data(), &out) != BE_ERR_SUCCESSFUL)
            Fail(MMEncoderText::UnableToEncodeData);
        framesEncoded_ += n / blockAlign_;
        if (!writeResult(out)) return;
    }
    flushed_ = true;
    uint32_t out = 0;
    if (library().beDeinitStream(stream_, outBuffer_.data(), &out) != BE_ERR_SUCCESSFUL)
        Fail(MMEncoderText::UnableToDeinitializeStream);
    writeResult(out);
}

void TMMCustomMP3Encoder::finishInfoTag() {
    if (!FinishesInfoTag() || !output_ || !flushed_ || writeFailed_ || !library().HasInfoTag()) return;
    std::vector<uint8_t> frame(InfoFrameBytes);
    uint32_t bytes = InfoFrameBytes;
    BE_ERR result = library().beInfoTagFrame(stream_, frame.data(), &bytes);
    if (result == BE_ERR_BUFFER_TOO_SMALL) {
        frame.resize(bytes);
        result = library().beInfoTagFrame(stream_, frame.data(), &bytes);
    }
    // The frame replaces the placeholder the encoder put first into the stream, which has the same
    // size; a stream too short to hold it is left as it is.
    if (result == BE_ERR_SUCCESSFUL && bytes > 0) output_->OverwriteStart(frame.data(), bytes);
}

void TMMCustomMP3Encoder::closeEncoder() {
    if (!encOpened_ || closing_) return;
    closing_ = true;
    std::exception_ptr failure;
    try {
        if (encStarted_) {
            encStarted_ = false;
            flushStream();
        }
        // While the encoder still knows the stream: the finished Info/VBR frame.
        finishInfoTag();
    } catch (...) {
        failure = std::current_exception();
    }
    if (output_) {
        // The fact chunk counts frames at the rate the header states (the output rate).
        output_->SetSampleFrames(inRate_ > 0 && outRate_ > 0 && inRate_ != outRate_
                                     ? MulDivTrunc(framesEncoded_, outRate_, inRate_)
                                     : framesEncoded_);
        if (!output_->Finish()) finishFailed_ = true;
        output_.reset();
    }
    releaseStream();
    staging_.clear();
    staging_.shrink_to_fit();
    outBuffer_.clear();
    outBuffer_.shrink_to_fit();
    staged_ = 0;
    encOpened_ = false;
    closing_ = false;
    if (failure) std::rethrow_exception(failure);
}

void TMMCustomMP3Encoder::releaseStream() {
    if (stream_) library().beCloseStream(stream_);
    stream_ = 0;
}

void TMMCustomMP3Encoder::Closed() {
    try {
        closeEncoder();
    } catch (...) {
        TMMDSPComponent::Closed();
        throw;
    }
    TMMDSPComponent::Closed();
}

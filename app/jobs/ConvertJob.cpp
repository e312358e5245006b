/*
 * Converts an audio file into a 16-bit PCM WAVE file. openSource picks a reader behind the
 * PcmSource interface: WavePcmSource for plain WAVE files, which decodes through a conversion
 * chain when the stored format is not already the target, or AudioFileSource, which wraps
 * AudioFilePcmReader for MPEG, CD audio and any run with shaping options. ConvertFile pulls pieces
 * with Next until it returns 0 and writes them under a hidden work name. It then closes the file,
 * carries the tags across and renames the file into place. Component errors come back as
 * EConvertError prefixed with the input or output path.
 */
#include "app/jobs/ConvertJob.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/jobs/OutputNames.h"
#include "files/audiofile/MMAudioFile.h"
#include "files/cd/MMCDAFile.h"
#include "files/codecs/CodecFormats.h"
#include "files/converters/ConversionChain.h"
#include "files/mpeg/MMMPEGFile.h"
#include "files/riff/FormatNames.h"
#include "files/tags/SongTags.h"
#include "files/wave/MMWave.h"

namespace {

// Decoded 16-bit PCM from a file, piece by piece, with how far the reading has come.
class PcmSource {
public:
    virtual ~PcmSource() = default;
    virtual const WAVEFORMATEX& Format() const = 0;
    // The next piece of PCM; 0 bytes at the end.
    virtual int32_t Next(const uint8_t*& data) = 0;
    // Done and Total are in the source's own bytes, so their ratio is the part read.
    virtual uint64_t Done() const = 0;
    virtual uint64_t Total() const = 0;
};

// A WAVE file of any encoding the codec service decodes.
class WavePcmSource : public PcmSource {
public:
    explicit WavePcmSource(const std::string& path) {
        wave_.SetFileName(path);
        wave_.SetTimeFormat(tfByte);
        const WAVEFORMATEX* f = wave_.GetPWaveFormat();
        // The target keeps the source's channels and rate and sets 16 bits.
        target_ = PcmBuildFormat(16, f->nChannels, f->nSamplesPerSec);
        PcmShape shape;
        // Zero channels or more than 8 are refused before any chain is built.
        if (f->nChannels == 0 || f->nChannels > 8 || !ParsePcmFormat(target_, shape))
            throw EConvertError("unsupported format: " + FormatDescription(f));
        // When the formats match, no chain is made and Next passes the file's bytes through
        // unchanged.
        if (FormatsDiffer(f, &target_)) {
            chain_ = CreateConversion(f, &target_, cqLow, ReadBytes);
            if (!chain_) throw EConvertError("cannot decode " + FormatTagName(f) + " data");
        }
        wave_.OpenFile();
        piece_.resize(ReadBytes);
    }

    const WAVEFORMATEX& Format() const override { return target_; }
    uint64_t Done() const override { return done_; }
    uint64_t Total() const override { return static_cast<uint64_t>(wave_.FileInfo()->DataSize); }

    int32_t Next(const uint8_t*& data) override {
        if (!chain_) {
            // A negative read counts as 0, which ends the data.
            const int32_t n = wave_.ReadData(piece_.data(), ReadBytes);
            done_ += static_cast<uint64_t>(std::max(0, n));
            data = piece_.data();
            return std::max(0, n);
        }
        while (!drained_) {
            // Feeds the chain no more than it has room for, capped at 64 KiB. A piece that yields
            // no output loops for more input.
            const uint32_t room = std::min<uint32_t>(ConversionInputRoom(*chain_), ReadBytes);
            const int32_t n = wave_.ReadData(ConversionInput(*chain_), static_cast<int32_t>(room));
            int32_t produced;
            if (n > 0) {
                done_ += static_cast<uint64_t>(n);
                produced = ConvertChunk(*chain_, static_cast<uint32_t>(n));
            } else {
                // At the end of input the chain is drained once; every later call returns 0.
                produced = DrainConversion(*chain_, 0);
                drained_ = true;
            }
            // A negative count from the chain means the data could not be decoded.
            if (produced < 0) throw EConvertError("the data cannot be decoded");
            if (produced > 0) {
                data = ConversionOutput(*chain_);
                return produced;
            }
        }
        return 0;
    }

private:
    static constexpr int32_t ReadBytes = 65536;
    TMMWave wave_;
    WAVEFORMATEX target_{};
    PConversionChain chain_;
    std::vector<uint8_t> piece_;
    uint64_t done_ = 0;
    bool drained_ = false;
};

// Decoded 16-bit PCM of any file the audio file component plays, shaped by the options, piece by
// piece. Raises the components' errors (EMMError) with their texts.
class AudioFilePcmReader {
public:
    AudioFilePcmReader(const std::string& path, const ConvertOptions& options) {
        audio_.SetFileName(path);
        if (audio_.IsEmpty()) throw EMMAudioError("no such file");
        const WAVEFORMATEX* f = audio_.PWaveFormat();
        // Only PCM (tag 1) at 8 or 16 bits is accepted.
        if (!f || f->wFormatTag != 1 || (f->wBitsPerSample != 8 && f->wBitsPerSample != 16))
            throw EMMAudioError("the data cannot be decoded");
        eightBit_ = f->wBitsPerSample == 8;
        format_ = PcmBuildFormat(16, f->nChannels, f->nSamplesPerSec);
        // When both are given, the end must lie after the start; an end alone only sets the play
        // end.
        if (options.end) {
            if (options.start && *options.end <= *options.start)
                throw EMMAudioError("--end must lie after --start");
            audio_.SetPlayEnd(*options.end);
        }
        audio_.SetFades(options.fadeIn, options.fadeOut, 0);
        audio_.SetVolume(options.volume);
        audio_.SetPanning(options.pan);
        if (options.start) audio_.SetPosition(*options.start);
        audio_.OpenChain(ReadBytes);
        audio_.StartChain();
        // The bytes between the start position and the play end, in the source's format; a
        // negative span counts as 0.
        total_ = static_cast<uint64_t>(std::max<int64_t>(
            0, SamplesToBytes64(f, MsToSamples64(f, audio_.PlayEnd() - audio_.GetPosition()))));
        piece_.resize(ReadBytes);
        // Twice the read size, because each 8-bit sample becomes 2 bytes.
        wide_.resize(ReadBytes * 2);
    }
    ~AudioFilePcmReader() { audio_.CloseChain(); }
    AudioFilePcmReader(const AudioFilePcmReader&) = delete;
    AudioFilePcmReader& operator=(const AudioFilePcmReader&) = delete;

    const WAVEFORMATEX& Format() const { return format_; }
    uint64_t Done() const { return done_; }
    uint64_t Total() const { return total_; }

    // The next piece; 0 bytes at the end. The component's closing silent tail is not audio.
    int32_t Next(const uint8_t*& data) {
        while (!ended_) {
            bool more = false;
            const int64_t before = audio_.BytesDelivered();
            const int32_t n = audio_.ReadBuffer(piece_.data(), ReadBytes, more);
            // A last piece that still advanced the delivery is returned, and the next call returns
            // 0.
            if (!more || n <= 0) ended_ = true;
            // A read that does not advance BytesDelivered is taken as the closing silent tail and
            // ends the data.
            if (n <= 0 || audio_.BytesDelivered() == before) break;
            // Counts source bytes before widening, so Done stays in the same unit as Total.
            done_ += static_cast<uint64_t>(n);
            if (!eightBit_) {
                data = piece_.data();
                return n;
            }
            for (int32_t k = 0; k < n; ++k) {
                // Unsigned 8-bit to signed 16-bit: 200 gives 18432, 128 gives 0, 0 gives -32768.
                // memcpy stores the value in host byte order.
                const auto v = static_cast<int16_t>((piece_[static_cast<size_t>(k)] - 128) * 256);
                std::memcpy(&wide_[static_cast<size_t>(k) * 2], &v, 2);
            }
            data = wide_.data();
            return n * 2;
        }
        return 0;
    }

private:
    static constexpr int32_t ReadBytes = 65536;
    TMMAudioFile audio_;
    WAVEFORMATEX format_{};
    bool eightBit_ = false, ended_ = false;
    std::vector<uint8_t> piece_, wide_;
    uint64_t done_ = 0, total_ = 0;
};

// Whatever the audio file component plays (MPEG, and anything shaped by its options).
class AudioFileSource : public PcmSource {
public:
    AudioFileSource(const std::string& path, const ConvertOptions& options) : reader_(path, options) {}
    const WAVEFORMATEX& Format() const override { return reader_.Format(); }
    int32_t Next(const uint8_t*& data) override { return reader_.Next(data); }
    uint64_t Done() const override { return reader_.Done(); }
    uint64_t Total() const override { return reader_.Total(); }

private:
    AudioFilePcmReader reader_;
};

// One reader per kind of file; the first that knows the file answers.
std::unique_ptr<PcmSource> openSource(const std::string& path, const ConvertOptions& options) {
    // A refusal of an MPEG file comes first, before any reader is opened.
    if (const std::string refusal = MpegRefusal(path); !refusal.empty()) throw EMMMpegError(refusal);
    // Any shaping option forces the audio-file reader, whatever the file's kind.
    if (options.any() || IsMpegFile(path) || TMMCDAFile::ClassIsFileOfType(path))
        return std::make_unique<AudioFileSource>(path, options);
    return std::make_unique<WavePcmSource>(path);
}

} // namespace

// Every failure names the file it concerns.
ConvertResult ConvertFile(const std::string& in, const std::string& out, const ConvertOptions& options) {
    // Checked before anything is opened, so the input is never written over.
    if (IsSameFile(in, out)) throw EConvertError(out + ": the output would replace the input");
    std::unique_ptr<PcmSource> source;
    try {
        source = openSource(in, options);
    } catch (const EMMError& e) {
        // Errors from opening name the input.
        throw EConvertError(in + ": " + e.what());
    }
    TMMWave target;
    target.SetFileMustExist(false);
    // Finished under a hidden name, tagged there and only then put in place.
    const std::string work = WorkFileName(out).string();
    try {
        target.CreateFile(work, &source->Format());
    } catch (const EMMError& e) {
        throw EConvertError(out + ": " + e.what());
    }
    try {
        const uint8_t* data = nullptr;
        for (;;) {
            int32_t n;
            try {
                n = source->Next(data);
            } catch (const EMMError& e) {
                throw EConvertError(in + ": " + e.what());
            }
            if (n <= 0) break;
            // A short write fails the conversion.
            if (target.WriteData(data, n) != n) throw EConvertError(out + ": cannot write the file");
            if (options.Progress && !options.Progress(source->Done(), source->Total()))
                throw EConvertError("Cancelled");
        }
    } catch (...) {
        // Runs for every exception, cancellation included, before it is rethrown.
        target.Abandon(); // no partial output
        throw;
    }
    target.CloseFile();
    // A failed close is reported even though every write succeeded.
    if (!target.LastCloseSucceeded()) throw EConvertError(out + ": cannot write the file");
    ConvertResult result;
    std::error_code error;
    try {
        // Tags go into the work file, before it takes the output's name.
        result.TagsNotCarried = CarryTags(in, work, TagTarget::Riff);
    } catch (const ETagError& e) {
        // A tag error removes the work file.
        std::filesystem::remove(work, error);
        throw EConvertError(out + ": " + e.what());
    }
    // The rename puts the output in place; on failure the work file is removed.
    std::filesystem::rename(work, out, error);
    if (error) {
        std::filesystem::remove(work, error);
        throw EConvertError(out + ": cannot write the file");
    }
    return result;
}

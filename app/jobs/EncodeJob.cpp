/*
 * Encodes a WAVE file to MP3 by pulling its data through a trigger, a 16-bit converter and the MP3
 * encoder, with WavFileSource as the reading end. A source of another codec is first decoded by
 * ConvertFile into a work file, and the reader is reopened on that. The encoder writes under a
 * work name. After the run, the source's tags are carried onto the work file and it is renamed
 * onto the target. Only then are the run's errors raised, so a stopped or failed run still leaves
 * what was encoded in place.
 */
#include "app/jobs/EncodeJob.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "app/jobs/ChainRun.h"
#include "app/jobs/ConvertJob.h"
#include "app/jobs/OfflinePcm16.h"
#include "app/jobs/OutputNames.h"
#include "files/encoder/MMMP3Encoder.h"
#include "files/riff/RiffWave.h"
#include "files/tags/SongTags.h"
#include "stream/MMErrors.h"
#include "stream/MMTrigger.h"

namespace fs = std::filesystem;

namespace {

// The reading end of the chain: serves the sample data of a PCM WAV file through pulls,
// optionally mixing two 16-bit channels down to one.
class WavFileSource : public TMMDSPComponent {
public:
    // Open can be called twice on one reader, first on the source and then on the decoded work
    // file; each call replaces info_ and recomputes mixDown_ and totalBytes_.
    bool Open(const std::string& name, bool mono, std::string& error) {
        if (RiffWaveOpen(name, info_) != rcOK || RiffWaveReopen(info_.get()) != rcOK) {
            error = "cannot read '" + name + "' as a WAV file";
            return false;
        }
        WAVEFORMATEX format = *info_->Format;
        // Mixing down applies only to 16-bit stereo PCM; with mono requested, any other format
        // passes through with its own channel count.
        mixDown_ = mono && format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16 &&
                   format.nChannels == 2;
        // From here the chain is told 16-bit mono at the file's rate, while the file itself still
        // holds stereo frames.
        if (mixDown_) format = PcmBuildFormat(16, 1, format.nSamplesPerSec);
        // The copied header announces no extension bytes.
        format.cbSize = 0;
        // This is the file's data size in source bytes, the total the progress callback is given;
        // with mixing down, source bytes are still what readBytes_ counts.
        totalBytes_ = info_->DataSize;
        SetPWaveFormat(&format);
        return true;
    }

    bool PublishesInput() const override { return false; }

    int BufferLoad(PWaveHdr b, bool& more) override {
        int32_t got;
        if (mixDown_) {
            // Each 4-byte stereo frame yields one 2-byte mono sample, so twice the buffer is read:
            // a 524288-byte buffer reads up to 1048576 bytes.
            scratch_.resize(b->dwBufferLength / 2 * 4);
            got = RiffWaveRead(info_.get(), scratch_.data(), static_cast<int32_t>(scratch_.size()));
            // A negative read counts as nothing, and a trailing partial frame is dropped: 10 bytes
            // read become 8, which is two mono samples.
            got = std::max(got, 0) / 4 * 4;
            const auto* in = reinterpret_cast<const int16_t*>(scratch_.data());
            auto* out = reinterpret_cast<int16_t*>(b->lpData);
            for (int32_t i = 0; i < got / 4; ++i)
                out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
            // The output holds half the bytes read.
            b->dwBytesRecorded = static_cast<uint32_t>(got / 2);
        } else {
            got = std::max(RiffWaveRead(info_.get(), b->lpData, static_cast<int32_t>(b->dwBufferLength)), 0);
            b->dwBytesRecorded = static_cast<uint32_t>(got);
        }
        // A read that ends before the data does is an error, not the end of the file.
        if (info_->ReadFailed) throw EMMWaveError("Error reading wave file");
        // This adds source bytes in both branches, matching totalBytes_.
        readBytes_.fetch_add(got);
        // The pull ends once the file's data is used up.
        more = info_->BytesLeft > 0;
        return 0;
    }

    // This is the done value the progress callback reports during the run.
    int64_t ReadBytes() const { return readBytes_.load(); }
    int64_t TotalBytes() const { return totalBytes_; }
    // Null until an Open has succeeded.
    const WAVEFORMATEX* FileFormat() const { return info_ ? info_->Format.get() : nullptr; }

private:
    PRiffWaveInfo info_;
    bool mixDown_ = false;
    std::vector<uint8_t> scratch_;
    std::atomic<int64_t> readBytes_{0};
    int64_t totalBytes_ = 0;
};

} // namespace

// The checks run before anything is written, in this order: the source is a file, the target is
// not the source, and the target is absent unless Overwrite is set.
EncodeResult EncodeFile(const EncodeOptions& options) {
    const std::string source = options.Source.string();
    const fs::path target =
        options.Destination.empty() ? EncodeOutputName(options.Source) : options.Destination;
    std::error_code error;
    if (!fs::is_regular_file(source, error)) throw EEncodeJobError("'" + source + "' is not a file");
    if (IsSameFile(options.Source, target))
        throw EEncodeJobError("the output would replace the source '" + source + "'");
    if (fs::exists(target, error) && !options.Overwrite)
        throw EEncodeJobError("'" + target.string() + "' exists (use --force to replace it)");

    WavFileSource reader;
    std::string message;
    if (!reader.Open(source, options.Mono, message)) throw EEncodeJobError(message);
    // A WAVE file of another codec (float, ADPCM, A-law, ...) is decoded to 16-bit PCM first, in a
    // work file beside the output that goes again at the end.
    struct Decoded {
        fs::path path;
        // The destructor removes the decoded work file on every way out of EncodeFile, exceptions
        // included.
        ~Decoded() {
            std::error_code ignored;
            if (!path.empty()) fs::remove(path, ignored);
        }
    } decoded;
    // Only a non-PCM tag is decoded here; wider PCM such as 24-bit goes straight to to16.
    if (const WAVEFORMATEX* f = reader.FileFormat(); f && f->wFormatTag != WAVE_FORMAT_PCM) {
        decoded.path =
            WorkFileName(target.parent_path() / ("decoded." + target.filename().string() + ".wav"));
        // The decode reports as the encoding's start, so a stop request ends it too.
        ConvertOptions decode;
        bool stopped = false;
        // The decode reports done 0 against the source's total; stopped records that the caller
        // ended it, which tells "Cancelled" apart from a codec that could not be read.
        decode.Progress = [&](uint64_t, uint64_t) {
            stopped = options.Progress && !options.Progress(0, reader.TotalBytes());
            return !stopped;
        };
        try {
            ConvertFile(source, decoded.path.string(), decode);
        } catch (const EConvertError&) {
            if (stopped) throw EEncodeJobError("Cancelled");
            throw EEncodeJobError("Unsupported Input Format");
        }
        if (!reader.Open(decoded.path.string(), options.Mono, message)) throw EEncodeJobError(message);
    }

    TMMTrigger trigger;
    TMMMP3Encoder encoder;
    // An explicit bit rate wins; otherwise it is 32 with VBR and 128 without. For example, Bitrate
    // -1 with VbrQuality 4 gives 32 with VBR quality 4.
    encoder.Bitrate = static_cast<uint32_t>(options.Bitrate > 0       ? options.Bitrate
                                            : options.VbrQuality >= 0 ? 32
                                                                      : 128);
    if (options.VbrQuality >= 0) {
        encoder.VBREnabled = true;
        encoder.VBRQuality = options.VbrQuality;
    }
    encoder.SetFileType(options.WavWrapped ? TMMFileType::ftWAV : TMMFileType::ftRAW);
    // Finished under a hidden name, tagged there and only then put in place.
    const fs::path work = WorkFileName(target);
    encoder.SetFileName(work.string());
    // The trigger rests a millisecond after each buffer; large buffers keep that rest out of the run time.
    trigger.SetBufferSize(1 << 19);
    TMMPcmTo16 to16; // the encoder takes 8 and 16-bit samples only
    trigger.SetInput(&reader);
    trigger.SetOutput(&to16);
    to16.SetOutput(&encoder);

    // A false from Progress ends the run, and run.Cancelled carries that to Stopped.
    const ChainRunResult run = RunTriggerChain(trigger, [&] {
        return !options.Progress || options.Progress(reader.ReadBytes(), reader.TotalBytes());
    });
    // An opened encoder is closed after any end of the run, stopped or failed, so the work file is
    // finalised before it is tagged or moved.
    if (encoder.EncoderOpened()) encoder.Closed();
    const int ditheredFrom = to16.DitheredFrom();
    to16.SetOutput(nullptr);
    trigger.SetOutput(nullptr);
    trigger.SetInput(nullptr);

    EncodeResult result{target, run.Cancelled, {}, ditheredFrom};
    // A work file exists only if the encoder created it.
    if (fs::exists(work, error)) {
        // Tags are carried only onto a file that finished without a chain error, write failure or
        // finishing failure.
        if (run.Error.empty() && !encoder.WriteFailed() && !encoder.FinishFailed()) {
            try {
                const TagTarget kind = options.WavWrapped ? TagTarget::Riff : TagTarget::BareMp3;
                result.TagsNotCarried = CarryTags(options.Source, work, kind);
            } catch (const ETagError& e) {
                // On a tag error the work file is removed, and the target is left as it was.
                fs::remove(work, error);
                throw EEncodeJobError(e.what());
            }
        }
        // The rename happens even after a write or chain error, so the target holds what was
        // encoded; if the rename fails, the work file is removed.
        fs::rename(work, target, error);
        if (error) {
            fs::remove(work, error);
            throw EEncodeJobError("cannot complete '" + target.string() + "'");
        }
    }

    // Errors are raised after placing the file, in this order: chain error, disk full, then
    // finishing failure.
    if (!run.Error.empty()) throw EEncodeJobError(run.Error);
    if (encoder.WriteFailed())
        throw EEncodeJobError("the disk is full: '" + target.string() +
                              "' holds what was encoded until then");
    if (encoder.FinishFailed()) throw EEncodeJobError("cannot complete '" + target.string() + "'");
    return result;
}

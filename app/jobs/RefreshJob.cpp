#include "app/jobs/RefreshJob.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "app/jobs/ChainRun.h"
#include "app/jobs/EnhancerHost.h"
#include "app/jobs/OfflinePcm16.h"
#include "app/jobs/OfflineStreamEnds.h"
#include "app/jobs/OutputNames.h"
#include "app/model/AutoCorrection.h"
#include "dsp/accurate/MMAccurateEqualizer.h"
#include "dsp/displays/MMPeakDetect.h"
#include "dsp/equalizer/MMEqualizer.h"
#include "dsp/plugin/MMDSPPlugin.h"
#include "files/audiofile/MMAudioFile.h"
#include "files/encoder/MMMP3Encoder.h"
#include "files/mpeg/MMMPEGFile.h"
#include "files/tags/SongTags.h"
#include "files/wave/MMWaveFile.h"
#include "stream/BufferQueueStage.h"
#include "stream/MMTrigger.h"
#include "stream/MainThreadDispatcher.h"

namespace fs = std::filesystem;

namespace {

class PeakDetectLevels : public BandLevelSource {
public:
    explicit PeakDetectLevels(const TMMPeakDetect& detector) : detector_(detector) {}
    int BinCount() const override { return detector_.BinCount(); }
    int FreqToBin(double frequency) const override {
        return detector_.FreqToBin(static_cast<float>(frequency));
    }
    int BinValue(int bin) const override { return detector_.BinValue(bin); }

private:
    const TMMPeakDetect& detector_;
};

// Passes buffers on and calls `tick` with the stream time reached, in ms, after each one.
class StreamClock : public TMMDSPComponent {
public:
    std::function<void(int64_t ms)> Tick;

    void Opened() override {
        bytes_ = 0;
        TMMDSPComponent::Opened();
    }
    void BufferReady(PWaveHdr buffer) override {
        bytes_ += buffer->dwBytesRecorded;
        const WAVEFORMATEX* format = PWaveFormat();
        if (Tick && format && format->nAvgBytesPerSec) Tick(bytes_ * 1000 / format->nAvgBytesPerSec);
        TMMDSPComponent::BufferReady(buffer);
    }

private:
    int64_t bytes_ = 0;
};

void setGain(TMMEqualizer& equalizer, int band, int db) {
    equalizer.Filters()[band]->SetValue(2, db);
}

} // namespace

RefreshResult RefreshFile(const RefreshOptions& options) {
    if (!fs::is_regular_file(options.Source)) throw ERefreshError("No such file");
    const fs::path destination =
        options.Destination.empty() ? RefreshOutputName(options.Source, options.Mp3) : options.Destination;
    if (IsSameFile(destination, options.Source)) throw ERefreshError("The destination is the source file");
    if (!options.Overwrite && fs::exists(destination)) throw ERefreshError("The destination exists");

    if (const std::string refusal = MpegRefusal(options.Source.string()); !refusal.empty())
        throw ERefreshError(refusal);
    RefreshResult result;
    TMMAudioFile file;
    file.SetFileName(options.Source.string());
    if (file.IsEmpty()) throw ERefreshError("This is not a valid Audiofile");
    if (const std::string refusal = EqualizerFormatRefusal(file.PWaveFormat()); !refusal.empty())
        throw ERefreshError(refusal);

    TMMTrigger trigger;
    // The trigger rests a millisecond after every buffer it pulls, so without the plug-in the file
    // is pulled in 4 MB buffers (a 5-minute file rests 13 times). The plug-in host pads every
    // shorter buffer to the chain's buffer size for its modules, so with the plug-in in the chain
    // the pieces below keep that size and the buffers stay small.
    trigger.SetBufferSize(options.BufferSize * (options.UsePlugin ? 1 : 128));
    // Pieces of whole filter blocks, so the equalizer never holds back part of a piece, of the
    // chain's buffer size while the plug-in or the correction (which ticks at the same places as
    // in the windows' chain) works below. Otherwise they are larger: each piece costs a hand-over
    // between threads at every queue.
    const WAVEFORMATEX* sourceFormat = file.PWaveFormat();
    const uint32_t channels = sourceFormat ? sourceFormat->nChannels : 2;
    const uint32_t blockBytes = FFTFilterMaxLength * 2 * channels;
    const uint32_t pieceScale = options.UsePlugin || options.AutoCorrect ? 1 : 8;
    const uint32_t pieceBytes =
        std::max<uint32_t>(static_cast<uint32_t>(options.BufferSize) * pieceScale / blockBytes, 1) *
        blockBytes;
    TMMPieceRegrouper splitter(pieceBytes);
    const BandLayout layout =
        CalcLogFreq(options.Layout.StartFrequency, options.Layout.EndFrequency, options.Layout.Quality);
    FaderPositions positions = options.Gains;
    TMMEqualizer equalizer;
    equalizer.SetFFTLength(2048);
    equalizer.SetWindow(fwHanning);
    SetUpMainFilterList(equalizer.Filters());
    ApplyBandLayout(layout, equalizer.Filters());
    for (int band = 0; band < BandCount; ++band)
        setGain(equalizer, band, positions[band]);
    // Fixed sliders: the band equalizer's kernel runs as one long-block convolution (a short one,
    // transformed inline). Correction moves the sliders, and then each move must reach the sound
    // where it is made, as the block filter does.
    equalizer.SetRendered(!options.AutoCorrect);
    TMMAccurateEqualizer accurate;
    TMMDSPComponent* stage = &equalizer;
    if (options.Accurate) {
        std::vector<AccuratePoint> points;
        for (int band = 0; band < BandCount; ++band)
            points.push_back({double(layout.Bands[band].Freq), double(positions[band])});
        accurate.SetPoints(points);
        // Sliders that stay put run as one rendered response, its long blocks transformed on two
        // threads of their own while the file is read and written. Correction moves them, and
        // then each move must reach the sound where it is made, as the sections do.
        accurate.SetRendered(!options.AutoCorrect, options.EncoderThread ? 2 : 0);
        stage = &accurate;
    }

    TMMDSPPlugin plugin;
    if (options.UsePlugin) {
        if (!StartEnhancer(plugin, EnhancerLibrary(options.PluginLibrary)))
            throw ERefreshError("Unable to load the enhancer plug-in");
        result.PluginUsed = true;
    } else {
        plugin.Enabled = false;
    }

    // The output side's detector: 8192 points, rectangular window, after the equalizer and plug-in.
    TMMPeakDetect detector;
    // The window first: a rectangular one costs nothing to build at the new length.
    detector.SetWindow(fwRectangular);
    detector.SetFFTLength(8192);
    detector.SetEnabled(options.AutoCorrect);
    AutoCorrection correction;
    StreamClock clock;
    int64_t nextDetect = 150, nextScan = 250;
    if (options.AutoCorrect) {
        PeakDetectLevels levels(detector);
        clock.Tick = [&, levels](int64_t ms) {
            for (; ms >= nextDetect; nextDetect += 150)
                correction.Detect(levels, layout);
            for (; ms >= nextScan; nextScan += 250) {
                const auto moved = correction.Scan(true);
                if (!moved) continue; // an abandoned tick moves nothing
                for (int band = 0; band < BandCount; ++band) {
                    if ((*moved)[band] == positions[band]) continue;
                    positions[band] = (*moved)[band];
                    setGain(equalizer, band, positions[band]);
                    accurate.SetGain(band, positions[band]);
                }
            }
        };
    }

    // The chain writes a hidden work file that replaces the destination only once it is complete,
    // so a cancelled or failed run never touches an existing file.
    const fs::path work = WorkFileName(destination);
    TMMMP3Encoder encoder;
    TMMWaveFile writer;
    BufferQueueStage encoderQueue;
    TMMDSPComponent* sink;
    if (options.Mp3) {
        encoder.SetFileType(TMMFileType::ftWAV);
        encoder.Bitrate = 320;
        encoder.SetFileName(work.string());
        sink = &encoder;
        if (options.EncoderThread) {
            encoderQueue.SetOutput(&encoder);
            sink = &encoderQueue;
        }
    } else {
        writer.Wave().SetFileMustExist(false);
        writer.SetFileName(work.string());
        sink = &writer;
        // The writer's copies into the file overlap the chain as the encoder does.
        if (options.EncoderThread) {
            encoderQueue.SetOutput(&writer);
            sink = &encoderQueue;
        }
    }

    // Every sample of the source comes out, lined up with it: the end is padded until the
    // equalizer's and the plug-in's delays have come out, and the delay is taken off the start.
    const uint32_t rate = sourceFormat ? sourceFormat->nSamplesPerSec : 44100;
    const auto chainDelay = [&] {
        const int64_t equalizerDelay =
            options.Accurate ? accurate.LatencyFrames() : equalizer.LatencyFrames();
        return equalizerDelay + (result.PluginUsed ? EnhancerDelayFrames(rate) : 0);
    };
    TMMEndPadder padder;
    padder.PieceFrames = pieceBytes / (2 * channels);
    padder.ExtraFrames = chainDelay;
    padder.SourceFrames = [&] {
        const WAVEFORMATEX* f = file.PWaveFormat();
        return f && f->nBlockAlign ? file.BytesDelivered() / f->nBlockAlign : int64_t{0};
    };
    TMMDelayTrim trim;
    trim.DelayFrames = chainDelay;
    trim.Frames = [&] { return padder.Frames(); };

    TMMPcmTo16 to16;
    file.SetOutput(&padder);
    padder.SetOutput(&trigger);
    trigger.SetOutput(&to16);
    to16.SetOutput(&splitter);
    // Reading the file overlaps the equalizer as the writer or encoder does: three stages, each on
    // a thread of its own.
    BufferQueueStage inputQueue;
    if (options.EncoderThread) {
        splitter.SetOutput(&inputQueue);
        inputQueue.SetOutput(stage);
    } else {
        splitter.SetOutput(stage);
    }
    stage->SetOutput(&plugin);
    plugin.SetOutput(&trim);
    trim.SetOutput(&detector);
    detector.SetOutput(&clock);
    clock.SetOutput(sink);

    const int64_t total = file.Length();
    if (options.Progress && !options.Progress(0, total)) throw ERefreshError("Cancelled");
    const ChainRunResult run = RunTriggerChain(trigger, [&] {
        return !options.Progress || options.Progress(std::min(file.GetPosition(), total), total);
    });
    if (options.Progress && !run.Cancelled && run.Error.empty()) options.Progress(total, total);
    const bool cancelled = run.Cancelled;
    const bool failed =
        options.Mp3 ? (encoder.WriteFailed() || encoder.FinishFailed()) : writer.WriteFailed();
    std::error_code error;
    if (cancelled || failed || !run.Error.empty()) {
        fs::remove(work, error);
        if (cancelled) throw ERefreshError("Cancelled");
        if (!run.Error.empty()) throw ERefreshError(run.Error);
        throw ERefreshError("Unable to write to " + destination.string());
    }
    try {
        result.TagsNotCarried = CarryTags(options.Source, work, TagTarget::Riff);
    } catch (const ETagError& e) {
        fs::remove(work, error);
        throw ERefreshError(e.what());
    }
    fs::rename(work, destination, error);
    if (error) {
        fs::remove(work, error);
        throw ERefreshError("Unable to write to " + destination.string());
    }
    result.Written = destination;
    result.DitheredFrom = to16.DitheredFrom();
    result.FinalGains = positions;
    return result;
}

#include "app/jobs/NormalizeJob.h"

#include <array>

#include "app/jobs/OutputNames.h"
#include "files/tags/SongTags.h"
#include "files/wave/MMWave.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t BlockBytes = 4096;

// Reads the source's data from the start in blocks, handing each to `use`.
void eachBlock(TMMWave& wave, int pass, const NormalizeOptions& options,
               const std::function<void(uint8_t*, int32_t)>& use) {
    const int64_t total = wave.DataSize();
    wave.SetPosition(0);
    std::array<uint8_t, BlockBytes> block;
    int64_t done = 0;
    while (done < total) {
        const int32_t n =
            wave.ReadData(block.data(), static_cast<int32_t>(std::min<int64_t>(BlockBytes, total - done)));
        if (n <= 0) throw ENormalizeError("Error reading wave file");
        use(block.data(), n);
        done += n;
        if (options.Progress && !options.Progress(pass, done, total)) throw ENormalizeError("Cancelled");
    }
}

} // namespace

NormalizeResult NormalizeFile(const NormalizeOptions& options) {
    if (!fs::is_regular_file(options.Source)) throw ENormalizeError("No such file");
    TMMWave source;
    source.SetFileName(options.Source.string());
    const WAVEFORMATEX* format = source.GetPWaveFormat();
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM ||
        (format->wBitsPerSample != 8 && format->wBitsPerSample != 16))
        throw ENormalizeError("Not a PCM wave file (8 or 16 bits)");
    const int bits = format->wBitsPerSample;
    const int channels = format->nChannels;

    const fs::path destination =
        options.Destination.empty() ? NormalizeOutputName(options.Source) : options.Destination;
    if (IsSameFile(destination, options.Source)) throw ENormalizeError("The destination is the source file");

    source.SetTimeFormat(tfByte);
    source.OpenFile();
    NormalizeScan scan(bits, channels);
    eachBlock(source, 1, options, [&](uint8_t* data, int32_t n) {
        scan.Add({data, static_cast<size_t>(n)});
    });

    NormalizeResult result;
    result.Peak = scan.Peak();
    result.Gain = scan.Gain();
    if (!result.Gain) return result;
    if (!options.Overwrite && fs::exists(destination)) throw ENormalizeError("The destination exists");

    TMMWave target;
    // Finished under a hidden name, tagged there and only then put in place.
    const fs::path work = WorkFileName(destination);
    target.CreateFile(work.string(), format);
    try {
        const NormalizeGainTable gain(bits, *result.Gain);
        eachBlock(source, 2, options, [&](uint8_t* data, int32_t n) {
            gain.Apply({data, static_cast<size_t>(n)});
            if (target.WriteData(data, n) != n)
                throw ENormalizeError("Unable to write to " + destination.string());
        });
        target.CloseFile();
    } catch (...) {
        target.Abandon();
        throw;
    }
    if (!target.LastCloseSucceeded()) {
        target.Abandon();
        throw ENormalizeError("Unable to write to " + destination.string());
    }
    std::error_code error;
    try {
        result.TagsNotCarried = CarryTags(options.Source, work, TagTarget::Riff);
    } catch (const ETagError& e) {
        fs::remove(work, error);
        throw ENormalizeError(e.what());
    }
    fs::rename(work, destination, error);
    if (error) {
        fs::remove(work, error);
        throw ENormalizeError("Unable to write to " + destination.string());
    }
    result.Written = destination;
    return result;
}

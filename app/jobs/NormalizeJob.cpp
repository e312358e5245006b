/*
 * Normalizes a wave file in two passes over its data. The first pass feeds every block to
 * NormalizeScan for the peak and the gain; the second rereads the data, applies NormalizeGainTable
 * and writes a file of the same format. A source that is not 8- or 16-bit PCM is first decoded to
 * a 16-bit work file, which then stands in as the source. The output is written under a work name,
 * given the original's tags and renamed onto the destination. When no gain results, nothing is
 * written.
 */
#include "app/jobs/NormalizeJob.h"

#include <array>
#include <vector>

#include "app/jobs/ConvertJob.h"
#include "app/jobs/OfflinePcm16.h"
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
    // Rewinding lets the second pass reread the data from the start.
    wave.SetPosition(0);
    std::array<uint8_t, BlockBytes> block;
    int64_t done = 0;
    while (done < total) {
        const int32_t n =
            wave.ReadData(block.data(), static_cast<int32_t>(std::min<int64_t>(BlockBytes, total - done)));
        // A read of 0 or less before the data's end is an error, not the end of the file.
        if (n <= 0) throw ENormalizeError("Error reading wave file");
        use(block.data(), n);
        done += n;
        // Progress gets the pass number, 1 or 2, with the bytes done and in all.
        if (options.Progress && !options.Progress(pass, done, total)) throw ENormalizeError("Cancelled");
    }
}

} // namespace

namespace {

// Decodes any WAVE file convert reads into 16-bit PCM at `work`: wider PCM with TPDF dither, other
// formats through their codec. Returns the bits dithered from (0 when none were). `keepGoing` is
// asked after every block; a stop ends the decode with "Cancelled".
int decodeTo16(TMMWave& source, const fs::path& sourcePath, const fs::path& work,
               const std::function<bool()>& keepGoing) {
    const WAVEFORMATEX* f = source.GetPWaveFormat();
    const int bits = f->wBitsPerSample;
    // Only 24-, 32- and 64-bit PCM is dithered here; other codecs and other PCM widths go through
    // ConvertFile.
    if (f->wFormatTag != WAVE_FORMAT_PCM || (bits != 24 && bits != 32 && bits != 64)) {
        try {
            ConvertOptions decode;
            decode.Progress = [&](uint64_t, uint64_t) { return keepGoing(); };
            ConvertFile(sourcePath.string(), work.string(), decode);
        } catch (const EConvertError& e) {
            // ConvertFile's text, "Cancelled" included, is passed on as it stands.
            throw ENormalizeError(e.what());
        }
        return 0;
    }
    const WAVEFORMATEX narrow = PcmBuildFormat(16, f->nChannels, f->nSamplesPerSec);
    TMMWave target;
    target.SetFileMustExist(false);
    target.CreateFile(work.string(), &narrow);
    try {
        source.SetTimeFormat(tfByte);
        source.OpenFile();
        source.SetPosition(0);
        // A block is 1024 frames: for 24-bit stereo (6-byte frames) it is 6144 bytes in, 3072
        // samples and 6144 bytes out.
        const int32_t blockBytes = f->nBlockAlign * 1024;
        std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
        std::vector<int16_t> out;
        // The dither state runs on across blocks, and the fixed start makes the output repeatable.
        uint32_t random = 1;
        for (int64_t left = source.DataSize(); left > 0;) {
            const int32_t n =
                source.ReadData(block.data(), static_cast<int32_t>(std::min<int64_t>(blockBytes, left)));
            if (n <= 0) throw ENormalizeError("Error reading wave file");
            left -= n;
            // This counts samples across all channels.
            const size_t samples = static_cast<size_t>(n) / (bits / 8);
            out.resize(samples);
            ReducePcmTo16(block.data(), bits, samples, out.data(), random);
            const auto bytes = static_cast<int32_t>(samples * 2);
            if (target.WriteData(reinterpret_cast<const uint8_t*>(out.data()), bytes) != bytes)
                throw ENormalizeError("Unable to write to " + work.string());
            if (!keepGoing()) throw ENormalizeError("Cancelled");
        }
        source.CloseFile();
        target.CloseFile();
    } catch (...) {
        target.Abandon();
        throw;
    }
    // The close is checked too, since it can fail after every write succeeded.
    if (!target.LastCloseSucceeded()) throw ENormalizeError("Unable to write to " + work.string());
    return bits;
}

} // namespace

NormalizeResult NormalizeFile(const NormalizeOptions& options) {
    if (!fs::is_regular_file(options.Source)) throw ENormalizeError("No such file");
    TMMWave source;
    source.SetFileName(options.Source.string());
    const WAVEFORMATEX* format = source.GetPWaveFormat();
    // A null format means the file could not be read as a wave file.
    if (!format) throw ENormalizeError("Not a PCM wave file (8 or 16 bits)");

    const fs::path destination =
        options.Destination.empty() ? NormalizeOutputName(options.Source) : options.Destination;
    // The same-file check comes before any decoding or writing.
    if (IsSameFile(destination, options.Source)) throw ENormalizeError("The destination is the source file");

    // The gain works on 8 and 16-bit PCM; anything else convert decodes is first decoded to 16 bits
    // in a work file beside the destination, which goes again at the end.
    NormalizeResult result;
    struct Work {
        fs::path path;
        ~Work() {
            std::error_code error;
            if (!path.empty()) fs::remove(path, error);
        }
    } decoded;
    if (format->wFormatTag != WAVE_FORMAT_PCM ||
        (format->wBitsPerSample != 8 && format->wBitsPerSample != 16)) {
        decoded.path =
            WorkFileName(destination.parent_path() / ("decoded." + destination.filename().string()));
        // The decode comes before the scan: it reports as the scan's start.
        result.DitheredFrom = decodeTo16(source, options.Source, decoded.path,
                                         [&] { return !options.Progress || options.Progress(1, 0, 1); });
        source.SetFileName(decoded.path.string());
        // The format is read again, so bits and channels describe the decoded 16-bit data.
        format = source.GetPWaveFormat();
    }
    const int bits = format->wBitsPerSample;
    const int channels = format->nChannels;

    source.SetTimeFormat(tfByte);
    source.OpenFile();
    NormalizeScan scan(bits, channels);
    eachBlock(source, 1, options, [&](uint8_t* data, int32_t n) {
        scan.Add({data, static_cast<size_t>(n)});
    });

    result.Peak = scan.Peak();
    result.Gain = scan.Gain();
    // Without a gain this returns the peak and DitheredFrom only; the destination is neither
    // checked nor written, and the decoded work file is removed.
    if (!result.Gain) return result;
    if (!options.Overwrite && fs::exists(destination)) throw ENormalizeError("The destination exists");

    TMMWave target;
    // Finished under a hidden name, tagged there and only then put in place.
    const fs::path work = WorkFileName(destination);
    // The output takes the scanned format, so a decoded source yields 16-bit output.
    target.CreateFile(work.string(), format);
    try {
        const NormalizeGainTable gain(bits, *result.Gain);
        eachBlock(source, 2, options, [&](uint8_t* data, int32_t n) {
            // The gain is applied in place to the block before it is written.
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
        // Tags come from the original source, not from the decoded work file.
        result.TagsNotCarried = CarryTags(options.Source, work, TagTarget::Riff);
    } catch (const ETagError& e) {
        fs::remove(work, error);
        throw ENormalizeError(e.what());
    }
    // A failed rename removes the work file and leaves the destination untouched.
    fs::rename(work, destination, error);
    if (error) {
        fs::remove(work, error);
        throw ENormalizeError("Unable to write to " + destination.string());
    }
    result.Written = destination;
    return result;
}

// tonalis-cli convert: decodes an audio file to a 16-bit PCM WAVE file.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/AudioFileCli.h"
#include "cli/CliCommand.h"
#include "files/cd/MMCDAFile.h"
#include "cli/CliSupport.h"
#include "files/converters/ConversionChain.h"
#include "files/riff/FormatNames.h"
#include "files/wave/MMWave.h"
#include "stream/MMErrors.h"

namespace {

class ConvertError : public EMMError {
public:
    using EMMError::EMMError;
};

// Decoded 16-bit PCM from a file, piece by piece, with how far the reading has come.
class PcmSource {
public:
    virtual ~PcmSource() = default;
    virtual const WAVEFORMATEX& Format() const = 0;
    // The next piece of PCM; 0 bytes at the end.
    virtual int32_t Next(const uint8_t*& data) = 0;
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
        target_ = PcmBuildFormat(16, f->nChannels, f->nSamplesPerSec);
        if (f->nChannels == 0 || f->nChannels > 8 || !PcmFormatSupported(&target_))
            throw ConvertError("unsupported format: " + FormatDescription(f));
        if (FormatsDiffer(f, &target_)) {
            chain_ = CreateConversion(f, &target_, cqLow, ReadBytes);
            if (!chain_) throw ConvertError("cannot decode " + FormatTagName(f) + " data");
        }
        wave_.OpenFile();
        piece_.resize(ReadBytes);
    }

    const WAVEFORMATEX& Format() const override { return target_; }
    uint64_t Done() const override { return done_; }
    uint64_t Total() const override { return static_cast<uint64_t>(wave_.FileInfo()->DataSize); }

    int32_t Next(const uint8_t*& data) override {
        if (!chain_) {
            const int32_t n = wave_.ReadData(piece_.data(), ReadBytes);
            done_ += static_cast<uint64_t>(std::max(0, n));
            data = piece_.data();
            return std::max(0, n);
        }
        while (!drained_) {
            const uint32_t room = std::min<uint32_t>(ConversionInputRoom(*chain_), ReadBytes);
            const int32_t n = wave_.ReadData(ConversionInput(*chain_), static_cast<int32_t>(room));
            int32_t produced;
            if (n > 0) {
                done_ += static_cast<uint64_t>(n);
                produced = ConvertChunk(*chain_, static_cast<uint32_t>(n));
            } else {
                produced = DrainConversion(*chain_, 0);
                drained_ = true;
            }
            if (produced < 0) throw ConvertError("the data cannot be decoded");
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

// Whatever the audio file component plays (MPEG, and anything shaped by its options).
class AudioFileSource : public PcmSource {
public:
    AudioFileSource(const std::string& path, const AudioFileOptions& options) : reader_(path, options) {}
    const WAVEFORMATEX& Format() const override { return reader_.Format(); }
    int32_t Next(const uint8_t*& data) override { return reader_.Next(data); }
    uint64_t Done() const override { return reader_.Done(); }
    uint64_t Total() const override { return reader_.Total(); }

private:
    AudioFilePcmReader reader_;
};

// One reader per kind of file; the first that knows the file answers.
std::unique_ptr<PcmSource> openSource(const std::string& path, const AudioFileOptions& options) {
    if (options.any() || IsMpegFile(path) || TMMCDAFile::ClassIsFileOfType(path))
        return std::make_unique<AudioFileSource>(path, options);
    return std::make_unique<WavePcmSource>(path);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// Every failure names the file it concerns.
void convertFile(const std::string& in, const std::string& out, const AudioFileOptions& options) {
    if (sameFile(in, out)) throw ConvertError(out + ": the output would replace the input");
    std::unique_ptr<PcmSource> source;
    try {
        source = openSource(in, options);
    } catch (const EMMError& e) {
        throw ConvertError(in + ": " + e.what());
    }
    TMMWave target;
    target.SetFileMustExist(false);
    try {
        target.CreateFile(out, &source->Format());
    } catch (const EMMError& e) {
        throw ConvertError(out + ": " + e.what());
    }
    try {
        CliProgress progress("converting");
        const uint8_t* data = nullptr;
        for (;;) {
            int32_t n;
            try {
                n = source->Next(data);
            } catch (const EMMError& e) {
                throw ConvertError(in + ": " + e.what());
            }
            if (n <= 0) break;
            if (target.WriteData(data, n) != n) throw ConvertError(out + ": cannot write the file");
            progress.update(source->Done(), source->Total());
        }
        progress.finish();
    } catch (...) {
        target.Abandon(); // no partial output
        throw;
    }
    target.CloseFile();
    if (!target.LastCloseSucceeded()) throw ConvertError(out + ": cannot write the file");
}

int convert(int argc, char** argv) {
    std::vector<std::string> paths;
    AudioFileOptions options;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("Usage: tonalis-cli convert IN OUT.wav [options]\n"
                        "\n"
                        "Decodes IN (a WAVE file of PCM, A-law, mu-law, IMA or Microsoft ADPCM or\n"
                        "GSM 6.10 data) into OUT, a 16-bit PCM WAVE file of the same channels and\n"
                        "rate. An existing OUT is replaced only once the new file is complete; on\n"
                        "any error no OUT is left behind. Shows a progress bar on a terminal.\n"
                        "IN may also be an MPEG file (MP3, MP2, or MPEG data in a WAVE file).\n"
                        "\n"
                        "Options (any file IN):\n%s",
                        AudioFileOptionsHelp);
            return 0;
        }
        std::string optionError;
        if (const int used = ParseAudioFileOption(i, argc, argv, options, optionError); used != 0) {
            if (used > 0) continue;
            std::fprintf(stderr, "tonalis-cli convert: %s\n", optionError.c_str());
            return 2;
        }
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "tonalis-cli convert: unknown option '%s'\n", argv[i]);
            return 2;
        }
        paths.emplace_back(argv[i]);
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "tonalis-cli convert: give IN and OUT.wav (see --help)\n");
        return 2;
    }
    try {
        convertFile(paths[0], paths[1], options);
    } catch (const EMMError& e) {
        std::fprintf(stderr, "tonalis-cli convert: %s\n", e.what());
        return 1;
    }
    return 0;
}

CliCommandRegistration registration{
    {"convert",
     "  convert IN OUT.wav decode a WAVE file of any codec the codec service reads\n"
     "                     to a 16-bit PCM WAVE file\n",
     convert}};

} // namespace

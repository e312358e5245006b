// tonalis-cli encode: a WAV file to MP3, through a trigger-driven chain (WAV reader → trigger →
// MP3 encoder), as the file tools run it.

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "files/encoder/MMMP3Encoder.h"
#include "files/riff/RiffWave.h"
#include "stream/MMServices.h"
#include "stream/MMTrigger.h"
#include "stream/MainThreadDispatcher.h"

namespace {

constexpr const char* Usage =
    "Usage: tonalis-cli encode IN.wav [OUT] [--bitrate KBPS] [--vbr Q] [--mono] [--wav-wrapped] [--force]\n"
    "\n"
    "Encodes a 16-bit PCM WAV file to MP3. OUT defaults to IN with its extension replaced by\n"
    "'.Mp3' (song.wav gives song.Mp3); an existing OUT is only replaced with --force, and the\n"
    "source itself never.\n"
    "\n"
    "  --bitrate KBPS   constant bit rate, 8 to 320 kbit/s (default 128); with --vbr the\n"
    "                   lowest rate the encoder may use (default 32)\n"
    "  --vbr Q          variable bit rate of quality Q, 0 (best) to 9\n"
    "  --mono           mix a stereo source down to one channel\n"
    "  --wav-wrapped    write the MP3 stream inside a RIFF/WAVE file\n"
    "  --force          replace an existing OUT\n"
    "\n"
    "Ctrl-C stops the encoding; the file written so far is closed and valid.\n";

std::atomic<bool> interrupted{false};

void onInterrupt(int) {
    interrupted.store(true);
}

// The reading end of the chain: serves the sample data of a PCM WAV file through pulls,
// optionally mixing two 16-bit channels down to one.
class WavFileSource : public TMMDSPComponent {
public:
    bool Open(const std::string& name, bool mono, std::string& error) {
        if (RiffWaveOpen(name, info_) != rcOK || RiffWaveReopen(info_.get()) != rcOK) {
            error = "cannot read '" + name + "' as a WAV file";
            return false;
        }
        WAVEFORMATEX format = *info_->Format;
        mixDown_ = mono && format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16 &&
                   format.nChannels == 2;
        if (mixDown_) format = PcmBuildFormat(16, 1, format.nSamplesPerSec);
        format.cbSize = 0;
        totalBytes_ = info_->DataSize;
        SetPWaveFormat(&format);
        return true;
    }

    bool PublishesInput() const override { return false; }

    int BufferLoad(PWaveHdr b, bool& more) override {
        int32_t got;
        if (mixDown_) {
            scratch_.resize(b->dwBufferLength / 2 * 4);
            got = RiffWaveRead(info_.get(), scratch_.data(), static_cast<int32_t>(scratch_.size()));
            got = std::max(got, 0) / 4 * 4;
            const auto* in = reinterpret_cast<const int16_t*>(scratch_.data());
            auto* out = reinterpret_cast<int16_t*>(b->lpData);
            for (int32_t i = 0; i < got / 4; ++i)
                out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
            b->dwBytesRecorded = static_cast<uint32_t>(got / 2);
        } else {
            got = std::max(RiffWaveRead(info_.get(), b->lpData, static_cast<int32_t>(b->dwBufferLength)), 0);
            b->dwBytesRecorded = static_cast<uint32_t>(got);
        }
        // A read that ends before the data does is an error, not the end of the file.
        if (info_->ReadFailed) throw EMMWaveError("Error reading wave file");
        readBytes_.fetch_add(got);
        more = info_->BytesLeft > 0;
        return 0;
    }

    int64_t ReadBytes() const { return readBytes_.load(); }
    int64_t TotalBytes() const { return totalBytes_; }
    const WAVEFORMATEX* FileFormat() const { return info_ ? info_->Format.get() : nullptr; }

private:
    PRiffWaveInfo info_;
    bool mixDown_ = false;
    std::vector<uint8_t> scratch_;
    std::atomic<int64_t> readBytes_{0};
    int64_t totalBytes_ = 0;
};

// Keeps the first error that escaped the chain's thread.
class RecordingErrorHandler : public ErrorHandlerService {
public:
    void HandleException(std::exception_ptr error) override {
        if (message.empty()) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                message = e.what();
            } catch (...) {
                message = "unknown error";
            }
        }
    }
    std::string message;
};

// song.wav -> song.Mp3, song -> song.Mp3; only the file-name part changes.
std::string defaultTarget(const std::string& source) {
    std::filesystem::path path(source);
    path.replace_extension(".Mp3");
    return path.string();
}

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "tonalis-cli encode: %s\n", oneLine(message).c_str());
    return 1;
}

int encode(int argc, char** argv) {
    std::vector<std::string> files;
    long long bitrate = -1, vbr = -1;
    bool mono = false, wrapped = false, force = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tonalis-cli encode: %s needs a value\n", option);
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--bitrate") {
            const char* text = value("--bitrate");
            if (!text) return 2;
            const auto v = CliParseInteger(text);
            if (!v || *v < 8 || *v > 320) {
                std::fprintf(stderr, "tonalis-cli encode: --bitrate must be 8 to 320, not '%s'\n", text);
                return 2;
            }
            bitrate = *v;
        } else if (arg == "--vbr") {
            const char* text = value("--vbr");
            if (!text) return 2;
            const auto v = CliParseInteger(text);
            if (!v || *v < 0 || *v > 9) {
                std::fprintf(stderr, "tonalis-cli encode: --vbr must be 0 to 9, not '%s'\n", text);
                return 2;
            }
            vbr = *v;
        } else if (arg == "--mono") {
            mono = true;
        } else if (arg == "--wav-wrapped") {
            wrapped = true;
        } else if (arg == "--force") {
            force = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tonalis-cli encode: unknown option '%s'\n", arg.c_str());
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty() || files.size() > 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const std::string source = files[0];
    const std::string target = files.size() == 2 ? files[1] : defaultTarget(source);

    std::error_code error;
    if (!std::filesystem::is_regular_file(source, error)) return fail("'" + source + "' is not a file");
    const auto sourcePath = std::filesystem::weakly_canonical(source, error);
    const auto targetPath = std::filesystem::weakly_canonical(target, error);
    if (sourcePath == targetPath || std::filesystem::equivalent(source, target, error))
        return fail("the output would replace the source '" + source + "'");
    if (std::filesystem::exists(target, error) && !force)
        return fail("'" + target + "' exists (use --force to replace it)");

    WavFileSource reader;
    std::string message;
    if (!reader.Open(source, mono, message)) return fail(message);

    TMMTrigger trigger;
    TMMMP3Encoder encoder;
    encoder.Bitrate = static_cast<uint32_t>(bitrate > 0 ? bitrate : vbr >= 0 ? 32 : 128);
    if (vbr >= 0) {
        encoder.VBREnabled = true;
        encoder.VBRQuality = static_cast<int>(vbr);
    }
    encoder.SetFileType(wrapped ? TMMFileType::ftWAV : TMMFileType::ftRAW);
    encoder.SetFileName(target);
    // The trigger rests a millisecond after each buffer; large buffers keep that rest out of the run time.
    trigger.SetBufferSize(1 << 19);
    trigger.SetInput(&reader);
    trigger.SetOutput(&encoder);

    auto errors = std::make_shared<RecordingErrorHandler>();
    auto previous = SetErrorHandlerService(errors);
    bool stopped = false, closed = false;
    trigger.OnStop = [&](TMMComponent*) { stopped = true; };
    trigger.OnClose = [&](TMMComponent*) { closed = true; };
    auto oldInt = std::signal(SIGINT, onInterrupt);
    auto oldTerm = std::signal(SIGTERM, onInterrupt);

    auto& dispatcher = MainThreadDispatcher::Instance();
    auto pump = [&](const std::function<bool()>& done) {
        while (!done()) {
            QCoreApplication::processEvents();
            dispatcher.ProcessPending();
            dispatcher.WaitServing(done, std::chrono::milliseconds(20));
        }
    };
    int status = 0;
    {
        CliProgress progress("Encoding " + std::filesystem::path(source).filename().string());
        try {
            trigger.StartDevice();
            pump([&] {
                progress.update(static_cast<uint64_t>(reader.ReadBytes()),
                                static_cast<uint64_t>(reader.TotalBytes()));
                return stopped || closed || interrupted.load() || !errors->message.empty();
            });
        } catch (const std::exception&) {
            errors->HandleException(std::current_exception());
        }
        // Closing the chain finishes the file, also after an interruption or a failure.
        try {
            trigger.CloseDevice();
            pump([&] { return closed || !trigger.IsOpened(); });
        } catch (const std::exception&) {
            errors->HandleException(std::current_exception());
        }
        if (encoder.EncoderOpened()) encoder.Closed();
        progress.finish();
    }
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    SetErrorHandlerService(previous);
    trigger.SetOutput(nullptr);
    trigger.SetInput(nullptr);

    if (!errors->message.empty()) {
        status = fail(errors->message);
    } else if (encoder.WriteFailed()) {
        status = fail("the disk is full: '" + target + "' holds what was encoded until then");
    } else if (encoder.FinishFailed()) {
        status = fail("cannot complete '" + target + "'");
    } else if (interrupted.load()) {
        std::fprintf(stderr, "tonalis-cli encode: interrupted; '%s' holds what was encoded until then\n",
                     target.c_str());
        status = 130;
    } else {
        std::printf("%s\n", target.c_str());
    }
    return status;
}

CliCommandRegistration registration{
    {"encode",
     "  encode IN.wav [OUT] [--bitrate KBPS] [--vbr Q] [--mono] [--wav-wrapped] [--force]\n"
     "                     encode a WAV file to MP3 (OUT defaults to IN.Mp3)\n",
     encode}};

} // namespace

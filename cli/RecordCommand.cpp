// tonalis-cli record: the sound input to a WAV file through the wave recorder.

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/media/MMWaveRecorder.h"
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "files/riff/RiffWave.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

constexpr const char* Usage =
    "Usage: tonalis-cli record OUT.wav [--device ID] [--seconds S] [--rate HZ] [--mono] [--append] "
    "[--force]\n"
    "\n"
    "Records the sound input to a 16-bit PCM WAV file until S seconds are recorded or Ctrl-C is\n"
    "pressed; the file is closed and valid either way.\n"
    "\n"
    "  --device ID   input device ('tonalis-cli devices' lists them; default -1, the system's)\n"
    "  --seconds S   length to record (default: until Ctrl-C)\n"
    "  --rate HZ     sample rate, 8000 to 100000 (default 44100, or the file's with --append)\n"
    "  --mono        one channel instead of two\n"
    "  --append      add to OUT, which keeps its format\n"
    "  --force       replace an existing OUT\n";

int fail(std::string message) {
    return CliFail("record", std::move(message));
}

int record(int argc, char** argv) {
    std::string target;
    long long device = MapperId, rate = 0;
    double seconds = 0;
    bool mono = false, append = false, force = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--device") {
            const auto v = CliParseInteger(value());
            if (!v || *v < MapperId) {
                std::fprintf(stderr, "tonalis-cli record: --device needs a device id (-1 or above)\n");
                return 2;
            }
            device = *v;
        } else if (arg == "--seconds") {
            const auto v = CliParseNumber(value());
            if (!v || *v <= 0 || *v > 24 * 3600) {
                std::fprintf(stderr,
                             "tonalis-cli record: --seconds needs a length above 0 (at most a day)\n");
                return 2;
            }
            seconds = *v;
        } else if (arg == "--rate") {
            const auto v = CliParseInteger(value());
            if (!v || *v < 8000 || *v > 100000) {
                std::fprintf(stderr, "tonalis-cli record: --rate must be 8000 to 100000\n");
                return 2;
            }
            rate = *v;
        } else if (arg == "--mono") {
            mono = true;
        } else if (arg == "--append") {
            append = true;
        } else if (arg == "--force") {
            force = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tonalis-cli record: unknown option '%s'\n", arg.c_str());
            return 2;
        } else if (target.empty()) {
            target = arg;
        } else {
            std::fputs(Usage, stderr);
            return 2;
        }
    }
    if (target.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }

    std::error_code error;
    const bool exists = std::filesystem::exists(target, error);
    int channels = mono ? 1 : 2;
    if (exists && append) {
        PRiffWaveInfo info;
        if (RiffWaveOpen(target, info) != rcOK)
            return fail("cannot append to '" + target + "': not a WAV file");
        const WAVEFORMATEX& f = *info->Format;
        if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16 || f.nChannels > 2)
            return fail("cannot append to '" + target + "': it is not 16-bit PCM of one or two channels");
        if ((rate && rate != f.nSamplesPerSec) || (mono && f.nChannels != 1))
            return fail("cannot append to '" + target + "': its format differs (" +
                        std::to_string(f.nSamplesPerSec) + " Hz, " + std::to_string(f.nChannels) +
                        " channels)");
        rate = f.nSamplesPerSec;
        channels = f.nChannels;
    } else if (exists && !force) {
        return fail("'" + target + "' exists (use --append to add to it, --force to replace it)");
    }

    TMMWaveRecorder recorder;
    auto errors = std::make_shared<FirstErrorHandler>();
    auto previousErrors = SetErrorHandlerService(errors);
    CliInterruptGuard interruptGuard;
    int status = 0;
    try {
        recorder.SetDeviceID(static_cast<TMMDeviceId>(device));
        if (device >= 0 && recorder.DeviceID() != device)
            throw EMMWaveInError("no input device " + std::to_string(device));
        recorder.SetCallBackMode(cmThread);
        recorder.SetBitLength(b16Bit);
        recorder.SetMode(channels == 1 ? mMono : mStereo);
        recorder.SetSampleRate(static_cast<int>(rate ? rate : 44100));
        recorder.SetTimeFormat(tfMillisecond);
        recorder.SetMaxRecordTime(seconds > 0 ? static_cast<int32_t>(std::llround(seconds * 1000)) : -1);
        recorder.SetOverwriteExisting(!append);
        recorder.Wave().SetFileName(target);

        bool stopped = false;
        recorder.OnStop = [&](TMMComponent*) { stopped = true; };
        auto& dispatcher = MainThreadDispatcher::Instance();
        auto pump = [&](const std::function<bool()>& done) {
            while (!done()) {
                QCoreApplication::processEvents();
                dispatcher.ProcessPending();
                dispatcher.WaitServing(done, std::chrono::milliseconds(20));
            }
        };
        CliProgress progress("Recording " + std::filesystem::path(target).filename().string());
        const int64_t start = append ? recorder.RecordedTime() : 0;
        recorder.Record();
        pump([&] {
            progress.update(static_cast<uint64_t>(std::max<int64_t>(0, recorder.RecordedTime() - start)),
                            seconds > 0 ? static_cast<uint64_t>(seconds * 1000) : 0);
            return stopped || CliInterruptGuard::Requested() || !errors->Message().empty() ||
                   recorder.State() == rsClosed;
        });
        // Stopping closes the file component: the file is finished with what was recorded.
        recorder.Stop();
        pump([&] { return recorder.State() == rsClosed; });
        progress.finish();
    } catch (const std::exception&) {
        errors->HandleException(std::current_exception());
        try {
            recorder.Stop();
        } catch (...) {
        }
    }
    SetErrorHandlerService(previousErrors);

    // Ctrl-C is the ordinary end of an open-ended recording, not a failure.
    if (!errors->Message().empty())
        status = fail(errors->Message());
    else if (recorder.WriteFailed())
        status = fail("the disk is full: '" + target + "' holds what was recorded until then");
    else
        std::printf("%s\n", target.c_str());
    return status;
}

CliCommandRegistration registration{
    {"record",
     "  record OUT.wav [--device ID] [--seconds S] [--rate HZ] [--mono] [--append]\n"
     "                     record the sound input to a WAV file (until S seconds or Ctrl-C)\n",
     record}};

} // namespace

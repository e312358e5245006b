// tonalis-cli record: the sound input to a WAV file through the wave recorder.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/media/MMWaveRecorder.h"
#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "files/riff/RiffWave.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

// --device cannot go below MapperId, and --seconds must be above 0 and at most 24 * 3600.
const CliSyntax syntax{
    "record",
    "Usage: tonalis-cli record OUT.wav [--device ID] [--seconds S] [--rate HZ] [--mono] [--append] "
    "[--force]\n"
    "\n"
    "Records the sound input to a 16-bit PCM WAV file until S seconds are recorded or Ctrl-C (or\n"
    "SIGTERM) comes; the file is closed and valid either way.\n",
    {
        {"--device", CliKind::Integer, "ID",
         "input device ('tonalis-cli devices' lists them; default -1, the system's)", MapperId, 1 << 20,
         nullptr, "--device needs a device id (-1 or above)"},
        {"--seconds", CliKind::Number, "S", "length to record (default: until Ctrl-C)", 1e-9, 24 * 3600,
         nullptr, "--seconds needs a length above 0 (at most a day)"},
        {"--rate", CliKind::Integer, "HZ",
         "sample rate, 8000 to 100000 (default 44100, or the file's with --append)", 8000, 100000, nullptr,
         "--rate must be 8000 to 100000"},
        {"--mono", CliKind::Flag, "", "one channel instead of two"},
        {"--append", CliKind::Flag, "", "add to OUT, which keeps its format"},
        {"--force", CliKind::Flag, "", "replace an existing OUT"},
    },
};

int fail(std::string message) {
    return CliFail("record", std::move(message));
}

int record(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    if (arguments->Positional.size() != 1) return syntax.Wrong("");
    const std::string target = arguments->Positional[0];
    const long long device = arguments->Integer("--device").value_or(MapperId);
    // A rate of 0 means none was given; it becomes the appended file's rate or 44100 further down.
    long long rate = arguments->Integer("--rate").value_or(0);
    // A length of 0 means no limit, and recording runs until it is interrupted.
    const double seconds = arguments->Number("--seconds").value_or(0);
    const bool mono = arguments->Has("--mono"), append = arguments->Has("--append"),
               force = arguments->Has("--force");

    std::error_code error;
    // The error_code overload does not throw; a failed check gives false and is treated as a
    // missing file.
    const bool exists = std::filesystem::exists(target, error);
    int channels = mono ? 1 : 2;
    // When appending to an existing file, its header decides the format, and --rate or --mono may
    // only agree with it.
    if (exists && append) {
        PRiffWaveInfo info;
        if (RiffWaveOpen(target, info) != rcOK)
            return fail("cannot append to '" + target + "': not a WAV file");
        const WAVEFORMATEX& f = *info->Format;
        if (f.wFormatTag != WAVE_FORMAT_PCM || f.wBitsPerSample != 16 || f.nChannels > 2)
            return fail("cannot append to '" + target + "': it is not 16-bit PCM of one or two channels");
        // For example, a 22050 Hz stereo file fails with --rate 44100 or with --mono, but without
        // them it records at 22050 Hz in two channels. A mono file without --mono is accepted
        // because the channel count comes from the file.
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
    // status is reused from here on as the exit status.
    status = 0;
    try {
        recorder.SetDeviceID(static_cast<TMMDeviceId>(device));
        // For a real device id, a recorder that ends up with a different id means that input does
        // not exist; the mapper (-1) is not checked this way.
        if (device >= 0 && recorder.DeviceID() != device)
            throw EMMWaveInError("no input device " + std::to_string(device));
        recorder.SetCallBackMode(cmThread);
        recorder.SetBitLength(b16Bit);
        recorder.SetMode(channels == 1 ? mMono : mStereo);
        recorder.SetSampleRate(static_cast<int>(rate ? rate : 44100));
        recorder.SetTimeFormat(tfMillisecond);
        // The limit is in milliseconds, rounded (2.5 s gives 2500), and -1 means no limit.
        recorder.SetMaxRecordTime(seconds > 0 ? static_cast<int32_t>(std::llround(seconds * 1000)) : -1);
        // Overwriting is off when appending so that the recorder adds to the existing data.
        recorder.SetOverwriteExisting(!append);
        recorder.Wave().SetFileName(target);

        bool stopped = false;
        recorder.OnStop = [&](TMMComponent*) { stopped = true; };
        auto& dispatcher = MainThreadDispatcher::Instance();
        CliProgress progress("Recording " + std::filesystem::path(target).filename().string());
        // RecordedTime is read before Record, so the progress shows only what this run adds to an
        // appended file.
        const int64_t start = append ? recorder.RecordedTime() : 0;
        recorder.Record();
        dispatcher.ServeUntil(
            [&] {
                // A total of 0 is passed when the recording is open-ended; a negative difference
                // is shown as 0.
                progress.update(static_cast<uint64_t>(std::max<int64_t>(0, recorder.RecordedTime() - start)),
                                seconds > 0 ? static_cast<uint64_t>(seconds * 1000) : 0);
                // The loop ends on the recorder's stop, an interrupt, the first reported error, or
                // the recorder reaching the closed state.
                return stopped || CliInterruptGuard::Requested() || !errors->Message().empty() ||
                       recorder.State() == rsClosed;
            },
            std::chrono::hours(24 * 365), std::chrono::milliseconds(100));
        // Stopping closes the file component: the file is finished with what was recorded.
        recorder.Stop();
        // Stop is followed by a wait for the closed state, checked every 20 ms, so the file is
        // finished before the result is reported.
        dispatcher.ServeUntil([&] { return recorder.State() == rsClosed; }, std::chrono::hours(24 * 365),
                              std::chrono::milliseconds(20));
        progress.finish();
    } catch (const std::exception&) {
        // Exceptions go into the same handler as reported errors, so the one check after the try
        // block reports both. The second Stop is a best effort, and anything it throws is dropped.
        errors->HandleException(std::current_exception());
        try {
            recorder.Stop();
        } catch (...) {
        }
    }
    // The previous handler is put back before any message is printed.
    SetErrorHandlerService(previousErrors);

    // Ctrl-C and SIGTERM are the ordinary end of an open-ended recording, not a failure.
    if (!errors->Message().empty())
        status = fail(errors->Message());
    else if (recorder.WriteFailed())
        status = fail("the disk is full: '" + target + "' holds what was recorded until then");
    else
        std::printf("%s\n", target.c_str());
    // This is 0 with the target path printed, or the status returned by fail.
    return status;
}

// This static object registers "record" with its summary and entry function.
CliCommandRegistration registration{
    {"record",
     "  record OUT.wav [--device ID] [--seconds S] [--rate HZ] [--mono] [--append]\n"
     "                     record the sound input to a WAV file (until S seconds or Ctrl-C)\n",
     record}};

} // namespace

// tonalis-cli mix: audio files one after another with cross-fades through the wave mixer, played
// on a wave output device or rendered to a WAV file, the way the mix list plays its list.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/jobs/OutputNames.h"
#include "app/media/MMWaveMixer.h"
#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "devices/wave/MMWaveOut.h"
#include "files/audiofile/MMAudioFile.h"
#include "files/riff/RiffWave.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

// --crossfade defaults to "0" and --device to "-1", so mix can dereference their values without
// checking.
const CliSyntax syntax{
    "mix",
    "Usage: tonalis-cli mix FILE... [--crossfade SECONDS] [--out OUT.wav] [--force] [--device ID]\n"
    "\n"
    "Plays the audio files one after another, each next one starting SECONDS before the end of\n"
    "the one before, so the two overlap (default 0). With --out the mix is written to a 16-bit\n"
    "stereo WAV file instead, at the rate of the first file; an interrupted or failed mix leaves\n"
    "no OUT.wav behind.\n",
    {
        {"--crossfade", CliKind::Number, "SECONDS",
         "overlap of neighbouring files (at most half the shortest file)", 0, 1e9, "0",
         "--crossfade takes seconds, not '%s'"},
        {"--out", CliKind::Text, "OUT.wav", "render to this file instead of playing"},
        {"--force", CliKind::Flag, "", "replace an existing OUT.wav"},
        {"--device", CliKind::Integer, "ID", "wave output device when playing (default -1, the system's)", -1,
         1 << 20, "-1", "--device takes a whole number, not '%s'"},
    },
};

int fail(std::string message) {
    return CliFail("mix", std::move(message));
}

// lengthMs comes from probing the file; startMs is where the file begins on the shared timeline.
struct Entry {
    std::string path;
    int64_t lengthMs = 0;
    int64_t startMs = 0;
};

// Two file players take turns on ports 0 and 1, as in the mix list: when one has finished its
// file, it loads the next file for its port and waits for that file's start.
class MixSchedule {
public:
    // Port p plays entries p, p + 2, p + 4 and so on. With five files, port 0 gets 0, 2, 4 and
    // port 1 gets 1, 3. With a single file, port 1 is never given a file.
    MixSchedule(TMMWaveMixer& mixer, std::vector<Entry> entries)
        : mixer_(mixer), entries_(std::move(entries)) {
        for (int port = 0; port < 2; ++port) {
            files_[port] = std::make_unique<TMMAudioFile>();
            next_[port] = port;
            if (load(port)) mixer_.SetPort(port, files_[port].get());
        }
    }
    // Main thread, between pulls: a port whose file has ended gets its next file.
    void Advance() {
        // A port is skipped while its file is still playing, or once its share of the entries is
        // used up.
        for (int port = 0; port < 2; ++port) {
            if (next_[port] >= static_cast<int>(entries_.size()) || !mixer_.PortDone(port)) continue;
            // The done flag is cleared only after a new file is loaded, so the mixer starts it at
            // the start set in load.
            if (load(port)) mixer_.SetPortDone(port, false);
        }
    }

private:
    bool load(int port) {
        // Returns false once this port's indices pass the end, leaving the port as it is.
        if (next_[port] >= static_cast<int>(entries_.size())) return false;
        const Entry& entry = entries_[next_[port]];
        // The index moves by two because the ports alternate through the list.
        next_[port] += 2;
        files_[port]->SetFileName(entry.path);
        mixer_.SetPortStart(port, entry.startMs);
        return true;
    }
    TMMWaveMixer& mixer_;
    std::vector<Entry> entries_;
    // The schedule owns both players, and each port reuses the same player for every file it is
    // given. The mixer is given raw pointers to these players.
    std::unique_ptr<TMMAudioFile> files_[2];
    int next_[2] = {0, 0};
};

// The mix is written under a hidden work name beside OUT and renamed into place once complete.
int render(TMMWaveMixer& mixer, MixSchedule& schedule, const std::string& out, int64_t totalMs) {
    // All writing goes to the work file, and OUT is only touched by the rename at the end.
    const std::filesystem::path work = WorkFileName(out);
    PRiffWaveInfo info;
    if (RiffWaveFromFormat(mixer.PWaveFormat(), info) != rcOK ||
        RiffWaveCreate(info.get(), work.string()) != rcOK)
        return fail("cannot create " + out);
    // The mixer's buffer size matches the 65536-byte data vector that each BufferLoad fills.
    mixer.SetBufferSize(65536);
    // The mixer is driven through Opened and Started before pulling, and Stopped and Closed
    // afterwards, as a device would drive it.
    mixer.Opened();
    mixer.Started();
    std::vector<uint8_t> data(65536);
    CliProgress progress("mixing");
    const int64_t totalFrames = MsToSamples64(mixer.PWaveFormat(), totalMs);
    bool more = true;
    bool written = true;
    // The loop ends when the mixer says there is no more, when an interrupt is requested, when a
    // pull yields no bytes, or when a write falls short.
    while (more && !CliInterruptGuard::Requested()) {
        // Advance runs before every pull, so a port whose file just ended has its next file loaded
        // before the mixer reads from it again.
        schedule.Advance();
        TMMAudioBuffer buffer{};
        buffer.lpData = data.data();
        buffer.dwBufferLength = static_cast<uint32_t>(data.size());
        mixer.BufferLoad(&buffer, more);
        if (buffer.dwBytesRecorded == 0) break;
        // A short write, such as on a full disk, ends the loop and later removes the work file.
        if (RiffWaveWrite(info.get(), data.data(), static_cast<int32_t>(buffer.dwBytesRecorded)) !=
            static_cast<int32_t>(buffer.dwBytesRecorded)) {
            written = false;
            break;
        }
        // Progress counts frames on the timeline against the total in frames, both at the mixer's
        // format.
        progress.update(static_cast<uint64_t>(mixer.TimelineSamples()), static_cast<uint64_t>(totalFrames));
    }
    progress.finish();
    mixer.Stopped();
    mixer.Closed();
    // The file is finished and freed even after a failure, and before any removal.
    const int finished = RiffWaveFinish(info.get());
    RiffWaveFree(info);
    std::error_code error;
    // On a failed write or finish, the work file is removed and an existing OUT is left unchanged.
    if (!written || finished != rcOK) {
        std::filesystem::remove(work, error);
        return fail("could not write " + out + " (disk full?)");
    }
    // An interrupt is checked only after the file is closed, so the partial work file is removed
    // and not renamed.
    if (CliInterruptGuard::Requested()) {
        std::filesystem::remove(work, error);
        fail("interrupted; nothing written");
        return CliInterruptGuard::ExitStatus();
    }
    // The rename replaces an existing OUT; the --force check in mix has already decided whether
    // that is allowed.
    std::filesystem::rename(work, out, error);
    if (error) {
        // The removal reuses error, so the rename's error code is not kept past this point.
        std::filesystem::remove(work, error);
        return fail("cannot write " + out);
    }
    return 0;
}

int playMix(TMMWaveMixer& mixer, MixSchedule& schedule, TMMDeviceId device, int64_t totalMs,
            FirstErrorHandler& errors) {
    TMMWaveOut out;
    out.SetDeviceID(device);
    // An unknown device id leaves the output at InvalidId, which is reported here before anything
    // starts.
    if (out.GetDeviceID() == InvalidId) return fail("no output device " + std::to_string(device));
    // Playback uses 8 buffers of 16384 bytes from the mixer.
    out.SetBufferSize(16384);
    out.SetNumBuffers(8);
    out.SetInput(&mixer);
    bool stopped = false;
    // The device's stop event is one of the loop's exit conditions.
    out.OnStop = [&](TMMComponent*) { stopped = true; };
    out.StartDevice();
    CliProgress progress("playing");
    // The schedule starts each file on time: the loop looks at it every few milliseconds.
    MainThreadDispatcher::Instance().ServeUntil(
        [&] {
            schedule.Advance();
            // Progress here is in bytes: the output position, with negative values shown as 0,
            // against the total length converted to bytes. The conversion takes totalMs as a
            // 32-bit value.
            progress.update(
                static_cast<uint64_t>(std::max<int64_t>(0, out.GetPosition())),
                static_cast<uint64_t>(MsToBytes(out.PWaveFormat(), static_cast<int32_t>(totalMs))));
            // Playback ends when the device stops, when the error handler records a first error,
            // or on Ctrl-C. The one-year timeout only bounds the wait.
            return stopped || !errors.Message().empty() || CliInterruptGuard::Requested();
        },
        std::chrono::hours(24 * 365), std::chrono::milliseconds(5));
    progress.finish();
    out.StopDevice();
    out.CloseDevice();
    // The first recorded error, if any, decides the exit status.
    return errors.Message().empty() ? 0 : fail(errors.Message());
}

int mix(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    const auto& paths = arguments->Positional;
    if (paths.empty()) return syntax.Wrong("");
    const std::string out = arguments->Text("--out").value_or("");
    // Dereferencing is fine because the syntax gives --crossfade a default of "0".
    const double crossfade = *arguments->Number("--crossfade");
    const bool force = arguments->Has("--force");
    const auto device = static_cast<TMMDeviceId>(*arguments->Integer("--device"));

    // Lengths first: they fix every file's start on the common timeline.
    std::vector<Entry> entries;
    // The rate is replaced by the first file's rate, because a missing or unplayable file returns
    // before entries is filled.
    uint32_t rate = 44100;
    for (const std::string& path : paths) {
        if (!std::filesystem::is_regular_file(path)) return fail("no such file: " + path);
        if (!out.empty()) {
            std::error_code ignored;
            // Errors from equivalent are ignored; for an OUT that does not exist yet, it reports
            // false.
            if (std::filesystem::equivalent(path, out, ignored))
                return fail("OUT.wav is one of the files to mix");
        }
        try {
            TMMAudioFile probe;
            probe.SetFileName(path);
            if (probe.IsEmpty() || !probe.PWaveFormat()) return fail("cannot play " + path);
            if (entries.empty()) rate = probe.PWaveFormat()->nSamplesPerSec;
            entries.push_back({path, probe.Length(), 0});
        } catch (const std::exception& e) {
            return fail(path + ": " + e.what());
        }
    }
    // entries is not empty here, since paths is non-empty and every path is either added or ends
    // the command.
    int64_t shortest = entries[0].lengthMs;
    for (const Entry& e : entries)
        shortest = std::min(shortest, e.lengthMs);
    // The overlap is capped at half the shortest file. For --crossfade 5 with files of 8000 and
    // 20000 ms, llround gives 5000 and the cap gives 4000, so the overlap is 4000.
    const int64_t overlap = std::min<int64_t>(std::llround(crossfade * 1000), shortest / 2);
    int64_t at = 0;
    // Each start is the previous start plus that file's length minus the overlap. In that example
    // the starts are 0 and 4000, and totalMs is 24000.
    for (Entry& e : entries) {
        e.startMs = at;
        at += e.lengthMs - overlap;
    }
    const int64_t totalMs = entries.back().startMs + entries.back().lengthMs;
    // The existence check comes after probing, so a missing or unplayable input is reported first.
    if (!out.empty() && !force && std::filesystem::exists(out))
        return fail(out + " exists (use --force to replace it)");

    auto errors = std::make_shared<FirstErrorHandler>();
    // Errors reported through the error handler service are collected while the mix runs. The
    // previous handler is restored below after the try, whether it ended normally or by exception.
    auto previous = SetErrorHandlerService(errors);
    CliInterruptGuard interruptGuard;
    int result = 0;
    try {
        TMMWaveMixer mixer;
        mixer.SetSampleRate(static_cast<int>(rate));
        mixer.SetEndTime(totalMs);
        // The schedule gets a copy of the entries and sets up both ports before anything is played
        // or rendered.
        MixSchedule schedule(mixer, entries);
        result = out.empty() ? playMix(mixer, schedule, device, totalMs, *errors)
                             : render(mixer, schedule, out, totalMs);
        // The summary is printed only for a successful render, not for playback.
        if (result == 0 && !out.empty())
            std::printf("%s: %.3f s from %zu files\n", out.c_str(), totalMs / 1000.0, entries.size());
    } catch (const std::exception& e) {
        result = fail(e.what());
    }
    SetErrorHandlerService(previous);
    return result;
}

CliCommandRegistration registration{
    {"mix",
     "  mix FILE... [--crossfade SECONDS] [--out OUT.wav]\n"
     "                     play (or render) files one after another with cross-fades\n",
     mix}};

} // namespace

// tonalis-cli mix: audio files one after another with cross-fades through the wave mixer, played
// on a wave output device or rendered to a WAV file, the way the mix list plays its list.

#include <QCoreApplication>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/media/MMWaveMixer.h"
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "devices/wave/MMWaveOut.h"
#include "files/audiofile/MMAudioFile.h"
#include "files/riff/RiffWave.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

constexpr const char* Usage =
    "Usage: tonalis-cli mix FILE... [--crossfade SECONDS] [--out OUT.wav] [--force] [--device ID]\n"
    "\n"
    "Plays the audio files one after another, each next one starting SECONDS before the end of\n"
    "the one before, so the two overlap (default 0). With --out the mix is written to a 16-bit\n"
    "stereo WAV file instead, at the rate of the first file.\n"
    "\n"
    "  --crossfade SECONDS   overlap of neighbouring files (at most half the shortest file)\n"
    "  --out OUT.wav         render to this file instead of playing\n"
    "  --force               replace an existing OUT.wav\n"
    "  --device ID           wave output device when playing (default -1, the system's)\n";

int fail(std::string message) {
    return CliFail("mix", std::move(message));
}

struct Entry {
    std::string path;
    int64_t lengthMs = 0;
    int64_t startMs = 0;
};

// Two file players take turns on ports 0 and 1, as in the mix list: when one has finished its
// file, it loads the next file for its port and waits for that file's start.
class MixSchedule {
public:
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
        for (int port = 0; port < 2; ++port) {
            if (next_[port] >= static_cast<int>(entries_.size()) || !mixer_.PortDone(port)) continue;
            if (load(port)) mixer_.SetPortDone(port, false);
        }
    }

private:
    bool load(int port) {
        if (next_[port] >= static_cast<int>(entries_.size())) return false;
        const Entry& entry = entries_[next_[port]];
        next_[port] += 2;
        files_[port]->SetFileName(entry.path);
        mixer_.SetPortStart(port, entry.startMs);
        return true;
    }
    TMMWaveMixer& mixer_;
    std::vector<Entry> entries_;
    std::unique_ptr<TMMAudioFile> files_[2];
    int next_[2] = {0, 0};
};

int render(TMMWaveMixer& mixer, MixSchedule& schedule, const std::string& out, int64_t totalMs) {
    PRiffWaveInfo info;
    if (RiffWaveFromFormat(mixer.PWaveFormat(), info) != rcOK || RiffWaveCreate(info.get(), out) != rcOK)
        return fail("cannot create " + out);
    mixer.SetBufferSize(65536);
    mixer.Opened();
    mixer.Started();
    std::vector<uint8_t> data(65536);
    CliProgress progress("mixing");
    const int64_t totalFrames = MsToSamples64(mixer.PWaveFormat(), totalMs);
    bool more = true;
    bool written = true;
    while (more && !CliInterruptGuard::Requested()) {
        schedule.Advance();
        TMMAudioBuffer buffer{};
        buffer.lpData = data.data();
        buffer.dwBufferLength = static_cast<uint32_t>(data.size());
        mixer.BufferLoad(&buffer, more);
        if (buffer.dwBytesRecorded == 0) break;
        if (RiffWaveWrite(info.get(), data.data(), static_cast<int32_t>(buffer.dwBytesRecorded)) !=
            static_cast<int32_t>(buffer.dwBytesRecorded)) {
            written = false;
            break;
        }
        progress.update(static_cast<uint64_t>(mixer.TimelineSamples()), static_cast<uint64_t>(totalFrames));
    }
    progress.finish();
    mixer.Stopped();
    mixer.Closed();
    const int finished = RiffWaveFinish(info.get());
    RiffWaveFree(info);
    if (!written || finished != rcOK) return fail("could not write " + out + " (disk full?)");
    if (CliInterruptGuard::Requested())
        return fail("interrupted; " + out + " holds the mix up to that point");
    return 0;
}

int playMix(TMMWaveMixer& mixer, MixSchedule& schedule, TMMDeviceId device, int64_t totalMs,
            FirstErrorHandler& errors) {
    TMMWaveOut out;
    out.SetDeviceID(device);
    if (out.GetDeviceID() == InvalidId) return fail("no output device " + std::to_string(device));
    out.SetBufferSize(16384);
    out.SetNumBuffers(8);
    out.SetInput(&mixer);
    bool stopped = false;
    out.OnStop = [&](TMMComponent*) { stopped = true; };
    out.StartDevice();
    CliProgress progress("playing");
    while (!stopped && errors.Message().empty()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        MainThreadDispatcher::Instance().ProcessPending();
        schedule.Advance();
        if (CliInterruptGuard::Requested()) break;
        progress.update(static_cast<uint64_t>(std::max<int64_t>(0, out.GetPosition())),
                        static_cast<uint64_t>(MsToBytes(out.PWaveFormat(), static_cast<int32_t>(totalMs))));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    progress.finish();
    out.StopDevice();
    out.CloseDevice();
    return errors.Message().empty() ? 0 : fail(errors.Message());
}

int mix(int argc, char** argv) {
    std::vector<std::string> paths;
    std::string out;
    double crossfade = 0;
    bool force = false;
    TMMDeviceId device = MapperId;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--crossfade" || arg == "--out" || arg == "--device") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tonalis-cli mix: %s needs a value\n", arg.c_str());
                return 2;
            }
            const char* text = argv[++i];
            if (arg == "--out") {
                out = text;
            } else if (arg == "--crossfade") {
                const auto seconds = CliParseNumber(text);
                if (!seconds || *seconds < 0 || !std::isfinite(*seconds)) {
                    std::fprintf(stderr, "tonalis-cli mix: --crossfade takes seconds, not '%s'\n", text);
                    return 2;
                }
                crossfade = *seconds;
            } else {
                const auto id = CliParseInteger(text);
                if (!id) {
                    std::fprintf(stderr, "tonalis-cli mix: --device takes a whole number, not '%s'\n", text);
                    return 2;
                }
                device = static_cast<TMMDeviceId>(*id);
            }
        } else if (arg == "--force") {
            force = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "tonalis-cli mix: unknown option '%s'\n", arg.c_str());
            return 2;
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }

    // Lengths first: they fix every file's start on the common timeline.
    std::vector<Entry> entries;
    uint32_t rate = 44100;
    for (const std::string& path : paths) {
        if (!std::filesystem::is_regular_file(path)) return fail("no such file: " + path);
        if (!out.empty()) {
            std::error_code ignored;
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
    int64_t shortest = entries[0].lengthMs;
    for (const Entry& e : entries)
        shortest = std::min(shortest, e.lengthMs);
    const int64_t overlap = std::min<int64_t>(std::llround(crossfade * 1000), shortest / 2);
    int64_t at = 0;
    for (Entry& e : entries) {
        e.startMs = at;
        at += e.lengthMs - overlap;
    }
    const int64_t totalMs = entries.back().startMs + entries.back().lengthMs;
    if (!out.empty() && !force && std::filesystem::exists(out))
        return fail(out + " exists (use --force to replace it)");

    auto errors = std::make_shared<FirstErrorHandler>();
    auto previous = SetErrorHandlerService(errors);
    CliInterruptGuard interruptGuard;
    int result = 0;
    try {
        TMMWaveMixer mixer;
        mixer.SetSampleRate(static_cast<int>(rate));
        mixer.SetEndTime(totalMs);
        MixSchedule schedule(mixer, entries);
        result = out.empty() ? playMix(mixer, schedule, device, totalMs, *errors)
                             : render(mixer, schedule, out, totalMs);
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

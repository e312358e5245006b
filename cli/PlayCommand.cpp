// tonalis-cli play: one audio file through the audio player, on the wave output or DirectSound.

#include <QCoreApplication>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/media/MMAudioPlayer.h"
#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

constexpr const char* Usage =
    "Usage: tonalis-cli play FILE [--device ID] [--dsound] [--volume V] [--pan P] [--pitch PERCENT]\n"
    "                        [--start MS]\n"
    "\n"
    "Plays an audio file (WAV, MP3, ...) until its end or Ctrl-C, showing the position on a\n"
    "terminal.\n"
    "\n"
    "  --device ID       output device: a wave output id ('tonalis-cli devices'; default -1, the\n"
    "                    system's), or with --dsound a DirectSound device (0, the default, first)\n"
    "  --dsound          play through the DirectSound-style output (PulseAudio)\n"
    "  --volume V        0 to 32768, 16384 is unchanged (DirectSound: at most 16384)\n"
    "  --pan P           -32768 (left) to 32768 (right)\n"
    "  --pitch PERCENT   -50 to 50: speed and pitch change together\n"
    "  --start MS        start at this position\n";

int fail(std::string message) {
    return CliFail("play", std::move(message));
}

std::string clock(int64_t ms) {
    char text[32];
    ms = std::max<int64_t>(0, ms);
    std::snprintf(text, sizeof text, "%02lld:%02lld.%lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms / 100 % 10));
    return text;
}

int play(int argc, char** argv) {
    std::string path;
    std::optional<long long> device, volume, pan, start;
    std::optional<double> pitch;
    bool dsound = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tonalis-cli play: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--dsound") {
            dsound = true;
        } else if (arg == "--device" || arg == "--volume" || arg == "--pan" || arg == "--start") {
            const char* text = value(arg.c_str());
            if (!text) return 2;
            const auto number = CliParseInteger(text);
            if (!number) {
                std::fprintf(stderr, "tonalis-cli play: %s takes a whole number, not '%s'\n", arg.c_str(),
                             text);
                return 2;
            }
            (arg == "--device" ? device : arg == "--volume" ? volume : arg == "--pan" ? pan : start) = number;
        } else if (arg == "--pitch") {
            const char* text = value("--pitch");
            if (!text) return 2;
            pitch = CliParseNumber(text);
            if (!pitch) {
                std::fprintf(stderr, "tonalis-cli play: --pitch takes a number, not '%s'\n", text);
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "tonalis-cli play: unknown option '%s'\n", arg.c_str());
            return 2;
        } else if (path.empty()) {
            path = arg;
        } else {
            std::fprintf(stderr, "tonalis-cli play: only one FILE, not also '%s'\n", arg.c_str());
            return 2;
        }
    }
    if (path.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    if (!std::filesystem::is_regular_file(path)) return fail("no such file: " + path);

    auto errors = std::make_shared<FirstErrorHandler>();
    auto previous = SetErrorHandlerService(errors);
    int result = 0;
    try {
        TMMAudioPlayer player;
        player.SetUseDSound(dsound);
        if (dsound) {
            // The ring keeps a quarter second ahead; the buffers must hold more than that.
            player.SetBufferSize(16384);
            player.SetNumBuffers(8);
        }
        player.SetDeviceID(device ? static_cast<TMMDeviceId>(*device) : (dsound ? 0 : MapperId));
        if (player.DeviceID() == InvalidId)
            throw EMMAudioPlayerError("no output device " + std::to_string(device.value_or(0)));
        player.SetFileName(path);
        if (player.AudioFile().IsEmpty()) return fail("cannot play " + path);
        if (volume) player.SetVolume(static_cast<int32_t>(*volume));
        if (pan) player.SetPanning(static_cast<int32_t>(*pan));
        if (pitch) player.SetPitch(static_cast<float>(*pitch));
        if (start) player.SetPosition(static_cast<int32_t>(*start));
        bool stopped = false;
        player.OnStop = [&](TMMComponent*) { stopped = true; };
        const int64_t length = player.AudioFile().Length();
        const bool terminal = isatty(STDERR_FILENO);
        CliInterruptGuard interruptGuard;
        player.Play();
        auto lastShown = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        while (!stopped && errors->Message().empty()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            MainThreadDispatcher::Instance().ProcessPending();
            if (CliInterruptGuard::Requested()) {
                player.Stop();
                break;
            }
            if (terminal && std::chrono::steady_clock::now() - lastShown > std::chrono::milliseconds(100)) {
                lastShown = std::chrono::steady_clock::now();
                std::fprintf(stderr, "\r%s / %s ", clock(player.Position()).c_str(), clock(length).c_str());
                std::fflush(stderr);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (terminal) std::fprintf(stderr, "\n");
        if (!errors->Message().empty()) result = fail(errors->Message());
    } catch (const std::exception& e) {
        result = fail(e.what());
    }
    SetErrorHandlerService(previous);
    return result;
}

CliCommandRegistration registration{
    {"play",
     "  play FILE [--dsound] [--device ID] [--volume V] [--pan P] [--pitch PERCENT] [--start MS]\n"
     "                     play an audio file through the audio player\n",
     play}};

} // namespace

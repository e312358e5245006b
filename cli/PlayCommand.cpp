// tonalis-cli play: one audio file through the audio player, on the wave output or DirectSound.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/media/MMAudioPlayer.h"
#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

// Each option entry gives its name, its kind, the placeholder shown in the usage, its help text, a
// lower and an upper bound, and a message with '%s' for a value that does not parse; --device
// accepts -1 up to 1 << 20.
const CliSyntax syntax{
    "play",
    "Usage: tonalis-cli play FILE [--device ID] [--dsound] [--volume V] [--pan P] [--pitch PERCENT]\n"
    "                        [--start MS]\n"
    "\n"
    "Plays an audio file (WAV, MP3, ...) until its end or Ctrl-C, showing the position on a\n"
    "terminal.\n",
    {
        {"--device", CliKind::Integer, "ID",
         "output device: a wave output id ('tonalis-cli devices'; default -1, the\n"
         "system's), or with --dsound a DirectSound device (0, the default, first)",
         -1, 1 << 20, nullptr, "--device takes a whole number, not '%s'"},
        {"--dsound", CliKind::Flag, "", "play through the DirectSound-style output (PulseAudio)"},
        {"--volume", CliKind::Integer, "V", "0 to 32768, 16384 is unchanged (DirectSound: at most 16384)",
         -1e18, 1e18, nullptr, "--volume takes a whole number, not '%s'"},
        {"--pan", CliKind::Integer, "P", "-32768 (left) to 32768 (right)", -1e18, 1e18, nullptr,
         "--pan takes a whole number, not '%s'"},
        {"--pitch", CliKind::Number, "PERCENT", "-50 to 50: speed and pitch change together", 0, 0, nullptr,
         "--pitch takes a number, not '%s'"},
        {"--start", CliKind::Integer, "MS", "start at this position", -1e18, 1e18, nullptr,
         "--start takes a whole number, not '%s'"},
    },
};

// The value CliFail returns, under the command name "play", is used as the command's exit status.
int fail(std::string message) {
    return CliFail("play", std::move(message));
}

// Negative positions are shown as 0, and minutes are not capped at 59. For example, 83456 ms gives
// 83456 / 60000 = 1 minute, 83456 / 1000 % 60 = 23 seconds and 83456 / 100 % 10 = 4 tenths, which
// is "01:23.4".
std::string clock(int64_t ms) {
    char text[32];
    ms = std::max<int64_t>(0, ms);
    std::snprintf(text, sizeof text, "%02lld:%02lld.%lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms / 100 % 10));
    return text;
}

int play(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    // No FILE at all is a usage error with no extra message.
    if (arguments->Positional.empty()) return syntax.Wrong("");
    if (arguments->Positional.size() > 1)
        return syntax.Wrong("only one FILE, not also '" + arguments->Positional[1] + "'");
    const std::string path = arguments->Positional[0];
    const auto device = arguments->Integer("--device"), volume = arguments->Integer("--volume");
    const auto pan = arguments->Integer("--pan"), start = arguments->Integer("--start");
    const auto pitch = arguments->Number("--pitch");
    const bool dsound = arguments->Has("--dsound");
    // A missing or non-regular path is refused before a player or an output device is set up.
    if (!std::filesystem::is_regular_file(path)) return fail("no such file: " + path);

    // The first error that the player reports through the error service is kept here, and the loop
    // below stops on it; the previous handler is put back after the try block.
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
        // An explicit --device is used as given; otherwise DirectSound takes device 0 and the wave
        // output takes the mapper.
        player.SetDeviceID(device ? static_cast<TMMDeviceId>(*device) : (dsound ? 0 : MapperId));
        // An id that the player does not take leaves DeviceID at InvalidId; without --device the
        // message names device 0.
        if (player.DeviceID() == InvalidId)
            throw EMMAudioPlayerError("no output device " + std::to_string(device.value_or(0)));
        player.SetFileName(path);
        // An empty audio file after SetFileName means the file could not be opened for playing.
        if (player.AudioFile().IsEmpty()) return fail("cannot play " + path);
        if (volume) player.SetVolume(static_cast<int32_t>(*volume));
        if (pan) player.SetPanning(static_cast<int32_t>(*pan));
        if (pitch) player.SetPitch(static_cast<float>(*pitch));
        if (start) player.SetPosition(static_cast<int32_t>(*start));
        bool stopped = false;
        // The stop handler only raises a flag, captured by reference, which the serving loop
        // polls.
        player.OnStop = [&](TMMComponent*) { stopped = true; };
        const int64_t length = player.AudioFile().Length();
        // The position line is drawn only when stderr is a terminal, so redirected output gets no
        // carriage-return updates.
        const bool terminal = isatty(STDERR_FILENO);
        CliInterruptGuard interruptGuard;
        player.Play();
        // Backdating by a second makes the first pass draw the position at once instead of after
        // 100 ms.
        auto lastShown = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        // The main-thread dispatcher is served until the predicate returns true. A one-year span
        // acts as no time limit, and the predicate is checked about every 100 ms.
        MainThreadDispatcher::Instance().ServeUntil(
            [&] {
                if (terminal &&
                    std::chrono::steady_clock::now() - lastShown >= std::chrono::milliseconds(100)) {
                    lastShown = std::chrono::steady_clock::now();
                    // The leading '\r' redraws the same line, and the trailing space covers a
                    // character left over when the line gets shorter.
                    std::fprintf(stderr, "\r%s / %s ", clock(player.Position()).c_str(),
                                 clock(length).c_str());
                    std::fflush(stderr);
                }
                // Playback ends at the player's own stop, on the first reported error, or on
                // Ctrl-C.
                return stopped || !errors->Message().empty() || CliInterruptGuard::Requested();
            },
            std::chrono::hours(24 * 365), std::chrono::milliseconds(100));
        // Only an interrupt needs an explicit Stop; in the other two cases the loop ended because
        // the player stopped or reported an error.
        if (CliInterruptGuard::Requested()) player.Stop();
        // The newline ends the line that was redrawn in place.
        if (terminal) std::fprintf(stderr, "\n");
        if (!errors->Message().empty()) result = fail(errors->Message());
    } catch (const std::exception& e) {
        result = fail(e.what());
    }
    SetErrorHandlerService(previous);
    return result;
}

// This static object registers "play" with its summary for the command list and its entry
// function.
CliCommandRegistration registration{
    {"play",
     "  play FILE [--dsound] [--device ID] [--volume V] [--pan P] [--pitch PERCENT] [--start MS]\n"
     "                     play an audio file through the audio player\n",
     play}};

} // namespace

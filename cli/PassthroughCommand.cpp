// tonalis-cli passthrough: the real-time pass-through, input device -> ring buffer in duplex mode
// -> output device, as the main program wires it, without windows.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "devices/wave/MMWaveIn.h"
#include "devices/wave/MMWaveOut.h"
#include "stream/MMErrors.h"
#include "stream/MMRingBuffer.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

// Every option except --seconds has a default, so the Integer values can be dereferenced directly.
// The missing --seconds becomes -1, meaning run until stopped.
const CliSyntax syntax{
    "passthrough",
    "Usage: tonalis-cli passthrough [--in ID] [--out ID] [--rate HZ] [--buffer BYTES]\n"
    "                               [--buffers N] [--seconds S]\n"
    "\n"
    "Plays what the input device records on the output device, through a ring buffer\n"
    "in duplex mode, as Tonalis's real-time mode does (16-bit stereo, both devices on\n"
    "threads of their own). Runs until Ctrl-C (or SIGTERM), or for S seconds; then tells how\n"
    "often the ring buffer overflowed and ran empty, the input device overran and the\n"
    "output device underran (a device that was suspended and could not resume counts\n"
    "once). Devices recover from under- and overruns, suspends and interrupted calls.\n",
    {
        {"--in", CliKind::Integer, "ID", "input device (default -1, the system default device)", -1, 1 << 20,
         "-1", "--in needs a whole number from -1 to 1048576, not %s"},
        {"--out", CliKind::Integer, "ID", "output device (default -1)", -1, 1 << 20, "-1",
         "--out needs a whole number from -1 to 1048576, not %s"},
        {"--rate", CliKind::Integer, "HZ", "sample rate, 8000 to 100000 (default 44100)", 8000, 100000,
         "44100", "--rate needs a whole number from 8000 to 100000, not %s"},
        {"--buffer", CliKind::Integer, "BYTES", "bytes per buffer, at least 32 (default 8192)", 32, 1 << 24,
         "8192", "--buffer needs a whole number from 32 to 16777216, not %s"},
        {"--buffers", CliKind::Integer, "N", "buffers per device, 2 to 500 (default 4)", 2,
         TMMWaveOut::MaxNumBuffers, "4", "--buffers needs a whole number from 2 to 500, not %s"},
        {"--seconds", CliKind::Number, "S", "stop after S seconds", 1e-9, 1e12, nullptr,
         "--seconds needs a positive number, not %s"},
    },
    "\n"
    "'tonalis-cli devices' lists the device ids.\n",
};

int fail(const std::string& text) {
    return CliFail("passthrough", text);
}

int passthrough(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    if (!arguments->Positional.empty())
        return syntax.Wrong("unknown option '" + arguments->Positional[0] + "'");
    const long long inId = *arguments->Integer("--in"), outId = *arguments->Integer("--out");
    const long long rate = *arguments->Integer("--rate"), bufferBytes = *arguments->Integer("--buffer");
    const long long buffers = *arguments->Integer("--buffers");
    const double seconds = arguments->Number("--seconds").value_or(-1);

    // The handler records the first error from the device threads. Restore puts the previous
    // handler back on every return path, including the early fail() returns.
    auto failures = std::make_shared<FirstErrorHandler>();
    auto previousHandler = SetErrorHandlerService(failures);
    struct Restore {
        std::shared_ptr<ErrorHandlerService> handler;
        ~Restore() { SetErrorHandlerService(handler); }
    } restore{previousHandler};

    // The counters are atomic so the ring's events can bump them while the main thread reads them
    // at the end.
    std::atomic<long> overflows{0}, empties{0};
    TMMWaveIn in;
    TMMRingBuffer ring;
    TMMWaveOut out;
    in.SetDeviceID(static_cast<TMMDeviceId>(inId));
    out.SetDeviceID(static_cast<TMMDeviceId>(outId));
    // Having no devices at all is reported before an id is checked, which gives a plainer message.
    if (in.DeviceCount() == 0) return fail("no sound input device found");
    if (out.DeviceCount() == 0) return fail("no sound output device found");
    // An id that matches no device leaves the component at InvalidId.
    if (in.DeviceID() == InvalidId)
        return fail("there is no input device " + std::to_string(inId) + " (see 'tonalis-cli devices')");
    if (out.DeviceID() == InvalidId)
        return fail("there is no output device " + std::to_string(outId) + " (see 'tonalis-cli devices')");
    try {
        // Only the rate is chosen; the format is always 16-bit stereo.
        in.SetMode(mStereo);
        in.SetBitLength(b16Bit);
        in.SetSampleRate(static_cast<int>(rate));
        in.SetBufferSize(static_cast<int32_t>(bufferBytes));
        in.SetNumBuffers(static_cast<int>(buffers));
        in.SetCallBackMode(cmThread);
        in.SetPriority(tpHighest);
        // The ring's entry count set below is max(2, 8192 / bufferBytes). 8192 bytes gives 2, 512
        // gives 16, 32 gives 256, and any size above 8192 divides to 0, then rises to 2.
        ring.SetQueueMode(qmDuplex);
        // Two entries as the main program has at the default size; small buffers arrive in bursts
        // of the sound server's period, so the ring holds at least 8192 bytes.
        ring.SetNumBuffers(static_cast<int>(std::max<long long>(2, 8192 / bufferBytes)));
        ring.OnOverlow = [&](TMMComponent*) { overflows.fetch_add(1); };
        ring.OnEmpty = [&](TMMComponent*) { empties.fetch_add(1); };
        out.SetNumBuffers(static_cast<int>(buffers));
        out.SetCallBackMode(cmThread);
        out.SetPriority(tpHighest);
        in.SetOutput(&ring);
        ring.SetOutput(&out); // the output's buffer size follows the input's at open

        // The buffer count and size printed are read back from the input device after the settings
        // above.
        std::fprintf(stderr, "passthrough: '%s' -> '%s', %lld Hz 16-bit stereo, %d x %d bytes; %s\n",
                     in.ProductName().c_str(), out.ProductName().c_str(), rate, in.NumBuffers(),
                     in.BufferSize(), seconds > 0 ? "running" : "Ctrl-C stops");
        // Only the input is started here; the loop below then watches both devices' started state.
        in.StartDevice();
    } catch (const EMMError& e) {
        return fail(e.what());
    }

    // With no --seconds, limit is negative, but it is only used when seconds is positive.
    const auto limit = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    const auto started = std::chrono::steady_clock::now();
    auto& dispatcher = MainThreadDispatcher::Instance();
    {
        // Ctrl-C and SIGTERM are the ordinary end of a run without --seconds.
        CliInterruptGuard interruptGuard;
        // The loop ends on Ctrl-C, on a first recorded error, when either device stops, or when
        // the time limit is reached.
        dispatcher.ServeUntil(
            [&] {
                return CliInterruptGuard::Requested() || !failures->Message().empty() ||
                       !in.DeviceStarted() || !out.DeviceStarted() ||
                       (seconds > 0 && std::chrono::steady_clock::now() - started >= limit);
            },
            seconds > 0 ? limit : std::chrono::hours(24 * 365));
    }

    // The first error from the run is taken before closing, so a later error from the close cannot
    // replace it.
    std::string error = failures->Message();
    try {
        // Only the input is closed here; the wait below expects both devices to close.
        in.CloseDevice();
    } catch (const EMMError& e) {
        if (error.empty()) error = e.what();
    }
    // A device that was handling a buffer finishes it first and then closes.
    if (!dispatcher.ServeUntil([&] { return !in.DeviceOpen() && !out.DeviceOpen(); },
                               std::chrono::seconds(10)) &&
        error.empty())
        error = "the devices did not close within 10 seconds";
    // An error recorded while the devices were closing is used if nothing else went wrong before.
    if (error.empty()) error = failures->Message();
    if (!error.empty()) return fail(error);
    // The reported running time includes the time spent closing the devices.
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The overflow and empty counts come from the ring's events; the overrun and underrun counts
    // are read from the devices.
    std::fprintf(stderr,
                 "passthrough: stopped after %.1f s; the ring buffer overflowed %ld and ran empty %ld times; "
                 "the input overran %llu and the output underran %llu times\n",
                 ran, overflows.load(), empties.load(), static_cast<unsigned long long>(in.Overruns()),
                 static_cast<unsigned long long>(out.Underruns()));
    return 0;
}

CliCommandRegistration registration{
    {"passthrough",
     "  passthrough        play the input device on the output device in real time\n"
     "                     (--in ID --out ID --rate HZ --buffer BYTES --buffers N --seconds S)\n",
     passthrough}};

} // namespace

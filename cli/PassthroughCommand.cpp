// tonalis-cli passthrough: the real-time pass-through, input device -> ring buffer in duplex mode
// -> output device, as the main program wires it, without windows.

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "cli/CliCommand.h"
#include "cli/CliSupport.h"
#include "devices/wave/MMWaveIn.h"
#include "devices/wave/MMWaveOut.h"
#include "stream/MMErrors.h"
#include "stream/MMRingBuffer.h"
#include "stream/MMServices.h"
#include "stream/MainThreadDispatcher.h"

namespace {

std::atomic<bool> interrupted{false};

void onSignal(int) {
    interrupted.store(true);
}

// Device texts carry "\n\r" after the operation's name; one line reads better on a terminal.
std::string oneLine(std::string text) {
    for (size_t at; (at = text.find("\n\r")) != std::string::npos;)
        text.replace(at, 2, " ");
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// Errors raised on the device threads end the run instead of going to a dialog.
class FailureCollector : public ErrorHandlerService {
public:
    void HandleException(std::exception_ptr error) override {
        std::string text = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        std::lock_guard guard(lock_);
        if (first_.empty()) first_ = oneLine(text);
    }
    std::string First() const {
        std::lock_guard guard(lock_);
        return first_;
    }

private:
    mutable std::mutex lock_;
    std::string first_;
};

int usage(FILE* to) {
    std::fprintf(to, "Usage: tonalis-cli passthrough [--in ID] [--out ID] [--rate HZ] [--buffer BYTES]\n"
                     "                               [--buffers N] [--seconds S]\n"
                     "\n"
                     "Plays what the input device records on the output device, through a ring buffer\n"
                     "in duplex mode, as Tonalis's real-time mode does (16-bit stereo, both devices on\n"
                     "threads of their own). Runs until Ctrl-C, or for S seconds; then tells how\n"
                     "often the ring buffer overflowed and ran empty, the input device overran and the\n"
                     "output device underran (a device that was suspended and could not resume counts\n"
                     "once). Devices recover from under- and overruns, suspends and interrupted calls.\n"
                     "\n"
                     "  --in ID          input device (default -1, the system default device)\n"
                     "  --out ID         output device (default -1)\n"
                     "  --rate HZ        sample rate, 8000 to 100000 (default 44100)\n"
                     "  --buffer BYTES   bytes per buffer, at least 32 (default 8192)\n"
                     "  --buffers N      buffers per device, 2 to 500 (default 4)\n"
                     "  --seconds S      stop after S seconds\n"
                     "\n"
                     "'tonalis-cli devices' lists the device ids.\n");
    return to == stdout ? 0 : 2;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "tonalis-cli passthrough: %s\n", oneLine(text).c_str());
    return 1;
}

// Main thread: serves the devices' posts until `done` or `timeout`. It sleeps until work comes:
// the devices' threads run the chain, and what ends the run (a stop, a failure) arrives as a post.
// Only Ctrl-C announces itself through no post, hence the bound on each sleep.
bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    constexpr std::chrono::milliseconds SignalCheck{200};
    auto& dispatcher = MainThreadDispatcher::Instance();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Qt's own events (the dispatcher's queued calls among them), then the posts.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        dispatcher.ProcessPending();
        if (done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        dispatcher.WaitForWork(std::min(left, SignalCheck));
    }
}

int passthrough(int argc, char** argv) {
    long long inId = MapperId, outId = MapperId, rate = 44100, bufferBytes = 8192, buffers = 4;
    double seconds = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") return usage(stdout);
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto integer = [&](long long& into, long long low, long long high) -> bool {
            const char* text = value();
            const auto parsed = CliParseInteger(text);
            if (!parsed || *parsed < low || *parsed > high) {
                std::fprintf(stderr,
                             "tonalis-cli passthrough: %s needs a whole number from %lld to %lld%s%s\n",
                             option.c_str(), low, high, text ? ", not " : "", text ? text : "");
                return false;
            }
            into = *parsed;
            return true;
        };
        if (option == "--in") {
            if (!integer(inId, -1, 1 << 20)) return 2;
        } else if (option == "--out") {
            if (!integer(outId, -1, 1 << 20)) return 2;
        } else if (option == "--rate") {
            if (!integer(rate, 8000, 100000)) return 2;
        } else if (option == "--buffer") {
            if (!integer(bufferBytes, 32, 1 << 24)) return 2;
        } else if (option == "--buffers") {
            if (!integer(buffers, 2, TMMWaveOut::MaxNumBuffers)) return 2;
        } else if (option == "--seconds") {
            const char* text = value();
            const auto parsed = CliParseNumber(text);
            if (!parsed || *parsed <= 0) {
                std::fprintf(stderr, "tonalis-cli passthrough: --seconds needs a positive number%s%s\n",
                             text ? ", not " : "", text ? text : "");
                return 2;
            }
            seconds = *parsed;
        } else {
            std::fprintf(stderr, "tonalis-cli passthrough: unknown option '%s'\n", option.c_str());
            return 2;
        }
    }

    auto failures = std::make_shared<FailureCollector>();
    auto previousHandler = SetErrorHandlerService(failures);
    struct Restore {
        std::shared_ptr<ErrorHandlerService> handler;
        ~Restore() { SetErrorHandlerService(handler); }
    } restore{previousHandler};

    std::atomic<long> overflows{0}, empties{0};
    TMMWaveIn in;
    TMMRingBuffer ring;
    TMMWaveOut out;
    in.SetDeviceID(static_cast<TMMDeviceId>(inId));
    out.SetDeviceID(static_cast<TMMDeviceId>(outId));
    if (in.DeviceCount() == 0) return fail("no sound input device found");
    if (out.DeviceCount() == 0) return fail("no sound output device found");
    if (in.DeviceID() == InvalidId)
        return fail("there is no input device " + std::to_string(inId) + " (see 'tonalis-cli devices')");
    if (out.DeviceID() == InvalidId)
        return fail("there is no output device " + std::to_string(outId) + " (see 'tonalis-cli devices')");
    try {
        in.SetMode(mStereo);
        in.SetBitLength(b16Bit);
        in.SetSampleRate(static_cast<int>(rate));
        in.SetBufferSize(static_cast<int32_t>(bufferBytes));
        in.SetNumBuffers(static_cast<int>(buffers));
        in.SetCallBackMode(cmThread);
        in.SetPriority(tpHighest);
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

        std::fprintf(stderr, "passthrough: '%s' -> '%s', %lld Hz 16-bit stereo, %d x %d bytes; %s\n",
                     in.ProductName().c_str(), out.ProductName().c_str(), rate, in.NumBuffers(),
                     in.BufferSize(), seconds > 0 ? "running" : "Ctrl-C stops");
        in.StartDevice();
    } catch (const EMMError& e) {
        return fail(e.what());
    }

    interrupted.store(false);
    auto oldInt = std::signal(SIGINT, onSignal);
    auto oldTerm = std::signal(SIGTERM, onSignal);
    const auto limit = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    const auto started = std::chrono::steady_clock::now();
    serveUntil(
        [&] {
            return interrupted.load() || !failures->First().empty() || !in.DeviceStarted() ||
                   !out.DeviceStarted() ||
                   (seconds > 0 && std::chrono::steady_clock::now() - started >= limit);
        },
        seconds > 0 ? limit : std::chrono::hours(24 * 365));
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);

    std::string error = failures->First();
    try {
        in.CloseDevice();
    } catch (const EMMError& e) {
        if (error.empty()) error = e.what();
    }
    // A device that was handling a buffer finishes it first and then closes.
    if (!serveUntil([&] { return !in.DeviceOpen() && !out.DeviceOpen(); }, std::chrono::seconds(10)) &&
        error.empty())
        error = "the devices did not close within 10 seconds";
    if (error.empty()) error = failures->First();
    if (!error.empty()) return fail(error);
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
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

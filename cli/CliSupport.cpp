/*
 * Shared helpers: JSON string quoting with UTF-8 checking, strict number parsing, a terminal
 * progress bar, one-line error messages and interruption by signal. CliInterruptGuard and
 * CliFailures share the file-scope interruptSignal. The guard's handlers record the first SIGINT
 * or SIGTERM, and CliFailures::ExitStatus puts that signal ahead of its own failure count.
 * Constructing a guard clears any earlier request.
 */
#include "cli/CliSupport.h"

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The length of the valid UTF-8 sequence at `p` (at most `n` bytes there), 0 when there is none.
size_t utf8Sequence(const unsigned char* p, size_t n) {
    const unsigned char c = p[0];
    // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4, and any
    // other byte gives 0.
    const size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || length > n) return 0;
    // 0x7F >> length keeps the lead byte's payload bits: 5 for length 2, 4 for 3, 3 for 4.
    uint32_t code = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        code = code << 6 | (p[k] & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // This rejects overlong forms such as C0 80, which decodes to 0, below 0x80. It also rejects
    // values past U+10FFFF and surrogate halves.
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

} // namespace

// JSON text is UTF-8: a byte that starts no valid sequence (text from an old tag in some other
// encoding) becomes U+FFFD rather than invalid output.
std::string CliJsonString(const std::string& text) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = bytes[i];
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (const size_t length = utf8Sequence(bytes + i, text.size() - i)) {
                out.append(text, i, length);
                // Skips the continuation bytes, and the loop's ++i then moves past the last one.
                i += length - 1;
            } else {
                // Each bad byte gets its own replacement, and the next byte is tried afresh as a
                // sequence start.
                out += "\\ufffd";
            }
        }
    }
    return out + "\"";
}

std::optional<long long> CliParseInteger(const char* text) {
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // errno catches overflow, and *end catches trailing text such as "12x".
    if (errno || *end) return std::nullopt;
    return value;
}

std::optional<double> CliParseNumber(const char* text) {
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // isfinite rejects "inf" and "nan", which strtod accepts.
    if (errno || *end || !std::isfinite(value)) return std::nullopt;
    return value;
}

CliProgress::CliProgress(std::string label) : label_(std::move(label)), terminal_(isatty(STDERR_FILENO)) {}

CliProgress::~CliProgress() {
    finish();
}

void CliProgress::update(uint64_t done, uint64_t total) {
    if (!terminal_) return;
    // Done past total is clamped to 100%, and total 0 gives -1, the form without a percentage. For
    // example, done 3 of 8 gives 37.
    const int percent = total ? static_cast<int>(std::min<uint64_t>(done, total) * 100 / total) : -1;
    // The bar is redrawn only when the whole percent changes, so frequent updates stay cheap.
    if (open_ && percent == lastShown_) return;
    lastShown_ = percent;
    open_ = true;
    constexpr int width = 40;
    if (percent < 0) {
        std::fprintf(stderr, "\r%s ...", label_.c_str());
    } else {
        const int filled = percent * width / 100;
        // %.*s takes `filled` '#' characters and %*s pads the rest; at 37%, 37*40/100 fills 14.
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                     "########################################", width - filled, "", percent);
    }
    std::fflush(stderr);
}

void CliProgress::finish() {
    if (!open_) return;
    open_ = false;
    // Only a drawn bar gets the newline, so a second call to finish prints nothing.
    std::fprintf(stderr, "\n");
}

namespace {

std::string oneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // "\n\r" becomes one space, while "\r\n" becomes two.
        if (c == '\n' && i + 1 < text.size() && text[i + 1] == '\r') ++i; // "\n\r" is one break
        line += c == '\n' || c == '\r' ? ' ' : c;
    }
    return line;
}

} // namespace

int CliFail(const char* command, std::string message) {
    std::fprintf(stderr, "tonalis-cli %s: %s\n", command, oneLine(message).c_str());
    return 1;
}

namespace {
volatile std::sig_atomic_t interruptSignal = 0;
void onInterrupt(int signal) {
    // Only the first signal is kept, so ExitStatus reports the one that stopped the run.
    if (!interruptSignal) interruptSignal = signal;
}
} // namespace

CliInterruptGuard::CliInterruptGuard() {
    interruptSignal = 0;
    oldInt_ = std::signal(SIGINT, onInterrupt);
    oldTerm_ = std::signal(SIGTERM, onInterrupt);
}

CliInterruptGuard::~CliInterruptGuard() {
    std::signal(SIGINT, oldInt_);
    std::signal(SIGTERM, oldTerm_);
}

bool CliInterruptGuard::Requested() {
    return interruptSignal != 0;
}

int CliInterruptGuard::ExitStatus() {
    const int signal = interruptSignal;
    // For example, SIGINT (2) gives 130.
    return signal ? 128 + signal : 0;
}

void CliFailures::Add(const std::string& file, const std::string& message) {
    ++count_;
    CliFail(command_, file.empty() ? message : file + ": " + message);
}

int CliFailures::ExitStatus() const {
    // A signal's status takes precedence over counted failures.
    if (const int status = CliInterruptGuard::ExitStatus()) return status;
    return count_ ? 1 : 0;
}

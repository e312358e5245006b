#include "cli/CliSupport.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string CliJsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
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
            } else {
                out += static_cast<char>(c);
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
    if (errno || *end) return std::nullopt;
    return value;
}

std::optional<double> CliParseNumber(const char* text) {
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno || *end || !std::isfinite(value)) return std::nullopt;
    return value;
}

CliProgress::CliProgress(std::string label) : label_(std::move(label)), terminal_(isatty(STDERR_FILENO)) {}

CliProgress::~CliProgress() {
    finish();
}

void CliProgress::update(uint64_t done, uint64_t total) {
    if (!terminal_) return;
    const int percent = total ? static_cast<int>(std::min<uint64_t>(done, total) * 100 / total) : -1;
    if (open_ && percent == lastShown_) return;
    lastShown_ = percent;
    open_ = true;
    constexpr int width = 40;
    if (percent < 0) {
        std::fprintf(stderr, "\r%s ...", label_.c_str());
    } else {
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                     "########################################", width - filled, "", percent);
    }
    std::fflush(stderr);
}

void CliProgress::finish() {
    if (!open_) return;
    open_ = false;
    std::fprintf(stderr, "\n");
}

int CliFail(const char* command, std::string message) {
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "tonalis-cli %s: %s\n", command, message.c_str());
    return 1;
}

namespace {
std::atomic<bool> interruptRequested{false};
void onInterrupt(int) {
    interruptRequested.store(true);
}
} // namespace

CliInterruptGuard::CliInterruptGuard() {
    interruptRequested.store(false);
    oldInt_ = std::signal(SIGINT, onInterrupt);
    oldTerm_ = std::signal(SIGTERM, onInterrupt);
}

CliInterruptGuard::~CliInterruptGuard() {
    std::signal(SIGINT, oldInt_);
    std::signal(SIGTERM, oldTerm_);
}

bool CliInterruptGuard::Requested() {
    return interruptRequested.load();
}

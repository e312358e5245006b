// Small helpers the commands of tonalis-cli share: JSON text, option values, progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A JSON string literal for text (quotes included).
std::string CliJsonString(const std::string& text);

// Parses a whole decimal number; nullopt when text is not one.
std::optional<long long> CliParseInteger(const char* text);
std::optional<double> CliParseNumber(const char* text);

// Prints "tonalis-cli COMMAND: message" on one line (line breaks become spaces); returns 1.
int CliFail(const char* command, std::string message);

// While an object lives, Ctrl-C and SIGTERM only set a flag that long runs poll, so they can
// close their files cleanly; the previous handlers come back afterwards.
class CliInterruptGuard {
public:
    CliInterruptGuard();
    ~CliInterruptGuard();
    CliInterruptGuard(const CliInterruptGuard&) = delete;
    CliInterruptGuard& operator=(const CliInterruptGuard&) = delete;
    static bool Requested();

private:
    void (*oldInt_)(int);
    void (*oldTerm_)(int);
};

// A progress bar on stderr when it is a terminal; nothing otherwise. Safe to update often.
class CliProgress {
public:
    explicit CliProgress(std::string label);
    ~CliProgress();
    // done/total in any unit; total 0 shows no percentage.
    void update(uint64_t done, uint64_t total);
    // Ends the line (called by the destructor too).
    void finish();

private:
    std::string label_;
    bool terminal_;
    bool open_ = false;
    int lastShown_ = -1;
};

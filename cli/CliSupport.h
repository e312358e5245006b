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

// Prints "tonalis-cli COMMAND: message" on one line (line breaks become spaces; device texts carry
// "\n\r" after the operation's name); returns 1.
int CliFail(const char* command, std::string message);

// While an object lives, Ctrl-C and SIGTERM only set a flag: the run polls it, stops, removes its
// hidden work file and its partial output (the jobs do that when their progress callback says
// stop) and ends with ExitStatus(). Every command that writes a file keeps one for its whole run;
// the previous handlers come back afterwards.
class CliInterruptGuard {
public:
    CliInterruptGuard();
    ~CliInterruptGuard();
    CliInterruptGuard(const CliInterruptGuard&) = delete;
    CliInterruptGuard& operator=(const CliInterruptGuard&) = delete;
    static bool Requested();
    // A job's progress callback's answer: false once a stop was asked for.
    static bool KeepGoing() { return !Requested(); }
    // The conventional status of a run a signal ended: 128 + its number (130 for Ctrl-C, 143 for
    // SIGTERM); 0 when none came.
    static int ExitStatus();

private:
    void (*oldInt_)(int);
    void (*oldTerm_)(int);
};

// The per-file report of the commands that work through several files: a failed file is a line
// "tonalis-cli COMMAND: FILE: message" on stderr and the run goes on; the exit status says whether
// any failed (1) or a signal stopped the run (its conventional status).
class CliFailures {
public:
    explicit CliFailures(const char* command) : command_(command) {}
    void Add(const std::string& file, const std::string& message);
    int Count() const { return count_; }
    int ExitStatus() const;

private:
    const char* command_;
    int count_ = 0;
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

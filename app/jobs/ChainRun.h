#pragma once
// Runs a trigger-driven offline chain to its end on the calling (main) thread: starts the
// trigger, serves the main thread while the chain runs, polls the caller between waits (progress,
// cancel), and closes the chain at the end so every file in it is complete before anyone looks.
// Errors raised on the chain's thread would otherwise reach the application's error handler;
// here they are caught and returned.

#include <functional>
#include <string>

class TMMTrigger;

struct ChainRunResult {
    bool Cancelled = false;
    std::string Error; // empty when the chain ran to its end without one
};

// `poll` is called about every 20 ms; returning false stops the run (Cancelled).
ChainRunResult RunTriggerChain(TMMTrigger& trigger, const std::function<bool()>& poll);

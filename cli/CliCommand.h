// The command table of tonalis-cli. Each command lives in a file of its own and registers itself
// with a static CliCommandRegistration, so adding a command is adding a file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct CliCommand {
    const char* name;
    // One or more lines for the general help, already indented to the command column.
    const char* summary;
    // argv[0] is the command name; returns the process exit code.
    int (*run)(int argc, char** argv);
};

std::vector<CliCommand>& CliCommands();

struct CliCommandRegistration {
    explicit CliCommandRegistration(CliCommand command) { CliCommands().push_back(command); }
};

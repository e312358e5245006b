// tonalis-cli: runs Tonalis's engine without windows.

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

#include "cli/CliCommand.h"

// A function-local static is built on its first call, so code that reaches it from another file's
// static initialisation still finds a constructed vector.
std::vector<CliCommand>& CliCommands() {
    static std::vector<CliCommand> commands;
    return commands;
}

namespace {

void printUsage(FILE* to) {
    std::fprintf(to, "Usage: tonalis-cli <command> [options]\n"
                     "\n"
                     "Runs Tonalis's engine without windows.\n"
                     "\n"
                     "Commands:\n");
    // fputs adds nothing, so each summary must carry its own indentation and trailing newline.
    for (const auto& command : CliCommands())
        std::fputs(command.summary, to);
    std::fprintf(to, "  --help, -h         show this help\n"
                     "  --version          show the version\n"
                     "\n"
                     "'tonalis-cli <command> --help' tells more about a command.\n");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // No command, --help and -h all print the usage to stdout and succeed.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        printUsage(stdout);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("tonalis-cli 0.1.0\n");
        return 0;
    }
    // The first command whose name matches exactly wins. It sees argv shifted by one, so
    // "tonalis-cli play --help" calls run(2, {"play", "--help"}).
    for (const auto& command : CliCommands())
        if (!std::strcmp(argv[1], command.name)) return command.run(argc - 1, argv + 1);
    std::fprintf(stderr, "tonalis-cli: unknown command '%s'\n\n", argv[1]);
    printUsage(stderr);
    // Exit code 2 separates an unknown command from success, and the usage goes to stderr.
    return 2;
}

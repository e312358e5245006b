// The option parser every command of tonalis-cli uses: a command lists its options in a table
// (name, kind of value, help line, range, default) and gets uniform handling of --help, unknown
// options, missing values and bad numbers.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class CliKind {
    Flag,    // no value
    Integer, // a whole number within [Low, High]
    Number,  // a finite number within [Low, High]; Low == High: any number
    Text,    // any text (Count texts with Count > 1)
    Choice,  // one of the '|'-separated Choices
    Pairs,   // every following KEY=VALUE argument (at least none), as --gain 3=2 5=-1
};

struct CliOption {
    const char* Name; // "--bitrate"
    CliKind Kind = CliKind::Flag;
    const char* Value = "";        // the value's name in the help: "KBPS"
    const char* Help = "";         // may hold line breaks; continued lines are indented
    double Low = 0, High = 0;      // the range of Integer and Number
    const char* Default = nullptr; // the value when the option is not given
    // The whole message for a bad value where it is not the uniform one; "%s" stands for the value.
    const char* Bad = nullptr;
    const char* Choices = ""; // Choice: "normal|burst|sync"
    int Count = 1;            // Text: how many values follow the option
};

// What the command line gave: the options by name (each value of every use) and the rest.
class CliArguments {
public:
    std::vector<std::string> Positional;

    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    // The value of an option (its last use), else its default; nullopt when neither is there.
    std::optional<std::string> Text(const std::string& name) const;
    std::optional<long long> Integer(const std::string& name) const;
    std::optional<double> Number(const std::string& name) const;
    // Every value the option was given, in order (Pairs and Text with Count > 1 collect here).
    std::vector<std::string> All(const std::string& name) const;

private:
    friend struct CliParser;
    const std::vector<CliOption>* options_ = nullptr;
    std::map<std::string, std::vector<std::string>> values_;
};

// The help: `usage` (the synopsis and what the command does), then one line an option of the
// table that has a help text, then `footer`.
struct CliSyntax {
    const char* Command; // "encode"
    const char* Usage;   // "Usage: tonalis-cli encode ...\n\nEncodes ...\n"
    std::vector<CliOption> Options;
    const char* Footer = "";

    std::string HelpText() const;
    // Parses argv[1..]: the arguments, or nullopt with `status` set when the command is to end
    // here: 0 after --help, 2 after a message for a wrong option.
    std::optional<CliArguments> Parse(int argc, char** argv, int& status) const;
    // A wrong command line: prints "tonalis-cli COMMAND: message" (the help when `message` is
    // empty) on stderr and returns 2.
    int Wrong(const std::string& message) const;
};

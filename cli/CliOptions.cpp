/*
 * Checks a command's argv against its option table and builds the help text from the same table.
 * Parse reads the arguments once: --help stops with status 0, other arguments go to Positional,
 * and each known option adds its values to a list under its name, checked by checkValue.
 * CliParser, a friend of CliArguments, gives Parse access to its private map and table pointer.
 * The accessors later read Default through that pointer, so the option vector must outlive the
 * arguments.
 */
#include "cli/CliOptions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/CliSupport.h"

namespace {

std::string replaceValue(const char* pattern, const std::string& value) {
    std::string text = pattern;
    // Only the first "%s" is replaced, and a pattern without one comes back unchanged.
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

std::string number(double value) {
    char text[32];
    // %g keeps range limits short: 320 prints "320", 1e6 prints "1e+06".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool isOption(const char* text) {
    // A lone "-" is positional, while "-3" on its own is looked up as an option name.
    return text[0] == '-' && text[1] != '\0';
}

const CliOption* find(const std::vector<CliOption>& options, const std::string& name) {
    for (const auto& option : options)
        if (name == option.Name) return &option;
    return nullptr;
}

// The uniform message for a value the option does not take; empty when the value is fine.
std::string checkValue(const CliOption& option, const std::string& value) {
    const std::string name = option.Name;
    // Flag, Text and Pairs reach default and accept any value.
    switch (option.Kind) {
    case CliKind::Integer:
        if (const auto v = CliParseInteger(value.c_str()); v && *v >= option.Low && *v <= option.High)
            return {};
        return name + " takes a whole number from " + number(option.Low) + " to " + number(option.High) +
               ", not '" + value + "'";
    case CliKind::Number:
        // Low == High turns off the range test, so the default range 0..0 means any finite number.
        if (const auto v = CliParseNumber(value.c_str());
            v && (option.Low == option.High || (*v >= option.Low && *v <= option.High)))
            return {};
        return option.Low == option.High ? name + " takes a number, not '" + value + "'"
                                         : name + " takes a number from " + number(option.Low) + " to " +
                                               number(option.High) + ", not '" + value + "'";
    case CliKind::Choice: {
        // Wrapping both sides in '|' matches only whole entries: with "normal|burst|sync", "burst"
        // matches but "urs" does not.
        const std::string choices = std::string("|") + option.Choices + "|";
        if (choices.find("|" + value + "|") != std::string::npos) return {};
        std::string list = option.Choices;
        std::replace(list.begin(), list.end(), '|', ' ');
        return name + " takes one of " + list + ", not '" + value + "'";
    }
    default:
        return {};
    }
}

} // namespace

struct CliParser {
    static CliArguments& values(CliArguments& arguments, const std::vector<CliOption>& options) {
        arguments.options_ = &options;
        return arguments;
    }
    // operator[] creates the list on first use, which is what makes Has true for a Pairs option
    // given with no pairs.
    static std::vector<std::string>& at(CliArguments& arguments, const std::string& name) {
        return arguments.values_[name];
    }
};

std::optional<std::string> CliArguments::Text(const std::string& name) const {
    // An empty list falls through to the default, but a Flag stores an empty string, so Text
    // returns "" for it.
    if (const auto it = values_.find(name); it != values_.end() && !it->second.empty())
        return it->second.back();
    if (options_)
        if (const CliOption* option = find(*options_, name); option && option->Default)
            return option->Default;
    return std::nullopt;
}

std::optional<long long> CliArguments::Integer(const std::string& name) const {
    const auto text = Text(name);
    return text ? CliParseInteger(text->c_str()) : std::nullopt;
}

std::optional<double> CliArguments::Number(const std::string& name) const {
    const auto text = Text(name);
    return text ? CliParseNumber(text->c_str()) : std::nullopt;
}

std::vector<std::string> CliArguments::All(const std::string& name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

std::string CliSyntax::HelpText() const {
    std::string text = Usage;
    size_t width = 0;
    for (const auto& option : Options)
        if (*option.Help)
            width = std::max(width,
                             std::strlen(option.Name) + (*option.Value ? 1 + std::strlen(option.Value) : 0));
    if (width) text += "\n";
    for (const auto& option : Options) {
        if (!*option.Help) continue;
        std::string head =
            std::string("  ") + option.Name + (*option.Value ? std::string(" ") + option.Value : "");
        // The padding is the width plus two spaces of indent and three of gap, so every help text
        // starts in one column: width 14 gives column 19.
        head.resize(width + 5, ' ');
        text += head;
        for (const char* p = option.Help; *p; ++p) {
            text += *p;
            // Continued lines get the same padding, except after a trailing line break.
            if (*p == '\n' && p[1]) text += std::string(width + 5, ' ');
        }
        text += "\n";
    }
    return text + Footer;
}

int CliSyntax::Wrong(const std::string& message) const {
    if (message.empty())
        std::fputs(HelpText().c_str(), stderr);
    else
        std::fprintf(stderr, "tonalis-cli %s: %s\n", Command, message.c_str());
    return 2;
}

std::optional<CliArguments> CliSyntax::Parse(int argc, char** argv, int& status) const {
    CliArguments arguments;
    CliParser::values(arguments, Options);
    // Options and positionals may mix, and a repeated option appends, so Text sees its last use.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(HelpText().c_str(), stdout);
            status = 0;
            return std::nullopt;
        }
        if (!isOption(argv[i])) {
            arguments.Positional.push_back(arg);
            continue;
        }
        const CliOption* option = find(Options, arg);
        if (!option) {
            status = Wrong("unknown option '" + arg + "'");
            return std::nullopt;
        }
        auto& values = CliParser::at(arguments, arg);
        if (option->Kind == CliKind::Flag) {
            values.push_back({});
            continue;
        }
        if (option->Kind == CliKind::Pairs) {
            // The run of pairs ends at the first option or argument without '=', which the loop
            // then handles normally.
            while (i + 1 < argc && !isOption(argv[i + 1]) && std::strchr(argv[i + 1], '='))
                values.emplace_back(argv[++i]);
            continue;
        }
        // Only Text uses Count, and a Count below 1 counts as 1.
        const int count = option->Kind == CliKind::Text ? std::max(1, option->Count) : 1;
        // Example: argc 3 with an option at i = 2 and count 1 gives 2 + 1 >= 3, so the value is
        // missing.
        if (i + count >= argc) {
            status = Wrong(option->Bad && count > 1
                               ? replaceValue(option->Bad, "")
                               : arg + (count > 1 ? " needs " + std::to_string(count) + " values"
                                                  : std::string(" needs a value")));
            return std::nullopt;
        }
        for (int k = 0; k < count; ++k) {
            const std::string value = argv[++i];
            // The first bad value ends the parse, and the values already collected are dropped
            // with the arguments.
            if (const std::string problem = checkValue(*option, value); !problem.empty()) {
                status = Wrong(option->Bad ? replaceValue(option->Bad, value) : problem);
                return std::nullopt;
            }
            values.push_back(value);
        }
    }
    return arguments;
}

// `tonalis-cli devices` against the test PCMs of the sound environment.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "SoundEnvironment.h"

namespace {

// stderr is thrown away by the command, so only the status and stdout are kept.
struct CliRun {
    int status;
    std::string out;
};

CliRun cli(const std::string& environment, const std::string& arguments) {
    // TONALIS_CLI_PATH is a string literal pasted next to the quotes, and the environment
    // assignments come first so they apply to the CLI alone.
    const std::string command = environment + " '" TONALIS_CLI_PATH "' " + arguments + " 2>/dev/null";
    // The -1 stays when popen fails; it is also used when the process did not exit normally.
    CliRun run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> chunk{};
    size_t got;
    // Reads until fread returns 0, which is the end of the pipe or a read error.
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        run.out.append(chunk.data(), got);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Two configured PCMs make up the list and a third is the default; the default is expected as id
// -1 ahead of ids 0 and 1, in both directions.
const std::string devices = "TONALIS_ALSA_DEVICES='tonalis_a;tonalis_file' TONALIS_ALSA_DEFAULT=tonalis_b";

TEST(CliDevicesTest, ListsInputsThenOutputsWithTheMapperFirst) {
    TONALIS_NEEDS_SOUND_ENV();
    const CliRun run = cli(devices, "devices");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "in -1 Tonalis test sink B\n"
                       "in 0 Tonalis test sink A\n"
                       "in 1 Tonalis test file\n"
                       "out -1 Tonalis test sink B\n"
                       "out 0 Tonalis test sink A\n"
                       "out 1 Tonalis test file\n");
}

TEST(CliDevicesTest, PrintsTheSameAsJson) {
    TONALIS_NEEDS_SOUND_ENV();
    const CliRun run =
        cli("TONALIS_ALSA_INPUTS='' TONALIS_ALSA_OUTPUTS='tonalis_a' TONALIS_ALSA_DEFAULT='tonalis_b'",
            "devices --json");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "[\n"
                       "  {\"direction\": \"out\", \"id\": -1, \"name\": \"Tonalis test sink B\", "
                       "\"kind\": \"default\", \"alsa\": \"tonalis_b\"},\n"
                       "  {\"direction\": \"out\", \"id\": 0, \"name\": \"Tonalis test sink A\", "
                       "\"kind\": \"configured-pcm\", \"alsa\": \"tonalis_a\"}\n"
                       "]\n");
}

// Without overrides: the sound server's devices by the names a user sees, with kind and ALSA name.
TEST(CliDevicesTest, ListsTheServerDevicesWithKindAndAlsaName) {
    TONALIS_NEEDS_SOUND_ENV();
    // env -u drops the overrides, so the CLI must list what the sound server reports.
    const std::string own = "env -u TONALIS_ALSA_DEVICES -u TONALIS_ALSA_INPUTS -u TONALIS_ALSA_OUTPUTS "
                            "-u TONALIS_ALSA_DEFAULT";
    const CliRun text = cli(own, "devices");
    EXPECT_EQ(text.status, 0);
    // Only some lines are checked, since the server also lists devices this test does not set up.
    for (const char* line : {"in -1 Monitor of Test Sink A\n", "in 0 Monitor of Test Sink A\n",
                             "in 2 Monitor of Test Sink C\n", "out -1 Test Sink A\n", "out 1 Test Sink B\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
    const CliRun json = cli(own, "devices --json");
    EXPECT_EQ(json.status, 0);
    for (
        const char* entry :
        {R"({"direction": "in", "id": -1, "name": "Monitor of Test Sink A", "kind": "default", "alsa": "pulse"})",
         R"({"direction": "in", "id": 1, "name": "Monitor of Test Sink B", "kind": "server-monitor", )"
         R"("alsa": "pulse:DEVICE=tonalis_b.monitor"})",
         R"({"direction": "out", "id": 2, "name": "Test Sink C", "kind": "server-sink", )"
         R"("alsa": "pulse:DEVICE=tonalis_c"})",
         R"("name": "Tonalis test sink A", "kind": "configured-pcm", "alsa": "tonalis_a"})"})
        EXPECT_NE(json.out.find(entry), std::string::npos) << entry << "\n" << json.out;
}

TEST(CliDevicesTest, NoDevicesIsAnEmptyListAndABadOptionFails) {
    TONALIS_NEEDS_SOUND_ENV();
    // With an empty device list, JSON output is still a valid empty array and the status is 0.
    const CliRun none = cli("TONALIS_ALSA_DEVICES=''", "devices --json");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "[]\n");
    // An unknown option is a usage error, status 2.
    EXPECT_EQ(cli(devices, "devices --loud").status, 2);
}

} // namespace

// `tonalis-cli info` and `convert` over real files from other projects' test data (the shared
// corpus; skipped when it is absent, as in a fresh clone). Each file is held against what its
// project's tests expect (MANIFEST.tsv) and against the decode of ffmpeg (WAV) or mpg123 (MP3).
// TONALIS_CORPUS names another folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "files/FileTestSupport.h"
#include "support/CliRunner.h"

namespace fs = std::filesystem;

namespace {

fs::path corpusFolder() {
    if (const char* set = std::getenv("TONALIS_CORPUS"); set && *set) return set;
    return fs::path(TONALIS_TEST_SOURCE_DIR) / ".." / "shared" / "corpus";
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

struct Entry {
    std::string file, expected;
};

std::vector<Entry> manifest(const fs::path& folder) {
    std::ifstream in(folder / "MANIFEST.tsv");
    std::vector<Entry> entries;
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
        const auto first = line.find('\t'), second = line.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        entries.push_back({line.substr(0, first), line.substr(second + 1)});
    }
    return entries;
}

bool validUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80             ? 1
                         : (c & 0xE0) == 0xC0 ? 2
                         : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4
                                              : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The JSON value of `key` as it is printed (a number, or a string with its quotes).
std::string jsonValue(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\": ";
    const auto at = json.find(marker);
    if (at == std::string::npos) return {};
    const auto from = at + marker.size();
    if (json[from] != '"') return json.substr(from, json.find_first_of(",\n}", from) - from);
    size_t to = from + 1;
    while (to < json.size() && json[to] != '"')
        to += json[to] == '\\' ? 2 : 1;
    return json.substr(from, to + 1 - from);
}

// The manifest's ID3v1 text fields as the JSON strings info prints.
std::vector<std::pair<std::string, std::string>> id3Fields(const std::string& expected) {
    std::vector<std::pair<std::string, std::string>> fields;
    const auto at = expected.find("ID3v1: {");
    if (at == std::string::npos) return fields;
    const std::regex field("\"(title|artist|album|comment)\": (\"[^\"]*\")");
    const std::string tag = expected.substr(at);
    for (std::sregex_iterator it(tag.begin(), tag.end(), field), end; it != end; ++it)
        fields.emplace_back((*it)[1], (*it)[2]);
    return fields;
}

TEST(Corpus, InfoAndConvertAgreeWithTheSourcesAndTheReferenceDecoders) {
    const fs::path folder = corpusFolder();
    if (!fs::exists(folder / "MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << folder;
    if (!HaveTool("ffmpeg") || !HaveTool("mpg123")) GTEST_SKIP() << "ffmpeg or mpg123 missing";
    TempFolder temp;
    const std::regex number("(^|[^a-z])(rate|channels|bits|frames)=([0-9]+)");
    for (const Entry& e : manifest(folder)) {
        SCOPED_TRACE(e.file + ": " + e.expected);
        const std::string path = (folder / e.file).string();
        const bool mp3 = e.file.ends_with(".mp3");
        const bool refused = e.expected.starts_with("error") ||
                             e.expected.find("refuses") != std::string::npos ||
                             e.expected.find("raises") != std::string::npos;

        // The reference decode; RIFX files are held against their little-endian twins.
        std::smatch twin;
        const std::regex twinPattern("same samples as (\\S+\\.wav)");
        const std::string reference = std::regex_search(e.expected, twin, twinPattern)
                                          ? (folder / fs::path(e.file).parent_path() / twin[1].str()).string()
                                          : path;
        const std::string ref = temp.File("ref.raw");
        fs::remove(ref);
        const int refStatus = mp3 ? RunCommand("mpg123 -q -s " + quoted(reference) + " > " + quoted(ref))
                                  : RunCommand("ffmpeg -nostdin -loglevel quiet -y -i " + quoted(reference) +
                                               " -f s16le " + quoted(ref));
        const auto expectedSamples = refStatus == 0 ? ReadSamples16(ref) : std::vector<int16_t>{};

        const CliRun info = RunCli("info --json " + quoted(path));
        if (info.status != 0) {
            // Refused: what the source's tests refuse, or an MPEG file the reference decodes
            // nothing from, with a message that says so.
            EXPECT_TRUE(refused || (mp3 && expectedSamples.empty() &&
                                    info.err.find("no MPEG audio frames found") != std::string::npos))
                << info.err;
            continue;
        }
        EXPECT_TRUE(validUtf8(info.out));
        for (std::sregex_iterator it(e.expected.begin(), e.expected.end(), number), end; it != end; ++it)
            EXPECT_EQ(jsonValue(info.out, (*it)[2]), (*it)[3].str()) << (*it)[2];
        for (const auto& [key, value] : id3Fields(e.expected))
            EXPECT_EQ(jsonValue(info.out, key), value) << key;
        if (e.expected.find("MPEG2.5") != std::string::npos)
            EXPECT_EQ(jsonValue(info.out, "format"), "\"MPEG-2.5 Layer III\"");

        if (expectedSamples.empty()) continue;
        const std::string out = temp.File("out.wav");
        fs::remove(out);
        const CliRun convert = RunCli("convert --quiet " + quoted(path) + " " + quoted(out));
        ASSERT_EQ(convert.status, 0) << convert.err;
        ASSERT_EQ(
            RunCommand("ffmpeg -nostdin -loglevel quiet -y -i " + quoted(out) + " -f s16le " + quoted(ref)),
            0);
        const auto got = ReadSamples16(ref);
        const size_t channels = std::stoul(jsonValue(info.out, "channels"));
        if (mp3) {
            // Gapless within a frame: a stream without length header has no delay to trim.
            EXPECT_LE(std::abs(static_cast<long>(got.size()) - static_cast<long>(expectedSamples.size())),
                      static_cast<long>(1152 * channels));
        } else {
            ASSERT_EQ(got.size(), expectedSamples.size());
        }
        if (got.size() == expectedSamples.size()) {
            int worst = 0;
            for (size_t i = 0; i < got.size(); ++i)
                worst = std::max(worst, std::abs(got[i] - expectedSamples[i]));
            EXPECT_LE(worst, 1) << "wider samples are cut to 16 bits, which may round the other way";
        }
    }
}

} // namespace

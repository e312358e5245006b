/*
 * Whole-file reads and writes, shell commands with their stderr captured, little-endian builders
 * of RIFF images, the fixture folder made once per process, and a full decode of a WAVE file to
 * 16-bit PCM. DecodeWave is the one piece with a fixed order: open through the RIFF layer, reopen
 * to reach the data, read it all in pieces, finish, then either keep the bytes as they are or push
 * them through a conversion chain and drain it. Commands go through the shell, so paths are
 * wrapped in single quotes by the callers.
 */
#include "FileTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

#include "files/converters/ConversionChain.h"
#include "files/riff/RiffWave.h"

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector, since the stream iterator starts at
    // its end.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // `trunc` drops whatever the file held, so a shorter image never keeps the tail of a longer
    // one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<int16_t> ReadSamples16(const std::string& path) {
    const auto bytes = ReadBytes(path);
    // An odd last byte is dropped by the halving; the copy is skipped when there is nothing to
    // copy.
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

bool HaveTool(const std::string& name) {
    // `command -v` exits with 0 only when the shell finds the name; both of its outputs are thrown
    // away.
    return RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

int RunCommand(const std::string& command, std::string* errors) {
    std::string full = command;
    std::string errorFile;
    if (errors) {
        // The error file is named after the process id, so two test processes do not share one;
        // calls within one process reuse the same name one after another.
        errorFile =
            (std::filesystem::temp_directory_path() / ("tonalis-cmd-" + std::to_string(::getpid()))).string();
        // The parentheses make the stderr redirect cover the whole command, including any
        // redirects or pipes it carries itself (as in the mpg123 decode, which sends stdout to a
        // file).
        full = "(" + command + ") 2>'" + errorFile + "'";
    }
    const int status = std::system(full.c_str());
    if (errors) {
        const auto bytes = ReadBytes(errorFile);
        errors->assign(bytes.begin(), bytes.end());
        std::remove(errorFile.c_str());
    }
    // A command killed by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& ReferenceFixtures() {
    static TempFolder folder;
    // The static initialisation runs once per process, on the first call; a throw leaves it
    // uninitialised, so the next call tries the script again. The folder lives until the program
    // ends.
    static const std::string path = [] {
        if (!HaveTool("sox") || !HaveTool("ffmpeg")) return std::string();
        const char* source = std::getenv("TONALIS_SOURCE_DIR");
        const std::string script = std::string(source ? source : ".") + "/tests/files/make-fixtures";
        std::string errors;
        if (RunCommand("'" + script + "' '" + folder.Path().string() + "'", &errors) != 0)
            throw std::runtime_error("make-fixtures failed: " + errors);
        return folder.Path().string();
    }();
    return path;
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    // Low byte first, e.g. 0x1234 gives 0x34 then 0x12.
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void PutId(std::vector<uint8_t>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}

std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& data, int64_t size, bool pad) {
    std::vector<uint8_t> out;
    PutId(out, id);
    // A given size is written even when it disagrees with the data, which lets tests claim sizes
    // far beyond the bytes present.
    PutU32(out, static_cast<uint32_t>(size < 0 ? static_cast<int64_t>(data.size()) : size));
    out.insert(out.end(), data.begin(), data.end());
    // The pad follows the real data length, not the claimed size.
    if (pad && (data.size() & 1)) out.push_back(0);
    return out;
}

std::vector<uint8_t> FormatBytes(const WAVEFORMATEX& format, int bytes) {
    // Bytes past the structure are zero, and a count under 16 cuts the format short, e.g. 14 gives
    // a chunk too small for a PCM header.
    std::vector<uint8_t> out(bytes, 0);
    std::memcpy(out.data(), &format, std::min<size_t>(bytes, sizeof format));
    return out;
}

std::vector<uint8_t> RiffImage(const std::vector<std::vector<uint8_t>>& chunks, int64_t riffSize) {
    std::vector<uint8_t> body;
    PutId(body, "WAVE");
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    std::vector<uint8_t> out;
    PutId(out, "RIFF");
    // The default counts "WAVE" and every chunk: a 16-byte fmt chunk and 400 data bytes give 4 +
    // 24 + 408 = 436.
    PutU32(out, static_cast<uint32_t>(riffSize < 0 ? static_cast<int64_t>(body.size()) : riffSize));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

DecodedWave DecodeWave(const std::string& path, uint32_t readBytes) {
    DecodedWave result;
    PRiffWaveInfo info;
    result.result = RiffWaveOpen(path, info);
    // On a failed open only `result` is set; format and samples stay empty.
    if (result.result != rcOK) return result;
    result.format = CopyWaveFormat(info->Format.get());
    result.channels = info->Format->nChannels;
    if (RiffWaveReopen(info.get()) != rcOK) {
        result.result = rcFileError;
        return result;
    }
    std::vector<uint8_t> data;
    std::vector<uint8_t> piece(readBytes);
    // The loop ends on 0 or on a negative count; a negative one ends the data without being
    // reported.
    for (int32_t n; (n = RiffWaveRead(info.get(), piece.data(), static_cast<int32_t>(piece.size()))) > 0;)
        data.insert(data.end(), piece.begin(), piece.begin() + n);
    RiffWaveFinish(info.get());

    const WAVEFORMATEX* f = info->Format.get();
    const WAVEFORMATEX target = PcmBuildFormat(16, f->nChannels, f->nSamplesPerSec);
    std::vector<uint8_t> out;
    // Data already in 16-bit PCM of its own channels and rate is kept byte for byte.
    if (!FormatsDiffer(f, &target)) {
        out = data;
    } else {
        auto chain = CreateConversion(f, &target, cqLow, readBytes);
        if (!chain) {
            // -2 and -3 are this helper's own codes, outside the RIFF results: no chain for the
            // format, or a chunk that failed to convert.
            result.result = -2;
            return result;
        }
        size_t at = 0;
        while (at < data.size()) {
            const uint32_t n =
                static_cast<uint32_t>(std::min<size_t>(ConversionInputRoom(*chain), data.size() - at));
            std::memcpy(ConversionInput(*chain), data.data() + at, n);
            at += n;
            const int32_t produced = ConvertChunk(*chain, n);
            if (produced < 0) {
                result.result = -3;
                return result;
            }
            out.insert(out.end(), ConversionOutput(*chain), ConversionOutput(*chain) + produced);
        }
        // The drain returns what the chain still holds after its last input.
        const int32_t produced = DrainConversion(*chain, 0);
        if (produced > 0)
            out.insert(out.end(), ConversionOutput(*chain), ConversionOutput(*chain) + produced);
    }
    result.pcm.resize(out.size() / 2);
    std::memcpy(result.pcm.data(), out.data(), result.pcm.size() * 2);
    return result;
}

ProgramRun RunProgram(const std::string& program, const std::string& arguments) {
    TempFolder capture;
    ProgramRun run;
    // The program path is quoted but the arguments are passed to the shell as they stand, so one
    // string may carry several arguments.
    run.status = RunCommand("'" + program + "' " + arguments + " >'" + capture.File("out") + "' 2>'" +
                            capture.File("err") + "'");
    const auto out = ReadBytes(capture.File("out")), err = ReadBytes(capture.File("err"));
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}

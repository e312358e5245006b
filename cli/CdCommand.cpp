// tonalis-cli cd: the CD drives and images, a disc's tracks, and ripping a track to WAV or MP3.
// Tracks are read the way the players read them: a ".cda" name through TMMCDAFile.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliCommand.h"
#include "cli/CliOptions.h"
#include "cli/CliSupport.h"
#include "files/cd/CdAddress.h"
#include "files/cd/MMCDAFile.h"
#include "files/encoder/MMMP3Encoder.h"
#include "files/riff/RiffWave.h"
#include "files/tags/SongTags.h"
#include "stream/MMErrors.h"

namespace {

// The option help lives only in this text, which the syntax below uses as its usage.
const char* const Usage =
    "Usage: tonalis-cli cd list [DRIVE|IMAGE] [--json]\n"
    "       tonalis-cli cd rip DRIVE|IMAGE TRACK OUT.wav|OUT.mp3 [--mode normal|burst|sync]\n"
    "                          [--bitrate KBPS] [--force]\n"
    "\n"
    "The devices are the CD drives found and the CD images (.cue/.bin, .toc, .nrg) named in\n"
    "TONALIS_CD_IMAGES (paths separated by ':'), lettered D, E, ... in that order. DRIVE is such\n"
    "a letter (d or D:); an image may also be given by its path.\n"
    "\n"
    "  list             without DRIVE: one device a line, 'LETTER KIND NAME'; with DRIVE: the\n"
    "                   disc's CD-Text and one track a line: number, start sector, length\n"
    "                   (mm:ss.ff), title and performer\n"
    "  rip              copies track TRACK (1 is the first) into OUT, a 16-bit stereo 44.1 kHz\n"
    "                   WAV file, or an MP3 file when OUT ends in .mp3. OUT appears only when\n"
    "                   the whole track was read; an existing OUT is replaced only with --force.\n"
    "                   The track's CD-Text title and performer and the disc's title (album)\n"
    "                   become OUT's tags (ID3v2.4; in a WAV file an \"id3 \" chunk and INFO list)\n"
    "  --mode           plain reads (normal, the default), a streamed copy (burst) or a copy\n"
    "                   verified by overlapping reads (sync)\n"
    "  --bitrate KBPS   MP3 bit rate, 32 to 320 (default 192)\n"
    "  --json           list as JSON\n";

// Newlines and carriage returns become spaces so each error stays on one stderr line; the result
// is always 1, so callers can write `return fail(...)`.
int fail(const std::string& message) {
    std::string line = message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::fprintf(stderr, "tonalis-cli cd: %s\n", line.c_str());
    return 1;
}

// There are 75 frames a second and 4500 a minute. For example, 13545 frames gives 13545/4500 = 3,
// 13545/75 % 60 = 0 and 13545 % 75 = 45, so "03:00.45". Minutes do not wrap.
std::string msfText(int32_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d.%02d", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

// The drive letter of DRIVE or IMAGE; an image not listed yet joins the images first. Sets `error`
// and answers 0 when there is no such device.
char resolveDevice(const std::string& what, std::string& error) {
    // "d", "D" and "d:" all become 'D'; any other text is taken as an image path.
    std::string letterText = what;
    if (letterText.size() == 2 && letterText[1] == ':') letterText.resize(1);
    if (letterText.size() == 1 && std::isalpha(static_cast<unsigned char>(letterText[0]))) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letterText[0])));
        TMMCDReader reader;
        if (reader.FindDevice(letter) < 0) error = std::string("no CD device ") + letter + ":";
        return error.empty() ? letter : 0;
    }
    // A path must name an existing regular file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(what, ec)) {
        error = "'" + what + "' is neither a drive letter nor a CD image";
        return 0;
    }
    // Files are compared by filesystem identity, so relative and absolute spellings of one image
    // match; a comparison that fails counts as no match.
    auto sameImage = [&](const std::string& name) {
        std::error_code e;
        return std::filesystem::equivalent(name, what, e) && !e;
    };
    // An image not yet listed has its absolute path appended to TONALIS_CD_IMAGES with ':', or
    // becomes the whole list when the variable is unset or empty; this changes the environment of
    // this process only, before the reader below is made.
    const std::vector<std::string> images = CdImageNames();
    if (std::none_of(images.begin(), images.end(), sameImage)) {
        const std::string path = std::filesystem::absolute(what, ec).string();
        const char* old = std::getenv("TONALIS_CD_IMAGES");
        const std::string list = old && *old ? std::string(old) + ":" + path : path;
        setenv("TONALIS_CD_IMAGES", list.c_str(), 1);
    }
    TMMCDReader reader;
    // The letter is that of the image device equivalent to the path; if none is found, the error
    // blames the letters running out.
    for (const TMMCDDevice& device : reader.Devices())
        if (device.IsImage && sameImage(device.Name)) return device.DriveLetter;
    error = "'" + what + "' cannot be listed as a CD device (there are no letters left)";
    return 0;
}

int listDevices(bool json) {
    TMMCDReader reader;
    const auto& devices = reader.Devices();
    if (json) {
        std::printf("[");
        // Each entry after the first is preceded by a comma, and every entry starts on a new line;
        // an empty list prints "[]".
        for (size_t i = 0; i < devices.size(); ++i)
            std::printf("%s\n  {\"letter\": \"%c\", \"kind\": \"%s\", \"name\": %s}", i ? "," : "",
                        devices[i].DriveLetter, devices[i].IsImage ? "image" : "drive",
                        CliJsonString(devices[i].Name).c_str());
        std::printf("%s]\n", devices.empty() ? "" : "\n");
        return 0;
    }
    for (const TMMCDDevice& device : devices)
        std::printf("%c  %-5s  %s\n", device.DriveLetter, device.IsImage ? "image" : "drive",
                    device.Name.c_str());
    // Finding no device is not an error: it writes a note on stderr and exits 0.
    if (devices.empty()) std::fprintf(stderr, "tonalis-cli cd: no CD drives or images\n");
    return 0;
}

int listTracks(char letter, bool json) {
    TMMCDReader reader;
    // The letter has already been checked by resolveDevice, so FindDevice finds it here.
    reader.SetDeviceID(reader.FindDevice(letter));
    if (!reader.ReadTOC()) return fail(std::string("no audio disc in ") + letter + ":");
    const CddaCDTextInfo* text = reader.ReadCDText();
    const CddaTrackList& toc = reader.Tracks();
    // CD-Text may be missing or list fewer tracks than the TOC; in either case an empty string is
    // used. It is indexed by TOC position, not by track number.
    auto trackText = [&](int i, bool performer) -> std::string {
        if (!text || i >= static_cast<int>(text->Tracks.size())) return {};
        return performer ? text->Tracks[i].Performer : text->Tracks[i].Title;
    };
    if (json) {
        std::printf("{\"letter\": \"%c\", \"name\": %s, \"title\": %s, \"performer\": %s, \"tracks\": [",
                    letter, CliJsonString(reader.DeviceName()).c_str(),
                    CliJsonString(text ? text->Title : "").c_str(),
                    CliJsonString(text ? text->Performer : "").c_str());
        for (int i = 0; i < toc.Count; ++i) {
            const CddaTrack& t = toc.Tracks[i];
            // The JSON start is the track's frame address minus CdLeadInFrames; its length is
            // given both in sectors and in milliseconds.
            const int32_t sectors = MsfToFrames(t.LengthMSF);
            std::printf("%s\n  {\"number\": %d, \"start\": %d, \"sectors\": %d, \"ms\": %lld, \"audio\": %s, "
                        "\"title\": %s, \"performer\": %s}",
                        i ? "," : "", t.Number, MsfToFrames(t.StartMSF) - CdLeadInFrames, sectors,
                        static_cast<long long>(MsfToMs(t.LengthMSF)), t.Audio ? "true" : "false",
                        CliJsonString(trackText(i, false)).c_str(),
                        CliJsonString(trackText(i, true)).c_str());
        }
        std::printf("\n]}\n");
        return 0;
    }
    std::printf("%c:  %s\n", letter, reader.DeviceName().c_str());
    // The disc line is printed only when a title or a performer exists.
    if (text && (!text->Title.empty() || !text->Performer.empty()))
        std::printf("%s / %s\n", text->Title.c_str(), text->Performer.c_str());
    for (int i = 0; i < toc.Count; ++i) {
        const CddaTrack& t = toc.Tracks[i];
        std::string names = trackText(i, false);
        if (!trackText(i, true).empty()) names += " / " + trackText(i, true);
        // Columns: track number, start sector (the same offset as in JSON) padded to 6 places,
        // length as mm:ss.ff, "(data)" for non-audio tracks, then the names.
        std::printf("%02d  %6d  %s  %s%s\n", t.Number, MsfToFrames(t.StartMSF) - CdLeadInFrames,
                    msfText(MsfToFrames(t.LengthMSF)).c_str(), t.Audio ? "" : "(data) ", names.c_str());
    }
    return 0;
}

// Where a ripped track goes. Nothing shows under the target name until Finish succeeds.
class TrackSink {
public:
    virtual ~TrackSink() = default;
    // Receives the track's bytes in the order they are read; it throws on a write failure.
    virtual void Write(const uint8_t* data, uint32_t bytes) = 0;
    // Completes the file, gives it the track's CD-Text as tags and puts it in place; returns what
    // of the CD-Text the file could not hold.
    virtual std::vector<std::string> Finish(const std::string& track) = 0;
};

// The temporary name beside `target` that a rip is finished and tagged under.
std::string ripWorkName(const std::string& target) {
    // The work file is hidden and sits beside the target, so the final rename stays inside one
    // folder; the pid keeps two processes apart. For example, /music/a.wav becomes
    // /music/.a.wav.tmp-1234.
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(getpid())))
        .string();
}

// The RIFF layer writes a new file under a temporary name, renames it to the work name when
// finished (where it is tagged) and removes it when the record goes unfinished.
class WavSink : public TrackSink {
public:
    // The WAV takes the reader's CD format; a failure to build the header or create the file
    // throws before anything is read.
    explicit WavSink(const std::string& target) : target_(target), work_(ripWorkName(target)) {
        if (RiffWaveFromFormat(&TMMCDReader::CDFormat(), info_) != rcOK ||
            RiffWaveCreate(info_.get(), work_) != rcOK)
            throw EMMWaveError("cannot create '" + target + "'");
    }
    ~WavSink() override {
        // This removes only a file that was finished but not yet renamed, which happens when
        // tagging or the rename threw.
        if (finished_ && !done_) std::remove(work_.c_str());
    }
    void Write(const uint8_t* data, uint32_t bytes) override {
        // A short write counts as a failure.
        if (RiffWaveWrite(info_.get(), data, static_cast<int32_t>(bytes)) != static_cast<int32_t>(bytes))
            throw EMMWaveError("cannot write the WAV file (is the disk full?)");
    }
    // The steps run in this order: complete the RIFF file, mark it finished, tag the work file,
    // rename it to the target, mark it done; a throw after the mark leaves the work file for the
    // destructor to remove.
    std::vector<std::string> Finish(const std::string& track) override {
        if (RiffWaveFinish(info_.get()) != rcOK) throw EMMWaveError("cannot complete the WAV file");
        finished_ = true;
        std::vector<std::string> lost = CarryTags(track, work_, TagTarget::Riff);
        if (std::rename(work_.c_str(), target_.c_str()) != 0)
            throw EMMWaveError("cannot rename the WAV file to '" + target_ + "'");
        done_ = true;
        return lost;
    }

private:
    PRiffWaveInfo info_;
    std::string target_, work_;
    bool finished_ = false, done_ = false;
};

// The encoder finishes whatever file it has open when it closes, also after a failure; so it
// writes under a temporary name beside the target, which is renamed into place when complete and
// removed otherwise.
class Mp3Sink : public TrackSink {
public:
    // The encoder writes raw MP3 to the work name and takes `source` as its input; it is Opened
    // and Started here, and the one reused header is marked WHDR_DONE.
    Mp3Sink(const std::string& target, uint32_t bitrate, TMMDSPComponent& source)
        : target_(target), temp_(ripWorkName(target)) {
        encoder_ = std::make_unique<TMMMP3Encoder>();
        encoder_->Bitrate = bitrate;
        encoder_->SetFileType(TMMFileType::ftRAW);
        encoder_->SetFileName(temp_);
        encoder_->SetInput(&source);
        encoder_->Opened();
        encoder_->Started();
        header_.dwFlags = WHDR_DONE;
    }
    ~Mp3Sink() override {
        // A sink that finished keeps its file; every other path closes the encoder, ignores its
        // exceptions because a destructor must not throw, destroys it and then removes the partial
        // file.
        if (done_) return;
        // Closed here, while the encoder is whole: its own destructor cannot finish a file.
        try {
            if (encoder_->IsOpened() || encoder_->EncoderOpened()) encoder_->Closed();
        } catch (...) {
        }
        encoder_.reset();
        std::remove(temp_.c_str());
    }
    void Write(const uint8_t* data, uint32_t bytes) override {
        // The header points at the caller's data for the length of the call; the const_cast exists
        // only because lpData is not const.
        header_.lpData = const_cast<uint8_t*>(data);
        header_.dwBufferLength = header_.dwBytesRecorded = bytes;
        encoder_->BufferReady(&header_);
        // WriteFailed is checked after every buffer, so a full disk stops the rip at once.
        if (encoder_->WriteFailed()) throw EMMEncoderError("cannot write the MP3 file (is the disk full?)");
    }
    std::vector<std::string> Finish(const std::string& track) override {
        // Stopped comes before Closed; both failure flags are checked before the file is tagged
        // and renamed.
        encoder_->Stopped();
        encoder_->Closed();
        if (encoder_->WriteFailed() || encoder_->FinishFailed())
            throw EMMEncoderError("cannot complete the MP3 file");
        std::vector<std::string> lost = CarryTags(track, temp_, TagTarget::BareMp3);
        if (std::rename(temp_.c_str(), target_.c_str()) != 0)
            throw EMMEncoderError("cannot rename the MP3 file to '" + target_ + "'");
        done_ = true;
        return lost;
    }

private:
    std::string target_, temp_;
    std::unique_ptr<TMMMP3Encoder> encoder_;
    TMMAudioBuffer header_{};
    bool done_ = false;
};

bool endsWithNoCase(const std::string& text, const std::string& tail) {
    // Only the text side is lowercased, so tail must be given in lower case: "Song.MP3" matches
    // ".mp3".
    if (text.size() < tail.size()) return false;
    return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

int rip(char letter, int trackNumber, const std::string& target, TMMCDCopyMode mode, uint32_t bitrate) {
    char name[32];
    // The players' ".cda" form, for example "D:\Track03.cda", from which TMMCDAFile reads the
    // drive and the track.
    std::snprintf(name, sizeof name, "%c:\\Track%02d.cda", letter, trackNumber);
    TMMCDAFile file;
    file.SetFileName(name);
    file.Reader().SetCopyMode(mode);
    // The track's byte count, from its sector span, is used only for the progress bar.
    const uint64_t total =
        static_cast<uint64_t>(file.Reader().EndSector() - file.Reader().StartSector()) * CddaSectorBytes;

    std::unique_ptr<TrackSink> sink;
    // The sink is picked by extension before reading: ".mp3" in any case gives MP3 with the track
    // file as the encoder's input, and anything else gives WAV.
    if (endsWithNoCase(target, ".mp3"))
        sink = std::make_unique<Mp3Sink>(target, bitrate, file);
    else
        sink = std::make_unique<WavSink>(target);

    // Each read asks for up to 40 sectors.
    std::vector<uint8_t> data(40 * CddaSectorBytes);
    TMMAudioBuffer header{};
    header.lpData = data.data();
    uint64_t done = 0;
    CliProgress progress(std::string("Ripping ") + name);
    file.Opened();
    try {
        file.Started();
        bool more = true;
        while (more) {
            // Both counts are reset before each load, and `more` is cleared so a load that does
            // not set it ends the loop.
            header.dwBufferLength = static_cast<uint32_t>(data.size());
            header.dwBytesRecorded = 0;
            more = false;
            file.BufferLoad(&header, more);
            // No bytes while more is still promised would loop forever, so it throws.
            if (header.dwBytesRecorded == 0 && more) throw EMMCDDAError("the drive delivered no data");
            if (header.dwBytesRecorded > 0) sink->Write(data.data(), header.dwBytesRecorded);
            done += header.dwBytesRecorded;
            progress.update(done, total);
        }
        // The track is closed before the sink finishes and moves the file into place.
        file.Closed();
        const std::vector<std::string> lost = sink->Finish(name);
        if (const std::string note = TagLossNote(target, lost); !note.empty())
            std::fprintf(stderr, "tonalis-cli cd: %s\n", note.c_str());
    } catch (...) {
        progress.finish();
        file.Closed();
        throw;
    }
    progress.finish();
    // On success the target path is printed on stdout.
    std::printf("%s\n", target.c_str());
    return 0;
}

// The options' help is part of the usage text, beside the two verbs it belongs to.
const CliSyntax syntax{
    "cd",
    Usage,
    {
        {"--json", CliKind::Flag},
        {"--force", CliKind::Flag},
        {"--mode", CliKind::Choice, "M", "", 0, 0, "normal", "--mode must be normal, burst or sync, not '%s'",
         "normal|burst|sync"},
        {"--bitrate", CliKind::Integer, "KBPS", "", 32, 320, "192", "--bitrate must be 32 to 320, not '%s'"},
    },
};

int cd(int argc, char** argv) {
    int status = 0;
    const auto arguments = syntax.Parse(argc, argv, status);
    if (!arguments) return status;
    const auto& args = arguments->Positional;
    const bool json = arguments->Has("--json"), force = arguments->Has("--force");
    // The table gives --mode a default of "normal" and --bitrate a default of "192" within 32 to
    // 320, which is what lets the dereference of Integer skip a check.
    const std::string modeName = arguments->Text("--mode").value_or("normal");
    const TMMCDCopyMode mode = modeName == "burst" ? cmBurst : modeName == "sync" ? cmSync : cmNormal;
    const auto bitrate = static_cast<uint32_t>(*arguments->Integer("--bitrate"));
    // list takes at most one argument and rip exactly three; no verb or any other verb is a usage
    // error.
    if (args.empty() || (args[0] == "list" && args.size() > 2) || (args[0] == "rip" && args.size() != 4) ||
        (args[0] != "list" && args[0] != "rip"))
        return syntax.Wrong("");
    try {
        if (args[0] == "list" && args.size() == 1) return listDevices(json);
        std::string error;
        // Resolving an image path can add it to TONALIS_CD_IMAGES for the rest of the process.
        const char letter = resolveDevice(args[1], error);
        if (!letter) return fail(error);
        if (args[0] == "list") return listTracks(letter, json);

        const auto track = CliParseInteger(args[2].c_str());
        // CddaMaxTracks is the upper bound the message gives as 99.
        if (!track || *track < 1 || *track > CddaMaxTracks)
            return fail("TRACK must be 1 to 99, not '" + args[2] + "'");
        const std::string& target = args[3];
        std::error_code ec;
        // Existence is checked before any reading; a path whose existence cannot be found out
        // counts as absent.
        if (std::filesystem::exists(target, ec) && !force)
            return fail("'" + target + "' exists (use --force to replace it)");
        return rip(letter, static_cast<int>(*track), target, mode, bitrate);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// A static registration object adds cd, its two help lines and its handler to the command table.
CliCommandRegistration registration{
    {"cd",
     "  cd list [DRIVE|IMAGE] | cd rip DRIVE|IMAGE TRACK OUT.wav|OUT.mp3 [--mode M]\n"
     "                     list CD drives and images or a disc's tracks; rip a track\n",
     cd}};

} // namespace

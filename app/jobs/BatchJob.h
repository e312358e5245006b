#pragma once
// Batch restoration: each file runs through the enhancer plug-in (or passes straight through) into
// a raw MP3 at the chosen bit rate, carries its source's ID3v1 tag across and lands in the
// destination folder as song_EQ.Mp3.
//
// Per file S the chain (reader -> trigger -> plug-in host -> MP3 encoder) writes the work file
// W(S) = song_EQ.Mp3 in the source's folder, under a hidden partial name while it is written, so a
// file already bearing that name is never touched and a failed or cancelled file leaves nothing.
// With the chain closed the tag is written into the work file, which is copied to the destination
// D, verified byte for byte and only then deleted; when D and W(S) are the same file it is simply
// renamed into place.
//
// Several files run at once, each in a chain of its own driven by its own trigger thread, while
// the calling (main) thread serves the dispatcher, opens and closes the chains and finishes each
// file. Every chain loads a private copy of the plug-in library, because a library loaded twice
// by name is one instance whose module state the chains would share; so the outputs do not depend
// on how many files run at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class EBatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bit rates of the window's list, in its order (kbit/s).
const std::vector<int>& BatchBitRates();
constexpr int BatchDefaultBitRate = 192;

struct BatchOptions {
    std::vector<std::filesystem::path> Files; // the sources, in the order they are reported
    std::filesystem::path Destination;        // a folder; it must exist
    int BitRate = BatchDefaultBitRate;        // one of BatchBitRates()
    bool UsePlugin = true;
    // The enhancer library; empty: dsp_enh.so found by FindPluginLibrary.
    std::filesystem::path PluginLibrary;
    int Jobs = 1; // files at once; 0 or less: the number of cores
    // A file's encoder gets a thread of its own (behind a queue) when the files running at once
    // cannot keep every core busy while it runs: fewer jobs than cores, or the last files of a
    // run. The files written are the same either way.
    bool EncoderThreads = true;
    // Replace an existing destination file, as the window does. False reports such a file as
    // failed and leaves the existing one alone.
    bool Overwrite = true;
    int32_t BufferSize = 32768;
    // Called on the calling thread with the work done so far, in files: the files finished plus
    // the part done of those running (0 to Files.size()). False cancels the run.
    std::function<bool(double filesDone)> Progress;
    // Called on the calling thread as each file finishes, in the order they finish.
    std::function<void(const struct BatchFileResult&)> FileDone;
};

struct BatchFileResult {
    std::filesystem::path Source;
    std::filesystem::path Written; // empty unless Ok
    bool Ok = false;
    std::string Error; // the reason, when not Ok
    // The source's tag fields the MP3 could not hold (see CarryTags); empty when all came across.
    std::vector<std::string> TagsNotCarried;
    int DitheredFrom = 0; // the source's bits when they were reduced to 16 with TPDF dither
};

struct BatchResult {
    std::vector<BatchFileResult> Files; // in the order of BatchOptions::Files
    int Written = 0;
    bool Cancelled = false;
    bool PluginUsed = false;
    std::string StatusText; // BatchStatusText(Written)
};

// "%d Files are new recorded with the Compessor, Limiter and Enhancer settings."
std::string BatchStatusText(int files);

// Runs the batch on the calling thread, which must be the main thread. Raises EBatchError for
// what stops the whole run ("The destination folder does not exist", "Unsupported bit rate %d",
// "Unable to load the enhancer plug-in"); a file's own failure is reported in its result
// ("No such file", "The destination exists", "The destination is a source file", "Another file
// of the batch is written to %s", "This is not a valid Audiofile", "Unable to write to %s",
// "Cancelled", or the components' errors) and the run goes on with the next file.
BatchResult RunBatch(const BatchOptions& options);

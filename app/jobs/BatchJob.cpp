/*
 * Runs a batch of audio files, several at once, each through its own reader, trigger, plug-in and
 * MP3 encoder chain. BatchRun::Run checks the bit rate and destination, picks how many slots run
 * together and gives each slot a plug-in library path. It then lets plan name every file and turn
 * away the clashes. Its loop fills free slots with start, waits on the main-thread dispatcher
 * until some chain's trigger has stopped, hands stopped chains to finish, and reports progress,
 * cancelling on request. Each file's outcome ends in record, which fills that file's entry in
 * result_ and calls FileDone.
 */
#include "app/jobs/BatchJob.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

#include "app/jobs/EnhancerHost.h"
#include "app/jobs/OfflinePcm16.h"
#include "app/jobs/OfflineStreamEnds.h"
#include "app/jobs/OutputNames.h"
#include "dsp/plugin/MMDSPPlugin.h"
#include "files/audiofile/MMAudioFile.h"
#include "files/encoder/MMMP3Encoder.h"
#include "files/id3/ID3v1Tag.h"
#include "files/tags/SongTags.h"
#include "stream/BufferQueueStage.h"
#include "stream/MMTrigger.h"
#include "stream/MainThreadDispatcher.h"

namespace fs = std::filesystem;

namespace {

// Builds the key used to compare paths. The error_code overloads keep failures from throwing, and
// weakly_canonical also accepts a path whose last parts do not exist yet, such as a destination
// still to be written.
std::string canonicalName(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return fs::weakly_canonical(absolute, error).string();
}

// Must be given a non-null exception_ptr. A std::exception gives its what() text; anything else
// gives "Unknown error".
std::string messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

bool sameContents(const fs::path& a, const fs::path& b) {
    std::error_code error;
    const auto size = fs::file_size(a, error);
    // Differing sizes, or a size that cannot be read, give false before either file is opened.
    if (error || fs::file_size(b, error) != size || error) return false;
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    if (!left || !right) return false;
    // Reads both files in 64 KiB blocks; a short last read compares only the gcount bytes actually
    // read.
    std::vector<char> x(1 << 16), y(1 << 16);
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount()) return false;
        if (!std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
    }
    // True only when both streams reached their end together after every block matched.
    return left.eof() && right.eof();
}

// Private copies of the plug-in library, one per chain, in a temporary folder removed at the end.
class PluginCopies {
public:
    // Any failure leaves Paths empty, which Run takes as no private copies. The folder made so far
    // stays in root_, so the destructor still removes it.
    PluginCopies(const fs::path& library, int count) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tonalis-batch-XXXXXX";
        // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then holds the created
        // folder's name. A TMPDIR that is unset or empty falls back to /tmp.
        if (!::mkdtemp(pattern.data())) return;
        root_ = pattern;
        // Each copy sits in a numbered folder of its own, so every copy keeps the library's file
        // name.
        for (int i = 0; i < count; ++i) {
            const fs::path folder = root_ / std::to_string(i);
            std::error_code error;
            fs::create_directory(folder, error);
            if (!error) fs::copy_file(library, folder / library.filename(), error);
            if (error) {
                copies_.clear();
                return;
            }
            copies_.push_back(folder / library.filename());
        }
    }
    ~PluginCopies() {
        std::error_code error;
        if (!root_.empty()) fs::remove_all(root_, error);
    }
    PluginCopies(const PluginCopies&) = delete;
    PluginCopies& operator=(const PluginCopies&) = delete;

    const std::vector<fs::path>& Paths() const { return copies_; }

private:
    fs::path root_;
    std::vector<fs::path> copies_;
};

// Probes whether the folder takes a new file. O_CREAT without O_TRUNC makes a missing file and
// leaves an existing file's contents alone; the file stays in place afterwards.
bool canCreate(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool pluginLoads(const fs::path& library) {
    TMMDSPPlugin probe;
    // True only when the library loads and reports at least one module.
    return probe.LoadPlugIn(library.string()) && probe.PlugIn()->Count > 0;
}

// One file's chain: reader -> trigger -> plug-in host -> MP3 encoder into the hidden work file.
struct Chain {
    size_t index = 0;
    fs::path source, work, part, destination;
    // Both feed fractionDone; bytesPerSecond stays 0 when the source has no format.
    int64_t lengthMs = 0;
    int64_t bytesPerSecond = 0;

    TMMAudioFile file;
    TMMTrigger trigger;
    TMMEndPadder padder; // the plug-in's delay comes out at the end and is taken off the start
    TMMPcmTo16 to16;     // the plug-in and the encoder take 16-bit samples
    TMMDSPPlugin plugin;
    TMMDelayTrim trim;
    TMMMP3Encoder encoder;
    BufferQueueStage encoderQueue;

    // Written on the trigger thread by the handlers set in start and read on the main thread,
    // hence atomic.
    std::atomic<bool> stopped{false};
    std::atomic<int64_t> bytesPulled{0};
    std::mutex errorLock;
    std::string error; // a failure on the trigger thread

    // The body runs before any member is destroyed, so the trigger is closed while the chain it
    // drives is still whole.
    ~Chain() { trigger.CloseDevice(); }

    // Turns the bytes the trigger has pulled into played time against the file's length. For
    // example, 882000 bytes at 176400 bytes per second are 5000 ms, a quarter of a 20000 ms file,
    // so 0.25. An unknown length or rate gives 0.
    double fractionDone() const {
        if (lengthMs <= 0 || bytesPerSecond <= 0) return 0;
        const double ms =
            static_cast<double>(bytesPulled.load()) * 1000.0 / static_cast<double>(bytesPerSecond);
        return std::clamp(ms / static_cast<double>(lengthMs), 0.0, 1.0);
    }
    // Copies the text under the lock, since OnErrorEx may write it from the trigger thread.
    std::string failure() {
        std::lock_guard guard(errorLock);
        return error;
    }
};

// A file that passed plan, with the work and destination names chosen for it.
struct Planned {
    size_t index;
    fs::path work, destination;
};

class BatchRun {
public:
    explicit BatchRun(const BatchOptions& options) : options_(options) {}

    BatchResult Run();

private:
    void plan(std::vector<Planned>& queue);
    void start(std::unique_ptr<Chain>& slot, const Planned& file, const fs::path& plugin);
    void finish(Chain& chain);
    void record(size_t index, const fs::path& written, const std::string& error);

    // A reference, so the options must outlive the run, as they do inside RunBatch.
    const BatchOptions& options_;
    BatchResult result_;
    // Counts every recorded file, whether turned away in plan or not; it is the whole-file part of
    // the progress value.
    int finished_ = 0;
    bool queueEncoder_ = false; // for the chain being started
};

// Clears Written for a failure and counts only successes in result_.Written. FileDone runs on the
// thread that calls record, which in this file is always the calling thread.
void BatchRun::record(size_t index, const fs::path& written, const std::string& error) {
    BatchFileResult& file = result_.Files[index];
    file.Ok = error.empty();
    file.Error = error;
    file.Written = file.Ok ? written : fs::path();
    if (file.Ok) ++result_.Written;
    ++finished_;
    if (options_.FileDone) options_.FileDone(file);
}

// Decides each file's names and turns away, before anything runs, the files whose output would
// write over a source or over another file's output (only the first of those goes ahead).
void BatchRun::plan(std::vector<Planned>& queue) {
    // All sources are collected first, so a destination that lands on any source, earlier or later
    // in the list, is refused.
    std::set<std::string> sources, claimed;
    for (const auto& file : options_.Files)
        sources.insert(canonicalName(file));
    for (size_t i = 0; i < options_.Files.size(); ++i) {
        const fs::path& source = options_.Files[i];
        const fs::path work = RefreshOutputName(source, true);
        const fs::path destination = BatchDestinationName(options_.Destination, work);
        const std::string key = canonicalName(destination);
        std::error_code error;
        // The checks run in this order. A missing source therefore claims no destination, and a
        // later file naming the same destination can still go ahead. The existing-destination test
        // applies only without Overwrite.
        if (!fs::is_regular_file(source, error))
            record(i, {}, "No such file");
        else if (sources.count(key))
            record(i, {}, "The destination is a source file");
        else if (!claimed.insert(key).second)
            record(i, {}, "Another file of the batch is written to " + destination.string());
        else if (!options_.Overwrite && fs::exists(destination, error))
            record(i, {}, "The destination exists");
        else
            queue.push_back({i, work, destination});
    }
}

// Throws for an invalid source or a plug-in that does not start. The slot is filled first, so
// Run's catch can still read the chain's part name.
void BatchRun::start(std::unique_ptr<Chain>& slot, const Planned& planned, const fs::path& plugin) {
    slot = std::make_unique<Chain>();
    Chain& chain = *slot;
    chain.index = planned.index;
    chain.source = options_.Files[planned.index];
    chain.work = planned.work;
    chain.part = WorkFileName(planned.work);
    chain.destination = planned.destination;
    if (!canCreate(chain.part)) {
        // A source folder that cannot be written to (a disc, a shared library): the work file is
        // made in the destination folder and renamed into place from there.
        chain.work = chain.destination;
        chain.part = WorkFileName(chain.destination);
    }

    chain.file.SetFileName(chain.source.string());
    if (chain.file.IsEmpty()) throw EBatchError("This is not a valid Audiofile");
    chain.lengthMs = chain.file.Length();
    if (const WAVEFORMATEX* format = chain.file.GetPWaveFormat())
        chain.bytesPerSecond = format->nAvgBytesPerSec;

    chain.trigger.SetBufferSize(options_.BufferSize);
    if (options_.UsePlugin) {
        if (!StartEnhancer(chain.plugin, plugin)) throw EBatchError("Unable to load the enhancer plug-in");
    } else {
        chain.plugin.Enabled = false; // passes the data through
    }
    chain.encoder.SetFileType(TMMFileType::ftRAW);
    chain.encoder.Bitrate = static_cast<uint32_t>(options_.BitRate);
    chain.encoder.SetFileName(chain.part.string());

    // The delay is 0 without the plug-in or without a format, and padder and trim are then given
    // 0.
    const int64_t delay = options_.UsePlugin && chain.file.GetPWaveFormat()
                              ? EnhancerDelayFrames(chain.file.GetPWaveFormat()->nSamplesPerSec)
                              : 0;
    // The lambdas keep this raw pointer. It stays valid because the Chain lives on the heap in its
    // slot, and ~Chain closes the trigger before the members go.
    Chain* self = &chain;
    chain.padder.ExtraFrames = [delay] { return delay; };
    // Frames read from the source so far: 176400 bytes with a block align of 4 give 44100. A zero
    // block align gives 0 instead of dividing.
    chain.padder.SourceFrames = [self] {
        const WAVEFORMATEX* f = self->file.GetPWaveFormat();
        return f && f->nBlockAlign ? self->file.BytesDelivered() / f->nBlockAlign : int64_t{0};
    };
    chain.trim.DelayFrames = [delay] { return delay; };
    // The trim takes its frame count from the padder.
    chain.trim.Frames = [self] { return self->padder.Frames(); };
    // Data runs from the file through the padder, trigger, to16, plug-in and trim, then to the
    // encoder, directly or through its queue.
    chain.file.SetOutput(&chain.padder);
    chain.padder.SetOutput(&chain.trigger);
    chain.trigger.SetOutput(&chain.to16);
    chain.to16.SetOutput(&chain.plugin);
    chain.plugin.SetOutput(&chain.trim);
    // Run sets queueEncoder_ for this chain just before calling start.
    if (queueEncoder_) {
        chain.trim.SetOutput(&chain.encoderQueue);
        chain.encoderQueue.SetOutput(&chain.encoder);
    } else {
        chain.trim.SetOutput(&chain.encoder);
    }

    chain.trigger.OnStop = [self](TMMComponent*) { self->stopped = true; };
    // Adds up the bytes of each filled buffer for fractionDone.
    chain.trigger.OnBufferFilled = [self](TMMDSPComponent*, PWaveHdr buffer) {
        self->bytesPulled += buffer->dwBytesRecorded;
    };
    // A failure on the trigger thread belongs to this file: keep its text and end the run, so
    // the other chains go on.
    chain.trigger.OnErrorEx = [self](TMMComponent*, bool& handled) {
        {
            std::lock_guard guard(self->errorLock);
            // Only the first error of the file is kept.
            if (self->error.empty()) self->error = messageOf(std::current_exception());
        }
        handled = true;
        self->trigger.StopDevice();
    };
    // Started last, once every link and handler is in place.
    chain.trigger.StartDevice();
}

void BatchRun::finish(Chain& chain) {
    // The chain is closed before the work file is tagged or copied, so the file is complete.
    chain.trigger.CloseDevice();
    // Read once the chain is closed.
    result_.Files[chain.index].DitheredFrom = chain.to16.DitheredFrom();
    // Serves what is waiting on the main-thread dispatcher before the outcome is judged.
    MainThreadDispatcher::Instance().ProcessPending();
    std::error_code error;
    std::string failure = chain.failure();
    // A trigger-thread error takes precedence; the encoder's write or finish failures count only
    // when there is none.
    if (failure.empty() && (chain.encoder.WriteFailed() || chain.encoder.FinishFailed()))
        failure = "Unable to write to " + chain.work.string();
    // Removes the part file and, when given, a second file, then records the failure; errors from
    // the removals are ignored.
    const auto fail = [&](const std::string& text, const fs::path& alsoRemove = {}) {
        fs::remove(chain.part, error);
        if (!alsoRemove.empty()) fs::remove(alsoRemove, error);
        record(chain.index, {}, text);
    };
    if (!failure.empty()) return fail(failure);
    chain.file.SetFileName(""); // the source is closed before anything is written

    try {
        // The source's tag travels with the music; its genre too (the window's empty genre list
        // would set every genre to 0). A source without a tag gives an empty one without genre.
        TID3v1Tag source;
        source.LoadFromFile(chain.source.string());
        TID3v1Tag tag;
        if (source.HasTag) {
            tag.SetField(1, source.Title);
            tag.SetField(2, source.Artist);
            tag.SetField(3, source.Year);
            tag.SetField(4, source.Album);
            tag.SetField(5, source.Comment);
            tag.SetTrack(source.Track);
            tag.SetGenre(source.Genre);
        } else {
            tag.SetGenre(255);
        }
        tag.SaveToFile(chain.part.string());
        // Everything else the source knows (ID3v2 with its pictures, APE) goes in as ID3v2.4.
        result_.Files[chain.index].TagsNotCarried = CarryTags(chain.source, chain.part, TagTarget::BareMp3);
    } catch (const std::exception& e) {
        // Any tagging exception becomes this file's failure, and its part file is removed.
        return fail(e.what());
    }

    // Checked again because the destination may have appeared while the chain ran.
    if (!options_.Overwrite && fs::exists(chain.destination, error)) return fail("The destination exists");
    if (IsSameFile(chain.work, chain.destination)) {
        // Work file and destination are one file: no copy, nothing to delete.
        fs::rename(chain.part, chain.destination, error);
        if (error) return fail("Unable to write to " + chain.destination.string());
        return record(chain.index, chain.destination, {});
    }
    // Copied under a hidden name, verified, and only then put in place and the work file deleted.
    const fs::path copy = WorkFileName(chain.destination);
    // overwrite_existing lets a hidden copy left over under the same name be replaced.
    fs::copy_file(chain.part, copy, fs::copy_options::overwrite_existing, error);
    if (error || !sameContents(chain.part, copy))
        return fail("Unable to write to " + chain.destination.string(), copy);
    fs::rename(copy, chain.destination, error);
    if (error) return fail("Unable to write to " + chain.destination.string(), copy);
    // An error removing the work file is ignored; the file already counts as written.
    fs::remove(chain.part, error);
    record(chain.index, chain.destination, {});
}

BatchResult BatchRun::Run() {
    const auto& rates = BatchBitRates();
    // These whole-run checks throw before any file is recorded or FileDone is called.
    if (std::find(rates.begin(), rates.end(), options_.BitRate) == rates.end())
        throw EBatchError("Unsupported bit rate " + std::to_string(options_.BitRate));
    std::error_code error;
    if (!fs::is_directory(options_.Destination, error))
        throw EBatchError("The destination folder does not exist");

    result_.Files.resize(options_.Files.size());
    for (size_t i = 0; i < options_.Files.size(); ++i)
        result_.Files[i].Source = options_.Files[i];

    // hardware_concurrency may report 0, and the clamp then keeps at least one job. It also allows
    // no more jobs than files: Jobs 8 with 3 files gives 3, and no files gives 1.
    int jobs = options_.Jobs > 0 ? options_.Jobs : static_cast<int>(std::thread::hardware_concurrency());
    jobs = std::clamp(jobs, 1, std::max<int>(1, static_cast<int>(options_.Files.size())));

    // One library path per slot; the paths stay empty when the plug-in is not used.
    std::vector<fs::path> plugins(static_cast<size_t>(jobs));
    std::unique_ptr<PluginCopies> copies;
    if (options_.UsePlugin) {
        const fs::path library = EnhancerLibrary(options_.PluginLibrary);
        // The library itself must load before any copy is made.
        if (library.empty() || !pluginLoads(library))
            throw EBatchError("Unable to load the enhancer plug-in");
        copies = std::make_unique<PluginCopies>(library, jobs);
        // Private copies are used only when there is one per slot and the first of them loads.
        if (copies->Paths().size() == plugins.size() && pluginLoads(copies->Paths().front())) {
            plugins = copies->Paths();
        } else {
            // No private copies (a full or no-exec temporary folder): the shared library can serve
            // only one chain at a time.
            jobs = 1;
            plugins.assign(1, library);
        }
        result_.PluginUsed = true;
    }

    std::vector<Planned> queue;
    // Planned after the whole-run checks, so turned-away files are recorded before any chain
    // starts.
    plan(queue);

    auto& dispatcher = MainThreadDispatcher::Instance();
    std::vector<std::unique_ptr<Chain>> slots(static_cast<size_t>(jobs));
    size_t next = 0;
    const auto anyStopped = [&] {
        return std::any_of(slots.begin(), slots.end(), [](const auto& s) { return s && s->stopped.load(); });
    };
    for (;;) {
        // Fills each free slot in turn while planned files remain.
        for (size_t s = 0; s < slots.size() && next < queue.size(); ++s) {
            if (slots[s]) continue;
            const Planned& planned = queue[next++];
            const size_t cores = std::max(1u, std::thread::hardware_concurrency());
            // queue.size() - next counts the files left after this one. With 8 slots on 8 cores
            // the encoder gets its queue only once fewer than 8 files remain; with 4 slots on 8
            // cores it always does, provided EncoderThreads is set.
            queueEncoder_ =
                options_.EncoderThreads && (slots.size() < cores || queue.size() - next < slots.size());
            try {
                start(slots[s], planned, plugins[s]);
            } catch (...) {
                const std::string text = messageOf(std::current_exception());
                // Falls back to the planned part name only when the Chain itself could not be
                // made.
                const fs::path part = slots[s] ? slots[s]->part : WorkFileName(planned.work);
                slots[s].reset();
                fs::remove(part, error);
                record(planned.index, {}, text);
                // With s at 0, the unsigned wrap and the loop's ++s bring s back to 0. Each try
                // uses up a planned file, so the retries end.
                --s; // the slot is free again
            }
        }
        // Every slot can be empty here only once the queue is used up, since free slots were just
        // filled.
        if (std::none_of(slots.begin(), slots.end(), [](const auto& s) { return bool(s); })) break;

        // Waits at most 50 ms for anyStopped; ProcessPending then runs what is queued on the
        // dispatcher.
        dispatcher.WaitServing(anyStopped, std::chrono::milliseconds(50));
        dispatcher.ProcessPending();
        for (auto& slot : slots) {
            if (!slot || !slot->stopped) continue;
            finish(*slot);
            slot.reset();
        }
        if (options_.Progress) {
            // Whole files plus the running parts: 3 finished and two running at 0.5 and 0.25 give
            // 3.75.
            double done = finished_;
            for (const auto& slot : slots)
                if (slot) done += slot->fractionDone();
            if (!options_.Progress(done)) {
                result_.Cancelled = true;
                // Cancelling closes each running chain, deletes its part file and records it, then
                // records every file not yet started as Cancelled.
                for (auto& slot : slots) {
                    if (!slot) continue;
                    slot->trigger.CloseDevice();
                    const fs::path part = slot->part;
                    const size_t index = slot->index;
                    slot.reset();
                    fs::remove(part, error);
                    record(index, {}, "Cancelled");
                }
                for (; next < queue.size(); ++next)
                    record(queue[next].index, {}, "Cancelled");
                break;
            }
        }
    }
    dispatcher.ProcessPending();
    // The closing report gives the full count; its return value is ignored.
    if (options_.Progress && !result_.Cancelled)
        options_.Progress(static_cast<double>(options_.Files.size()));
    result_.StatusText = BatchStatusText(result_.Written);
    return result_;
}

} // namespace

const std::vector<int>& BatchBitRates() {
    static const std::vector<int> rates{320, 256, 224, 192, 160, 128, 112, 96, 80, 64, 56, 48, 40, 32};
    return rates;
}

std::string BatchStatusText(int files) {
    return std::to_string(files) +
           " Files are new recorded with the Compessor, Limiter and Enhancer settings.";
}

BatchResult RunBatch(const BatchOptions& options) {
    // Each call makes a fresh BatchRun, which holds the options by reference only for the call.
    BatchRun run(options);
    return run.Run();
}

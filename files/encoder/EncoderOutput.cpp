/*
 * Builds the two encoder outputs: a bare stream written to a hidden temporary file beside the
 * target and renamed onto it, and a RIFF/WAVE file written through the RiffWave record. Both count
 * the bytes that really reached the file in written_, which bounds OverwriteStart, and both drop
 * their unfinished file when destroyed before Finish. The free-space query can be swapped at run
 * time behind a lock.
 */
#include "files/encoder/EncoderOutput.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>

#include "files/riff/BufferedFile.h"
#include "files/riff/RiffWave.h"

namespace {

// Encoded data arrives a frame or two at a time; a large buffer keeps the writes few.
constexpr int32_t OutputBufferBytes = 65536;

// Guards freeSpaceQuery, which can be replaced while encoders query free space.
std::mutex queryLock;
std::function<int64_t(const std::string&)> freeSpaceQuery;

// A bare name such as "song.mp3" gives ".", so both the temporary file and the free-space query
// use the current folder.
std::string folderOf(const std::string& file) {
    const std::filesystem::path path(file);
    return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

// A symbolic link as target is replaced where it points, so the link survives.
std::string resolveTarget(const std::string& name) {
    std::error_code error;
    // On any error, a dangling link for instance, the given name is used as it stands.
    if (std::filesystem::is_symlink(name, error)) {
        auto resolved = std::filesystem::canonical(name, error);
        if (!error) return resolved.string();
    }
    return name;
}

// When stat fails, a missing target for instance, a new file can be made; an existing one must be
// a writable regular file.
bool targetReplaceable(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return true;
    return S_ISREG(st.st_mode) && ::access(target.c_str(), W_OK) == 0;
}

class RawOutput : public EncoderOutput {
public:
    RawOutput(std::string name, std::string target, std::string temp, std::unique_ptr<BufferedFile> file)
        : EncoderOutput(std::move(name)), target_(std::move(target)), temp_(std::move(temp)),
          file_(std::move(file)) {}
    // file_ is still set only when Finish never ran, so the temporary file is removed and the
    // target stays untouched.
    ~RawOutput() override {
        if (file_) {
            file_->Close();
            ::unlink(temp_.c_str());
        }
    }

    bool Write(const uint8_t* data, uint32_t bytes) override {
        if (!file_) return false;
        const int64_t n = file_->Write(data, bytes);
        if (n > 0) written_ += n;
        return n == bytes;
    }
    bool OverwriteStart(const uint8_t* data, uint32_t bytes) override {
        // Rejects patches longer than what was written, then restores the end position even after
        // a failed write, so the next Write still appends.
        if (!file_ || bytes > written_) return false;
        const int64_t end = file_->Tell();
        const bool ok = file_->Seek(0) && file_->Write(data, bytes) == bytes;
        return file_->Seek(end) && ok;
    }
    void SetSampleFrames(int64_t) override {}
    bool Finish() override {
        if (!file_) return false;
        // A bare stream is complete up to its last whole frame whatever happened at its end: when
        // the disk filled up, what reached it still goes into place rather than being thrown away.
        const bool closed = file_->Close();
        file_.reset();
        // The temporary file sits in the target's folder, so the rename swaps the target in one
        // step; on failure the temporary file is removed and nothing is left.
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            ::unlink(temp_.c_str());
            return false;
        }
        // A failed close is still reported even though the file went into place.
        return closed;
    }

private:
    std::string target_, temp_;
    std::unique_ptr<BufferedFile> file_;
};

class WaveOutput : public EncoderOutput {
public:
    WaveOutput(std::string name, PRiffWaveInfo record)
        : EncoderOutput(std::move(name)), record_(std::move(record)) {}
    ~WaveOutput() override { RiffWaveFree(record_); } // an unfinished file is removed with it

    bool Write(const uint8_t* data, uint32_t bytes) override {
        if (!record_) return false;
        const int32_t n = RiffWaveWrite(record_.get(), data, static_cast<int32_t>(bytes));
        if (n > 0) written_ += n;
        return n == static_cast<int32_t>(bytes);
    }
    bool OverwriteStart(const uint8_t* data, uint32_t bytes) override {
        // The stream data starts at the data chunk, not at the file's start, so the patch goes to
        // DataOffset.
        if (!record_ || !record_->Handle || bytes > written_) return false;
        BufferedFile& file = *record_->Handle;
        const int64_t end = file.Tell();
        const bool ok = file.Seek(record_->DataOffset) && file.Write(data, bytes) == bytes;
        return file.Seek(end) && ok;
    }
    void SetSampleFrames(int64_t frames) override { frames_ = frames; }
    bool Finish() override {
        if (!record_) return false;
        // The fact chunk carries the sample frames the MPEG data stands for, not a byte count.
        record_->TotalSamples = record_->EndSample = frames_;
        const bool ok = RiffWaveFinish(record_.get()) == rcOK;
        RiffWaveFree(record_);
        return ok;
    }

private:
    PRiffWaveInfo record_;
    int64_t frames_ = 0;
};

} // namespace

std::unique_ptr<EncoderOutput> EncoderOutput::CreateRaw(const std::string& name) {
    if (!RiffValidName(name)) return nullptr;
    const std::string target = resolveTarget(name);
    if (!targetReplaceable(target)) return nullptr;
    // The process id, the counter shared by all calls and a random part keep names apart, e.g.
    // ".song.mp3.tmp4242-0-123456"; only a name already taken (EEXIST) leads to another of the 100
    // tries.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path path(target);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp =
            (std::filesystem::path(folderOf(target)) /
             ("." + path.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
              std::to_string(counter++) + "-" + std::to_string(random() % 1000000)))
                .string();
        if (auto file = BufferedFile::CreateNew(temp, OutputBufferBytes))
            return std::unique_ptr<EncoderOutput>(new RawOutput(name, target, temp, std::move(file)));
        if (errno != EEXIST) break;
    }
    return nullptr;
}

std::unique_ptr<EncoderOutput> EncoderOutput::CreateWave(const std::string& name,
                                                         const WAVEFORMATEX* format) {
    PRiffWaveInfo record;
    // The record is built from the format first, so a format it cannot describe fails before any
    // file is created.
    if (RiffWaveFromFormat(format, record) != rcOK) return nullptr;
    if (RiffWaveCreate(record.get(), name) != rcOK) return nullptr;
    RiffWaveSetIOBuffer(record.get(), OutputBufferBytes);
    return std::unique_ptr<EncoderOutput>(new WaveOutput(name, std::move(record)));
}

int64_t EncoderFreeSpace(const std::string& file) {
    const std::string folder = folderOf(file);
    {
        std::lock_guard guard(queryLock);
        // The replacement query receives the folder and runs under the lock, so it cannot be
        // swapped out mid-call.
        if (freeSpaceQuery) return freeSpaceQuery(folder);
    }
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged users; multiplied by the fragment size it
    // gives bytes.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

void SetEncoderFreeSpaceQuery(std::function<int64_t(const std::string& folder)> query) {
    std::lock_guard guard(queryLock);
    freeSpaceQuery = std::move(query);
}

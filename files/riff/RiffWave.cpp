/*
 * Parses RIFF, RIFX and RF64 WAVE files into a TRiffWaveInfo record, and then moves sample bytes
 * in and out of that record's data chunk. RiffWaveOpen walks the chunks once with parse and closes
 * the file again. RiffWaveReopen opens it for data access, and RiffWaveSeek, RiffWaveRead and
 * RiffWaveWrite keep Position, BytesLeft, DataSize and the sample counts in step through the
 * byte/sample conversions. A new file comes from RiffWaveFromFormat and then RiffWaveCreate, which
 * writes under a temporary name beside the target. RiffWaveFinish closes the data chunk, appends
 * the chunks that follow it, patches the RIFF size, truncates the file and renames it. The
 * record's Handle, Created and TempName together decide what Finish and the destructor clean up.
 */
#include "files/riff/RiffWave.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "files/codecs/SampleIO.h"

namespace {

// The buffer size every file here is opened or created with; RiffWaveSetIOBuffer can change it
// afterwards.
constexpr int32_t DefaultBufferBytes = 8192;
// The most bytes a fmt chunk can mean: the 18-byte record and cbSize extra bytes.
constexpr int64_t LargestFormatBytes = sizeof(WAVEFORMATEX) + 0xFFFF;
// Room kept for the chunks written after the data, so a finished file still fits its header.
constexpr int64_t TrailerReserve = 2 * RiffMetadataCap + 0x10000;

// The conversions of the stream layer, at 64-bit width and with its rounding.
int64_t bytesToSamples(const WAVEFORMATEX* f, int64_t bytes) {
    // Multiplies by the sample rate and divides by the byte rate. For example, 16-bit stereo at
    // 44100 Hz (176400 bytes a second) turns 8820 bytes into 2205 frames. A null format gives 0.
    return f ? MulDivRound(bytes, f->nSamplesPerSec, f->nAvgBytesPerSec) : 0;
}
// Converts frames back to bytes and rounds up to a whole block, so an offset never lands inside a
// block. With nBlockAlign 1024, a product of 2500 becomes 3072.
int64_t samplesToBytes(const WAVEFORMATEX* f, int64_t samples) {
    if (!f) return 0;
    int64_t n = MulDivRound(samples, f->nAvgBytesPerSec, f->nSamplesPerSec);
    if (f->nBlockAlign > 0 && n > 0 && n % f->nBlockAlign != 0) n += f->nBlockAlign - n % f->nBlockAlign;
    return n;
}

// True only when the seek succeeds and every requested byte arrives; a short read counts as a
// failure.
bool readAt(BufferedFile& file, int64_t offset, void* data, int64_t bytes) {
    return file.Seek(offset) && file.Read(data, bytes) == bytes;
}

// Overwrites four bytes in place; used to patch the RIFF size and to relabel chunk IDs as JUNK.
bool writeU32At(BufferedFile& file, int64_t offset, uint32_t v) {
    uint8_t b[4];
    StoreU32(b, v);
    return file.Seek(offset) && file.Write(b, 4) == 4;
}

// Step 1 of opening: read-write where the file allows it, else read-only.
std::unique_ptr<BufferedFile> openExisting(const std::string& name) {
    // Falls back to read-only both when access denies writing and when a read-write open fails
    // anyway, so a read-only file still parses.
    if (::access(name.c_str(), W_OK) == 0)
        if (auto file = BufferedFile::Open(name, BufferedFile::Access::ReadWrite, DefaultBufferBytes))
            return file;
    return BufferedFile::Open(name, BufferedFile::Access::Read, DefaultBufferBytes);
}

// Checks only the 12-byte header kind and the WAVE type; RiffWaveReopen uses it to confirm the
// file at FileName is still a WAVE file without parsing it again.
bool isRiffWaveHeader(BufferedFile& file) {
    uint8_t h[12];
    if (!readAt(file, 0, h, 12) || LoadU32(h + 8) != FourCCWave) return false;
    const uint32_t kind = LoadU32(h);
    return kind == FourCCRiff || kind == MakeFourCC("RIFX") || kind == MakeFourCC("RF64");
}

// PCM is written as the 16-byte record without cbSize; any other format is written at the size
// WaveFormatSize reports, extra bytes included.
int formatBytesToWrite(const WAVEFORMATEX* f) {
    return f->wFormatTag == WAVE_FORMAT_PCM ? 16 : WaveFormatSize(f);
}

// A negative FormatBytes counts as 0, so a record without a format gets the size of the structure
// alone.
void updateRecordSize(TRiffWaveInfo& info) {
    info.RecordSize = static_cast<uint32_t>(sizeof(TRiffWaveInfo) + std::max(0, info.FormatBytes));
}

constexpr uint32_t FourCCRifx = MakeFourCC("RIFX");
constexpr uint32_t FourCCRf64 = MakeFourCC("RF64");
constexpr uint32_t FourCCDs64 = MakeFourCC("ds64");
constexpr uint16_t FormatFloat = 0x0003;
constexpr uint16_t FormatExtensible = 0xFFFE;
// The standard sub-format GUID of an extensible record after its first two bytes (the format tag).
constexpr uint8_t SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t swap16(uint16_t v) {
    return static_cast<uint16_t>(v << 8 | v >> 8);
}
uint32_t swap32(uint32_t v) {
    return __builtin_bswap32(v);
}
// Reads a size field in the file's byte order; only RIFX sizes are big-endian.
uint32_t loadU32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? swap32(LoadU32(p)) : LoadU32(p);
}
// ds64 sizes are stored with the low word first, then the high word.
uint64_t loadU64(const uint8_t* p) {
    return LoadU32(p) | uint64_t{LoadU32(p + 4)} << 32;
}

// Turns an extensible record with a standard sub-format into the plain record of that format,
// and integer PCM of any bit count into PCM in its container width (12 bits in 2 bytes are 16-bit
// PCM whose low bits are zero). The block decides the container where it is consistent.
void plainFormat(WAVEFORMATEX& f, const uint8_t* extra, int64_t extraBytes, TRiffWaveInfo& info) {
    // ValidBits starts as the declared bit count, so a record that is not extensible reports its
    // own bits.
    info.ValidBits = f.wBitsPerSample;
    // 22 extra bytes are needed: 2 bytes of valid bits, 4 more bytes, then the 16-byte GUID
    // starting 6 bytes in.
    if (f.wFormatTag == FormatExtensible && extraBytes >= 22) {
        const uint8_t* guid = extra + 6;
        if (std::memcmp(guid + 2, SubFormatTail, sizeof SubFormatTail) == 0) {
            // The GUID's first two bytes hold the plain format tag, which becomes the record's
            // tag; a GUID whose tail differs leaves the record extensible.
            f.wFormatTag = LoadU16(guid);
            f.cbSize = 0;
            // A valid-bit count of 0, or one above the declared bits, is ignored.
            if (const uint16_t valid = LoadU16(extra); valid > 0 && valid <= f.wBitsPerSample)
                info.ValidBits = valid;
        }
    }
    // The byte rate of plain samples is the one their blocks make, whatever the field says (some
    // writers leave it 0). A compressed format's cannot be derived and stays as it is.
    if ((f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == FormatFloat) && f.nChannels > 0 &&
        f.wBitsPerSample > 0) {
        // Container bytes come from the bit count rounded up: 12 or 16 bits give 2, and 20 or 24
        // bits give 3.
        int container = (f.wBitsPerSample + 7) / 8;
        // A block wider per channel than that, up to 8 bytes, decides instead. For example, 24
        // bits in a 2-channel block of 8 give a 4-byte container, so the record becomes 32-bit
        // PCM.
        if (f.nBlockAlign % f.nChannels == 0 && f.nBlockAlign / f.nChannels > container &&
            f.nBlockAlign / f.nChannels <= 8)
            container = f.nBlockAlign / f.nChannels;
        if (container > 0) {
            f.wBitsPerSample = static_cast<uint16_t>(8 * container);
            f.nBlockAlign = static_cast<uint16_t>(container * f.nChannels);
        }
        f.cbSize = 0;
        // For example, a 4-byte block at 44100 Hz gives 176400.
        f.nAvgBytesPerSec = static_cast<uint32_t>(f.nBlockAlign) * f.nSamplesPerSec;
    }
}

// Reads the `fmt ` data; the chunk is bounded already.
int readFormat(BufferedFile& file, TRiffWaveInfo& info, int64_t dataStart, int64_t size) {
    // A chunk shorter than the 16-byte base record holds no format.
    if (size < 16) return rcNoFormat;
    // At most LargestFormatBytes are read whatever the chunk claims, so the chunk's size never
    // sets a larger allocation.
    const int64_t bytes = std::min(size, LargestFormatBytes);
    // The allocation is at least a whole WAVEFORMATEX, so cbSize can be read and set even for a
    // 16-byte chunk.
    WaveFormatPtr format = AllocWaveFormat(static_cast<int>(std::max<int64_t>(bytes, sizeof(WAVEFORMATEX))));
    if (!readAt(file, dataStart, format.get(), bytes)) return rcFileError;
    WAVEFORMATEX& f = *format;
    // RIFX stores every field big-endian; each is swapped in place into the order the rest of the
    // code reads.
    if (info.BigEndian) {
        f.wFormatTag = swap16(f.wFormatTag);
        f.nChannels = swap16(f.nChannels);
        f.nSamplesPerSec = swap32(f.nSamplesPerSec);
        f.nAvgBytesPerSec = swap32(f.nAvgBytesPerSec);
        f.nBlockAlign = swap16(f.nBlockAlign);
        f.wBitsPerSample = swap16(f.wBitsPerSample);
        f.cbSize = swap16(f.cbSize);
    }
    // PCM, and a chunk too short to hold cbSize, carry no extra bytes. Otherwise cbSize is cut to
    // what was actually read: a 40-byte chunk claiming cbSize 100 keeps 22.
    if (f.wFormatTag == WAVE_FORMAT_PCM || size < 18)
        f.cbSize = 0;
    else
        f.cbSize = static_cast<uint16_t>(std::min<int64_t>(f.cbSize, bytes - 18));
    // The extra bytes follow the 18-byte base record in the same allocation.
    auto* extra = reinterpret_cast<uint8_t*>(format.get()) + sizeof(WAVEFORMATEX);
    // Only the extensible layout is swapped field by field; other extra bytes stay as read, and
    // such big-endian formats are refused below.
    if (info.BigEndian && f.wFormatTag == FormatExtensible && f.cbSize >= 22) {
        StoreU16(extra, swap16(LoadU16(extra)));
        StoreU32(extra + 2, swap32(LoadU32(extra + 2)));
        // Writers differ in how a GUID goes big-endian: as its fields swapped, or as its tag
        // swapped in front of the usual tail.
        uint8_t* guid = extra + 6;
        if (std::memcmp(guid + 2, SubFormatTail, sizeof SubFormatTail) == 0) {
            std::swap(guid[0], guid[1]);
        } else {
            StoreU32(guid, swap32(LoadU32(guid)));
            StoreU16(guid + 4, swap16(LoadU16(guid + 4)));
            StoreU16(guid + 6, swap16(LoadU16(guid + 6)));
        }
    }
    // Runs before the checks, so they judge the plain format and its derived byte rate.
    plainFormat(f, extra, f.cbSize, info);
    // Samples of a big-endian file are swapped by their width, so only plain samples are read.
    if (info.BigEndian && f.wFormatTag != WAVE_FORMAT_PCM && f.wFormatTag != FormatFloat) return rcNoFormat;
    const bool plain = f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == FormatFloat;
    // A zero channel count, rate, block or byte rate would divide by zero in the conversions and
    // in DataSize, so such a record is refused.
    if (f.nChannels == 0 || f.nSamplesPerSec == 0 || f.nBlockAlign == 0 || f.nAvgBytesPerSec == 0 ||
        (plain && f.wBitsPerSample == 0))
        return rcNoFormat;
    // FormatBytes and Format are set together, and only on success.
    info.FormatBytes = static_cast<int32_t>(std::max<int64_t>(bytes, sizeof(WAVEFORMATEX)));
    info.Format = std::move(format);
    return rcOK;
}

// Appends an INFO list's bytes (after its type) and notes where each known item's text lies.
bool readInfo(BufferedFile& file, TRiffWaveInfo& info, int64_t offset, int64_t bytes) {
    // All INFO lists of a file share one RiffMetadataCap budget. Once it is used up, further lists
    // are skipped but still report success.
    const int64_t room = RiffMetadataCap - static_cast<int64_t>(info.InfoBytes.size());
    const int64_t n = std::min(bytes, room);
    if (n <= 0) return true;
    const int64_t base = static_cast<int64_t>(info.InfoBytes.size());
    info.InfoBytes.resize(static_cast<size_t>(base + n));
    // After a failed read the appended bytes are removed again, so InfoBytes holds only what was
    // read.
    if (!readAt(file, offset, info.InfoBytes.data() + base, n)) {
        info.InfoBytes.resize(static_cast<size_t>(base));
        return false;
    }
    const auto* list = reinterpret_cast<const uint8_t*>(info.InfoBytes.data() + base);
    const bool capped = n < bytes;
    // Walks 8-byte item headers (ID, then size). A size pointing past n moves at beyond n, which
    // ends the walk.
    for (int64_t at = 0; at + 8 <= n;) {
        const uint32_t id = LoadU32(list + at);
        const int64_t size = LoadU32(list + at + 4);
        const int64_t text = at + 8;
        const int index = RiffInfoIndex(id);
        // An item the cap cut in two is not taken: its text would be a fragment.
        if (index >= 0 && !(capped && text + size > n)) {
            // A text stops at its declared size, at the bytes kept, or at its first NUL, whichever
            // comes first. An item of size 6 holding four letters and two NULs gets Length 4.
            const int64_t limit = std::min(text + size, n);
            const auto* zero =
                static_cast<const uint8_t*>(std::memchr(list + text, 0, static_cast<size_t>(limit - text)));
            // A later item with the same ID replaces the earlier one. Offset is relative to all of
            // InfoBytes, not to this list.
            TRiffInfoItem& item = info.InfoList[index];
            item = {};
            item.Offset = base + text;
            item.Length = zero ? zero - (list + text) : limit - text;
        }
        // Items are padded to an even size, as chunks are.
        at = text + size + (size & 1);
    }
    return true;
}

// The DISP bytes already kept, which readDisp measures against RiffMetadataCap.
int64_t dispBytes(const TRiffWaveInfo& info) {
    int64_t total = 0;
    for (const auto& item : info.DispList)
        total += static_cast<int64_t>(item.Data.size());
    return total;
}

bool readDisp(BufferedFile& file, TRiffWaveInfo& info, int64_t offset, int64_t size) {
    // size includes the 4-byte clipboard type, which is not stored in Data. parse calls this only
    // for sizes above 4.
    const int64_t data = size - 4;
    if (data + dispBytes(info) > RiffMetadataCap) return true; // too large to keep: dropped
    uint8_t type[4];
    TRiffDispItem item;
    item.Data.resize(static_cast<size_t>(data));
    // A failed read drops the item, and the failure reaches parse.
    if (!readAt(file, offset, type, 4) || (data > 0 && !readAt(file, offset + 4, item.Data.data(), data)))
        return false;
    item.ClipboardType = LoadU32(type);
    info.DispList.push_back(std::move(item));
    return true;
}

// Walks the top-level chunks once and fills the record. A missing fmt chunk gives rcNoFormat; an
// unreadable header gives rcFileError.
int parse(BufferedFile& file, TRiffWaveInfo& info) {
    const int64_t fileSize = file.Size();
    if (fileSize < 12) return rcFileError;
    uint8_t h[12];
    if (!readAt(file, 0, h, 12) || LoadU32(h + 8) != FourCCWave) return rcFileError;
    const uint32_t kind = LoadU32(h);
    if (kind != FourCCRiff && kind != FourCCRifx && kind != FourCCRf64) return rcFileError;
    info.BigEndian = kind == FourCCRifx;
    info.Rf64 = kind == FourCCRf64;
    // A RIFF or RIFX file longer than a 32-bit size can describe is refused.
    if (!info.Rf64 && fileSize > RiffLargestFile) return rcFileError;
    const bool big = info.BigEndian;
    // The container never reaches beyond the file: a header claiming 1000 bytes in a 600-byte file
    // gives riffEnd 600.
    int64_t riffEnd = std::min<int64_t>(8 + int64_t{loadU32(h + 4, big)}, fileSize);
    int64_t ds64Data = -1;
    if (info.Rf64) {
        // The sizes that do not fit 32 bits are in ds64, which comes first.
        uint8_t ds64[36];
        // ds64 needs at least 24 data bytes: the RIFF size at byte 8 and the data size at byte 16,
        // each limited to the file size. Without a usable ds64, the whole file is the container.
        if (readAt(file, 12, ds64, sizeof ds64) && LoadU32(ds64) == FourCCDs64 && LoadU32(ds64 + 4) >= 24) {
            riffEnd = static_cast<int64_t>(std::min<uint64_t>(8 + loadU64(ds64 + 8), uint64_t(fileSize)));
            ds64Data = static_cast<int64_t>(std::min<uint64_t>(loadU64(ds64 + 16), uint64_t(fileSize)));
        } else {
            riffEnd = fileSize;
        }
    }
    info.RiffChunk = {FourCCRiff, static_cast<uint32_t>(riffEnd - 8), FourCCWave, 8, false};
    info.FileSize = fileSize;

    bool seenFormat = false, seenData = false, seenFact = false;
    int64_t endOfData = fileSize;
    // The walk ends when fewer than 8 bytes remain for a chunk header.
    for (int64_t at = 12; at + 8 <= fileSize;) {
        uint8_t header[8];
        if (!readAt(file, at, header, 8)) {
            if (seenData) break;
            return rcFileError;
        }
        const uint32_t id = LoadU32(header);
        int64_t declared = loadU32(header + 4, big);
        // In RF64, a data size of all ones means the real size is the one from ds64.
        if (id == FourCCData && info.Rf64 && declared == 0xFFFFFFFF && ds64Data >= 0) declared = ds64Data;
        const int64_t dataStart = at + 8;
        int64_t size = declared;
        // A chunk reaching past the container ends the walk once fmt and data are both known.
        // Otherwise it is cut only at the file's end, so a header with too small a RIFF size still
        // yields its fmt and data.
        if (dataStart + size > riffEnd) {
            if (seenFormat && seenData) break;
            if (dataStart + size > fileSize) size = fileSize - dataStart;
        }
        bool ok = true;
        if (id == FourCCList) {
            uint8_t type[4];
            if (size >= 4 && (ok = readAt(file, dataStart, type, 4)) && LoadU32(type) == FourCCInfo) {
                // Metadata headers before the data are remembered, so RiffWaveFinish can relabel
                // them as JUNK when it writes the metadata again after the data.
                if (!seenData) info.MetadataBeforeData.push_back(at);
                if (size > 4) ok = readInfo(file, info, dataStart + 4, size - 4);
            }
        } else if (id == FourCCDisp) {
            if (!seenData) info.MetadataBeforeData.push_back(at);
            if (size > 4) ok = readDisp(file, info, dataStart, size);
        } else if (id == FourCCFmt) {
            // A second fmt chunk ends the walk rather than replacing the first.
            if (seenFormat) break;
            seenFormat = true;
            const int rc = readFormat(file, info, dataStart, size);
            if (rc != rcOK) return rc;
            info.FormatChunkOffset = at;
        } else if (id == FourCCData) {
            if (seenData) break;
            seenData = true;
            info.DataOffset = dataStart;
            // A declared size of 0, or one past the file's end, is unusable. Data at 44 in a
            // 10044-byte file then runs to 10044, which is 10000 bytes.
            if (declared > 0 && dataStart + declared <= fileSize) {
                endOfData = dataStart + declared;
            } else {
                // No usable size: this is the last chunk and the file's end ends it.
                endOfData = fileSize;
                break;
            }
        } else if (id == FourCCFact) {
            // A second fact chunk ends the walk, like a second fmt or data chunk.
            if (seenFact) break;
            seenFact = true;
            if (!seenData) info.MetadataBeforeData.push_back(at);
            uint8_t value[4];
            if (size >= 4 && (ok = readAt(file, dataStart, value, 4))) info.FactSamples = loadU32(value, big);
        }
        // A failed read after the data keeps what was parsed; before the data, it fails the whole
        // open.
        if (!ok) {
            if (seenData) break;
            return rcFileError;
        }
        // Chunks are padded to an even length, and the pad byte is not counted in the size.
        at = dataStart + size + (size & 1);
    }
    if (!seenFormat) return rcNoFormat;

    const WAVEFORMATEX* f = info.Format.get();
    // DataSize is cut to whole blocks: 1003 bytes with a 4-byte block give 1000.
    if (seenData) info.DataSize = (endOfData - info.DataOffset) / f->nBlockAlign * f->nBlockAlign;
    info.DataChunk = {FourCCData, static_cast<uint32_t>(info.DataSize), 0, info.DataOffset, false};
    // Frames follow from the byte size and rate. A compressed format may take its fact count
    // instead: with 2 channels and 1000 data bytes, a count up to 4000 is accepted.
    info.TotalSamples = bytesToSamples(f, info.DataSize);
    // A compressed format counts its frames in its fact chunk: the byte rate a writer puts in the
    // header need not match the data. A count beyond one bit a sample is no count.
    if (f->wFormatTag != WAVE_FORMAT_PCM && f->wFormatTag != FormatFloat && seenFact &&
        info.FactSamples > 0 && int64_t{info.FactSamples} * f->nChannels <= info.DataSize * 8)
        info.TotalSamples = info.FactSamples;
    // A freshly parsed record spans all its frames and starts at frame 0; RiffWaveReopen seeks to
    // Position.
    info.StartSample = 0;
    info.EndSample = info.TotalSamples;
    info.Position = 0;
    info.BytesLeft = 0;
    updateRecordSize(info);
    return rcOK;
}

// A replaced item's own text wins. A read item is looked up in InfoBytes, and an offset outside
// it, including the -1 of an empty item, gives an empty text.
std::string infoText(const TRiffWaveInfo& info, const TRiffInfoItem& item) {
    if (item.Replaced) return item.Text;
    if (item.Offset < 0 || item.Offset + item.Length > static_cast<int64_t>(info.InfoBytes.size())) return {};
    return info.InfoBytes.substr(static_cast<size_t>(item.Offset), static_cast<size_t>(item.Length));
}

bool writeMetadata(BufferedFile& file, const TRiffWaveInfo& info) {
    for (const auto& item : info.DispList) {
        // Only DISP items of clipboard type 1 or 8 whose first byte is not zero are written back;
        // all others are dropped.
        if ((item.ClipboardType != 1 && item.ClipboardType != 8) || item.Data.empty() || item.Data[0] == 0)
            continue;
        std::vector<uint8_t> chunk(4 + item.Data.size());
        StoreU32(chunk.data(), item.ClipboardType);
        std::memcpy(chunk.data() + 4, item.Data.data(), item.Data.size());
        if (!RiffWriteChunk(file, FourCCDisp, chunk.data(), static_cast<uint32_t>(chunk.size())))
            return false;
    }
    bool anyText = false;
    for (const auto& item : info.InfoList)
        anyText = anyText || !infoText(info, item).empty();
    // No LIST chunk is written when every item text is empty.
    if (!anyText) return true;
    RiffChunkDescriptor list;
    if (!RiffCreateChunk(file, list, FourCCList, FourCCInfo)) return false;
    for (int i = 0; i < RiffInfoCount; ++i) {
        const std::string text = infoText(info, info.InfoList[i]);
        if (text.empty()) continue;
        // Each text is written with its terminating NUL, hence the size plus 1; the ID comes from
        // the four characters in RiffInfoTable.
        if (!RiffWriteChunk(file, LoadU32(reinterpret_cast<const uint8_t*>(RiffInfoTable[i].id)),
                            text.c_str(), static_cast<uint32_t>(text.size() + 1)))
            return false;
    }
    return RiffAscend(file, list);
}

// Where a new file is written until it is finished: a fresh hidden name beside the target.
std::unique_ptr<BufferedFile> createTemporary(const std::string& target, std::string& tempName) {
    // Names mix the process ID, a process-wide counter and a random number. Another of up to 100
    // attempts follows only when CreateNew fails with EEXIST. Staying in the target's directory
    // keeps the final rename on one file system.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path path(target);
    const std::filesystem::path dir =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + path.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + "-" + std::to_string(random() % 1000000);
        tempName = (dir / name).string();
        if (auto file = BufferedFile::CreateNew(tempName, DefaultBufferBytes)) return file;
        if (errno != EEXIST) break;
    }
    // On failure tempName is left empty, so nothing is unlinked later.
    tempName.clear();
    return nullptr;
}

// A target that is a symbolic link is replaced where it points, so the link survives.
std::string resolveTarget(const std::string& name) {
    // Errors from the link checks are ignored and leave the name as given.
    std::error_code error;
    if (std::filesystem::is_symlink(name, error)) {
        auto resolved = std::filesystem::canonical(name, error);
        if (!error) return resolved.string();
    }
    return name;
}

void closeHandle(TRiffWaveInfo& info) {
    if (info.Handle) info.Handle->Close();
    info.Handle.reset();
}

// Removes a created file's temporary, if one is named, and marks the record as no longer created.
void discardTemporary(TRiffWaveInfo& info) {
    if (!info.TempName.empty()) ::unlink(info.TempName.c_str());
    info.TempName.clear();
    info.Created = false;
}

} // namespace

// Destroying a record that is still Created removes its unfinished temporary; the target itself is
// untouched.
TRiffWaveInfo::~TRiffWaveInfo() {
    closeHandle(*this);
    if (Created) discardTemporary(*this);
}

int RiffWaveOpen(const std::string& name, PRiffWaveInfo& info) {
    // info is reset first, so it is null on every failure; the record is handed over only after a
    // successful parse.
    info.reset();
    if (name.empty()) return rcBadParam;
    // An empty name is a bad parameter; any other invalid name is a file error.
    if (!RiffValidName(name)) return rcFileError;
    auto file = openExisting(name);
    if (!file) return rcFileError;
    auto record = std::make_unique<TRiffWaveInfo>();
    record->FileName = name;
    const int rc = parse(*file, *record);
    // The file is closed whatever parse returned; data access needs RiffWaveReopen.
    file->Close();
    if (rc != rcOK) return rc;
    info = std::move(record);
    return rcOK;
}

bool IsRiffWaveFile(const std::string& name) {
    PRiffWaveInfo info;
    // A full parse decides, so a file with a WAVE header but no usable fmt chunk is not counted as
    // one.
    return RiffWaveOpen(name, info) == rcOK;
}

int RiffWaveFromFormat(const WAVEFORMATEX* format, PRiffWaveInfo& info) {
    info.reset();
    if (!format) return rcBadParam;
    auto record = std::make_unique<TRiffWaveInfo>();
    // The copy is at least a whole WAVEFORMATEX even for a shorter record, so cbSize can be set
    // below.
    record->FormatBytes = std::max<int32_t>(WaveFormatSize(format), sizeof(WAVEFORMATEX));
    record->Format = AllocWaveFormat(record->FormatBytes);
    std::memcpy(record->Format.get(), format, static_cast<size_t>(WaveFormatSize(format)));
    WAVEFORMATEX& f = *record->Format;
    // For PCM, the block and byte rate are derived from bits and channels: 16 bits in 2 channels
    // give a block of 4, and 176400 bytes a second at 44100 Hz.
    if (f.wFormatTag == WAVE_FORMAT_PCM) {
        f.cbSize = 0;
        f.nBlockAlign =
            static_cast<uint16_t>(static_cast<uint16_t>(uint32_t{f.wBitsPerSample} * f.nChannels) / 8);
        f.nAvgBytesPerSec = static_cast<uint32_t>(f.nBlockAlign) * f.nSamplesPerSec;
    }
    // A header we could not read back is refused here rather than written.
    if (f.nChannels == 0 || f.nSamplesPerSec == 0 || f.nBlockAlign == 0 || f.nAvgBytesPerSec == 0)
        return rcBadParam;
    updateRecordSize(*record);
    info = std::move(record);
    return rcOK;
}

int RiffWaveCreate(TRiffWaveInfo* info, const std::string& name) {
    // A format is required, and the record must not already have an open file.
    if (!info || !info->Format || name.empty()) return rcBadParam;
    if (!RiffValidName(name) || info->Handle) return rcFileError;
    // The checks apply to the file a link points to, since that is the file replaced.
    const std::string target = resolveTarget(name);
    struct stat st {};
    // An existing target must be a regular, writable file. A missing target is fine, because only
    // the temporary is created now.
    if (::stat(target.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0))
        return rcFileError;

    std::string tempName;
    auto file = createTemporary(target, tempName);
    if (!file) return rcFileError;
    const WAVEFORMATEX* f = info->Format.get();
    RiffChunkDescriptor riff, data;
    // Writes the RIFF header, the fmt chunk and the data chunk header in that order;
    // RiffWaveFinish later sets the sizes.
    const bool ok = RiffCreateChunk(*file, riff, FourCCRiff, FourCCWave) &&
                    RiffWriteChunk(*file, FourCCFmt, f, static_cast<uint32_t>(formatBytesToWrite(f))) &&
                    RiffCreateChunk(*file, data, FourCCData);
    // On failure the temporary is closed and removed, and the record is left unchanged.
    if (!ok) {
        file->Close();
        ::unlink(tempName.c_str());
        return rcFileError;
    }
    info->Handle = std::move(file);
    info->TempName = tempName;
    info->Created = true;
    // FileName keeps the name as given; Finish resolves it again when renaming.
    info->FileName = name;
    info->RiffChunk = riff;
    info->DataChunk = data;
    // fmt lies at 12, right after the RIFF header and before the data.
    info->FormatChunkOffset = 12;
    info->MetadataBeforeData.clear();
    info->DataOffset = data.dwDataOffset;
    info->DataSize = 0;
    info->TotalSamples = info->EndSample = info->StartSample = 0;
    info->Position = info->BytesLeft = 0;
    info->ReadFailed = false;
    return rcOK;
}

int RiffWaveReopen(TRiffWaveInfo* info) {
    if (!info) return rcBadParam;
    // With a handle already open, only the seek is repeated. Otherwise the file is reopened,
    // checked to still be RIFF WAVE, and the data descriptor is rebuilt from DataSize and
    // DataOffset.
    if (!info->Handle) {
        auto file = openExisting(info->FileName);
        if (!file || !isRiffWaveHeader(*file)) return rcFileError;
        info->Handle = std::move(file);
        // A reopened file is written in place, not through a temporary.
        info->Created = false;
        info->DataChunk = {FourCCData, static_cast<uint32_t>(info->DataSize), 0, info->DataOffset, false};
        info->RiffChunk.dwDataOffset = 8;
        info->ReadFailed = false;
    }
    // A failed seek closes the handle again, leaving the record without one.
    if (RiffWaveSeek(info, info->Position) != rcOK) {
        closeHandle(*info);
        return rcFileError;
    }
    return rcOK;
}

int RiffWaveSetIOBuffer(TRiffWaveInfo* info, int32_t bytes) {
    if (!info) return rcBadParam;
    // rcNoFormat here means no open file or a negative size.
    if (!info->Handle || bytes < 0) return rcNoFormat;
    return info->Handle->SetBufferSize(bytes) ? rcOK : rcFileError;
}

int RiffWaveSeek(TRiffWaveInfo* info, int64_t sample) {
    if (!info || !info->Format) return rcBadParam;
    if (sample < 0) return rcFileError;
    const WAVEFORMATEX* f = info->Format.get();
    // Seeking to the length itself is allowed, so an empty file seeks to 0.
    sample = std::min(sample, std::max<int64_t>(0, info->EndSample - info->StartSample));
    // The byte offset is rounded up to a whole block and never passes DataSize.
    const int64_t offset = std::min(samplesToBytes(f, info->StartSample + sample), info->DataSize);
    if (info->Handle) {
        uint8_t header[8];
        // The 8 bytes before DataOffset must still be a data chunk header, which catches a file
        // changed since it was parsed.
        if (info->DataOffset < 8 || !readAt(*info->Handle, info->DataOffset - 8, header, 8) ||
            LoadU32(header) != FourCCData || !info->Handle->Seek(info->DataOffset + offset))
            return rcFileError;
    }
    // The end of the data is its byte size, not what the sample arithmetic makes of it: with a
    // compressed format's byte rate the two need not agree, and no data may become unreachable.
    const int64_t end = info->EndSample >= info->TotalSamples
                            ? info->DataSize
                            : std::min(samplesToBytes(f, info->EndSample), info->DataSize);
    info->BytesLeft = std::max<int64_t>(0, end - offset);
    // A fact count and the byte rate need not agree, so the byte offset may stand for more
    // samples than the range holds.
    info->Position = std::clamp<int64_t>(bytesToSamples(f, offset) - info->StartSample, 0,
                                         std::max<int64_t>(0, info->EndSample - info->StartSample));
    return rcOK;
}

int32_t RiffWaveRead(TRiffWaveInfo* info, uint8_t* buffer, int32_t bytes) {
    if (!info || !info->Handle) return -1;
    if (bytes <= 0 || !buffer) return 0;
    // Never more than the bytes left in the range.
    int64_t wanted = std::min<int64_t>(bytes, info->BytesLeft);
    // Big-endian samples are swapped whole, so reads end on a sample.
    const int sampleBytes = info->BigEndian ? info->Format->wBitsPerSample / 8 : 1;
    if (sampleBytes > 1) wanted -= wanted % sampleBytes;
    int64_t got = wanted > 0 ? info->Handle->Read(buffer, wanted) : 0;
    if (sampleBytes > 1 && got > 0) {
        // A short read is also cut to whole samples, so no sample is left half swapped.
        got -= got % sampleBytes;
        for (int64_t at = 0; at < got; at += sampleBytes)
            std::reverse(buffer + at, buffer + at + sampleBytes);
    }
    if (got < 0) got = 0;
    // Fewer bytes than wanted means the file ended or failed early, so the range counts as used up
    // and ReadFailed is set.
    if (got < wanted) {
        info->BytesLeft = 0;
        info->ReadFailed = true;
    } else {
        info->BytesLeft = std::max<int64_t>(0, info->BytesLeft - got);
    }
    // Position is counted back from the end. With EndSample 1000, StartSample 0 and 400 bytes left
    // at 4 bytes a frame, it becomes 900.
    info->Position = std::max<int64_t>(0, info->EndSample - info->StartSample -
                                              bytesToSamples(info->Format.get(), info->BytesLeft));
    return static_cast<int32_t>(got);
}

int32_t RiffWaveWrite(TRiffWaveInfo* info, const uint8_t* buffer, int32_t bytes) {
    if (!info || !info->Handle || bytes <= 0) return -1;
    // RIFX and RF64 files are read only: their headers are not ours to rewrite.
    if (!buffer || !info->Handle->Writable() || info->BigEndian || info->Rf64) return 0;
    // What a RIFF header cannot describe is never written.
    if (info->Handle->Tell() + bytes + TrailerReserve > RiffLargestFile) return 0;
    const int64_t written = info->Handle->Write(buffer, bytes);
    if (written <= 0) return 0;
    const WAVEFORMATEX* f = info->Format.get();
    // The dirty flag is what makes RiffWaveFinish rewrite the trailer and sizes.
    info->DataChunk.dirty = true;
    // offset is the end of the write, relative to the data. DataSize only grows, so rewriting
    // earlier samples does not shorten it.
    const int64_t offset = info->Handle->Tell() - info->DataOffset;
    info->Position = bytesToSamples(f, offset);
    info->DataSize = std::max(info->DataSize, offset);
    // Writing past the end extends TotalSamples and EndSample together.
    if (info->Position > info->TotalSamples) info->TotalSamples = info->EndSample = info->Position;
    info->BytesLeft = samplesToBytes(f, info->EndSample - info->Position);
    return static_cast<int32_t>(written);
}

int RiffWaveFinish(TRiffWaveInfo* info) {
    if (!info) return rcBadParam;
    if (!info->Handle) return rcOK;
    // An unwritten record is only closed. For a created file Created stays set, so the destructor
    // later removes the temporary.
    if (!info->DataChunk.dirty) {
        closeHandle(*info);
        info->BytesLeft = info->Position = 0;
        return rcOK;
    }
    BufferedFile& file = *info->Handle;
    const WAVEFORMATEX* f = info->Format.get();
    const bool created = info->Created;
    // Buffered samples are flushed before any header is patched.
    bool ok = file.Flush();
    if (ok && !created) {
        // An existing file: what followed the data is written anew, so fact and metadata chunks
        // before the data become filler (they follow the data now; a second fact would end a walk).
        info->DataChunk.dwDataOffset = info->DataOffset;
        // Each of these headers is relabelled JUNK in place; its size field is kept, so a later
        // walk skips it.
        for (int64_t at : info->MetadataBeforeData)
            ok = ok && writeU32At(file, at, MakeFourCC("JUNK"));
    }
    // The data ends after the last sample written, wherever the position was left.
    ok = ok && file.Seek(info->DataOffset + info->DataSize) && RiffAscend(file, info->DataChunk);
    // An fmt chunk that lay after the data is overwritten by the new trailer, so it is written
    // again after the data.
    if (ok && !created && info->FormatChunkOffset > info->DataOffset)
        ok = RiffWriteChunk(file, FourCCFmt, f, static_cast<uint32_t>(formatBytesToWrite(f)));
    // Every format other than PCM gets a fact chunk, float included, with the frame count capped
    // at 32 bits.
    if (ok && f->wFormatTag != WAVE_FORMAT_PCM) {
        uint8_t value[4];
        StoreU32(value, static_cast<uint32_t>(std::min<int64_t>(info->TotalSamples, UINT32_MAX)));
        ok = RiffWriteChunk(file, FourCCFact, value, 4);
    }
    ok = ok && writeMetadata(file, *info);
    // The RIFF size is end minus the 8 header bytes: a 1000044-byte file gets 1000036.
    const int64_t end = file.Tell();
    // Truncating drops whatever an existing file held beyond the new end.
    ok = ok && end <= RiffLargestFile && writeU32At(file, 4, static_cast<uint32_t>(end - 8)) &&
         file.Truncate(end);
    // Close runs even after a failure, and its result is counted in ok.
    ok = file.Close() && ok;
    info->Handle.reset();
    // Only a created file is renamed, onto the target as resolved now, so a symbolic link keeps
    // pointing at the new file.
    if (ok && created) ok = ::rename(info->TempName.c_str(), resolveTarget(info->FileName).c_str()) == 0;
    if (created) {
        // TempName is cleared first after a successful rename, so discardTemporary does not unlink
        // the renamed file; on failure the temporary is removed.
        if (ok) info->TempName.clear();
        discardTemporary(*info);
    }
    info->BytesLeft = info->Position = 0;
    // After a failure the record's sizes are left as they were before Finish.
    if (!ok) return rcFileError;
    info->FileSize = end;
    info->DataChunk.cksize = static_cast<uint32_t>(info->DataSize);
    info->RiffChunk.cksize = static_cast<uint32_t>(end - 8);
    info->EndSample = info->TotalSamples;
    info->MetadataBeforeData.clear();
    // An fmt chunk rewritten after the data has no recorded offset, so the offset is cleared.
    if (info->FormatChunkOffset > info->DataOffset) info->FormatChunkOffset = 0;
    return rcOK;
}

void RiffWaveFree(PRiffWaveInfo& info) {
    // Resetting runs the destructor, which closes the file and removes an unfinished temporary.
    info.reset();
}

bool RiffDeleteFile(const std::string& name) {
    return !name.empty() && ::unlink(name.c_str()) == 0;
}

bool RiffFileExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

bool RiffValidName(const std::string& name) {
    if (name.empty() || name.size() >= PATH_MAX || name.find('\0') != std::string::npos) return false;
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    // The pseudo names are matched anywhere in the name, regardless of case.
    if (upper.find("RESOURCE://") != std::string::npos || upper.find("POINTER://") != std::string::npos)
        return false;
    if (name.back() == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        const size_t end = slash == std::string::npos ? name.size() : slash;
        // Each slash-separated component must fit NAME_MAX; an empty component, as in a//b,
        // passes.
        if (end - start > NAME_MAX) return false;
        if (slash == std::string::npos) {
            const std::string last = name.substr(start);
            // Only the last component is checked for . and ..; earlier components may be either.
            return last != "." && last != "..";
        }
        start = slash + 1;
    }
    return true;
}

std::string RiffInfoText(const TRiffWaveInfo& info, int index) {
    // Indexes outside the table give an empty text.
    if (index < 0 || index >= RiffInfoCount) return {};
    return infoText(info, info.InfoList[index]);
}

void RiffSetInfoText(TRiffWaveInfo& info, int index, const std::string& text) {
    if (index < 0 || index >= RiffInfoCount) return;
    TRiffInfoItem& item = info.InfoList[index];
    // The item is reset before it takes the text, so it no longer refers to InfoBytes; an empty
    // text makes writeMetadata skip it.
    item = {};
    item.Replaced = true;
    item.Text = text.substr(0, text.find('\0'));
}

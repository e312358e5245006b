#pragma once
// The encoder library interface the MP3 encoder component speaks: the configuration record in
// its two forms and the `be…` calls, answered by libmp3lame, which is loaded by name on first use
// and kept until the process ends.
//
// beInitStream configures one encoder from the record, beEncodeChunk encodes interleaved 16-bit
// samples, beDeinitStream flushes the last frames and beCloseStream frees the encoder. Beyond the
// classic calls the binding answers two questions the component needs to describe and finish what
// it writes: beStreamInfo (what the encoder really produces after its own adjustments: output
// rate, bit rate, MPEG version) and beInfoTagFrame (the finished Info/VBR frame, which the caller
// writes over the first frame of its output while the stream is still alive).
//
// Threads: the library loads under a lock; one stream is used by one thread at a time.

#include <cstdint>
#include <string>

using BE_ERR = uint32_t;
using HBE_STREAM = uintptr_t;

constexpr BE_ERR BE_ERR_SUCCESSFUL = 0;
constexpr BE_ERR BE_ERR_INVALID_FORMAT = 1;
constexpr BE_ERR BE_ERR_INVALID_FORMAT_PARAMETERS = 2;
constexpr BE_ERR BE_ERR_NO_MORE_HANDLES = 3;
constexpr BE_ERR BE_ERR_INVALID_HANDLE = 4;
constexpr BE_ERR BE_ERR_BUFFER_TOO_SMALL = 5;

constexpr uint32_t BE_CONFIG_MP3 = 0;
constexpr uint32_t BE_CONFIG_LAME = 256;

constexpr int32_t BE_MP3_MODE_STEREO = 0;
constexpr int32_t BE_MP3_MODE_JSTEREO = 1;
constexpr int32_t BE_MP3_MODE_DUALCHANNEL = 2;
constexpr int32_t BE_MP3_MODE_MONO = 3;

constexpr uint32_t MPEG1 = 1;
constexpr uint32_t MPEG2 = 0;
constexpr uint32_t MPEG25 = 2;

// Booleans of the record: true is written with all bits set.
constexpr int32_t BE_TRUE = -1;

#pragma pack(push, 1)
struct BE_CONFIG_MP3_FORM {
    uint32_t dwSampleRate;
    uint8_t byMode;
    uint16_t wBitrate;
    int32_t bPrivate;
    int32_t bCRC;
    int32_t bCopyright;
    int32_t bOriginal;
};

struct BE_CONFIG_LHV1_FORM {
    uint32_t dwStructVersion;
    uint32_t dwStructSize;
    uint32_t dwSampleRate;
    uint32_t dwReSampleRate;
    int32_t nMode;
    uint32_t dwBitrate;
    uint32_t dwMaxBitrate;
    int32_t nPreset;
    uint32_t dwMpegVersion;
    uint32_t dwPsyModel;
    uint32_t dwEmphasis;
    int32_t bPrivate;
    int32_t bCRC;
    int32_t bCopyright;
    int32_t bOriginal;
    int32_t bWriteVBRHeader;
    int32_t bEnableVBR;
    int32_t nVBRQuality;
    uint32_t dwVbrAbr_bps;
    int32_t nVbrMethod;
    int32_t bNoRes;
    int32_t bStrictIso;
    uint16_t nQuality;
    uint8_t btReserved[255 - 4 * sizeof(uint32_t) - sizeof(uint16_t)];
};

struct BE_CONFIG {
    uint32_t dwConfig;
    union {
        BE_CONFIG_MP3_FORM mp3;
        BE_CONFIG_LHV1_FORM LHV1;
    } format;
};
#pragma pack(pop)
static_assert(sizeof(BE_CONFIG) == 331);
using PBE_CONFIG = BE_CONFIG*;

// nPreset values of the LHV1 form.
enum : int32_t {
    LQP_NOPRESET = -1,
    LQP_NORMAL_QUALITY = 0,
    LQP_LOW_QUALITY = 1,
    LQP_HIGH_QUALITY = 2,
    LQP_VOICE_QUALITY = 3,
    LQP_R3MIX = 4,
    LQP_VERYHIGH_QUALITY = 5,
    LQP_STANDARD = 6,
    LQP_FAST_STANDARD = 7,
    LQP_EXTREME = 8,
    LQP_FAST_EXTREME = 9,
    LQP_INSANE = 10,
    LQP_ABR = 11,
    LQP_CBR = 12,
    LQP_PHONE = 1000,
    LQP_SW = 2000,
    LQP_AM = 3000,
    LQP_FM = 4000,
    LQP_VOICE = 5000,
    LQP_RADIO = 6000,
    LQP_TAPE = 7000,
    LQP_HIFI = 8000,
    LQP_CD = 9000,
    LQP_STUDIO = 10000,
};

// nVbrMethod values of the LHV1 form.
enum : int32_t {
    VBR_METHOD_NONE = -1,
    VBR_METHOD_DEFAULT = 0,
    VBR_METHOD_OLD = 1,
    VBR_METHOD_NEW = 2,
    VBR_METHOD_MTRH = 3,
    VBR_METHOD_ABR = 4,
};

// What an initialised stream really produces.
struct BE_STREAM_INFO {
    uint32_t dwInSampleRate;
    uint32_t dwOutSampleRate;
    uint32_t dwChannels;     // of the input (and of the MP3 stream)
    uint32_t dwBitrate;      // kbit/s: the CBR rate, or the minimum of a VBR stream
    uint32_t dwMpegVersion;  // MPEG1, MPEG2 or MPEG25
    uint32_t dwFrameSamples; // samples per channel in one frame (1152 or 576)
    int32_t bVBR;
};

class BladeEncoderLibrary {
public:
    static constexpr const char* DefaultName = "libmp3lame.so.0";

    static BladeEncoderLibrary& Instance();

    // Loads the library on the first call; true when it and every required entry are there.
    bool Load();
    bool Loaded() const;
    // The file name used for loading.
    std::string LibraryName() const;
    // Points the binding at another file (tests use a missing one); an already loaded library is
    // kept for the streams that use it, and the next Load uses the new name.
    void SetLibraryName(const std::string& name);
    // Whether the library can finish the Info/VBR frame (the entry may be missing).
    bool HasInfoTag() const;

    BE_ERR beInitStream(PBE_CONFIG config, uint32_t* samples, uint32_t* bufferSize, HBE_STREAM* stream);
    // `samples` counts the 16-bit samples of all channels together.
    BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t samples, const int16_t* pcm, uint8_t* output,
                         uint32_t* outputBytes);
    // Flushes the last frames; `output` must hold the buffer size beInitStream returned.
    BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputBytes);
    BE_ERR beCloseStream(HBE_STREAM stream);
    // The library's version text, e.g. "3.100".
    std::string beVersion() const;
    BE_ERR beStreamInfo(HBE_STREAM stream, BE_STREAM_INFO* info);
    // Copies the finished Info/VBR frame after beDeinitStream; *bytes is 0 when the stream
    // carries none. BE_ERR_BUFFER_TOO_SMALL with the size needed in *bytes.
    BE_ERR beInfoTagFrame(HBE_STREAM stream, uint8_t* buffer, uint32_t* bytes);

    // The library's resolved entries (opaque outside the binding).
    struct Entries;

private:
    BladeEncoderLibrary();
    struct State;
    State* state_;
};

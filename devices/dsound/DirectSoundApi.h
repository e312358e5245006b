#pragma once
// The DirectSound-like interface the playback layer runs on: a device list, one device object per
// device with its capabilities, and sound buffers. The primary buffer only carries the device's
// mixing format; a secondary buffer is a ring of `bytes` bytes that plays looped from its current
// position while the layer writes ahead of it.
//
// Two cursors describe a playing ring, both as offsets into it: the play cursor is the byte being
// heard now; the write cursor is the first byte the back end has not taken yet (writing behind it
// is too late). Back ends that take data early (a sound server) report a write cursor ahead of the
// play cursor; a plain ring reports the same value twice.
//
// Results are DS_OK or a negative DSERR_ code. Threads: a back end serialises its own calls; the
// layer calls it under its own process-wide lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/WaveFormat.h"

using DSResult = int32_t;
constexpr DSResult DS_OK = 0;
constexpr DSResult DSERR_GENERIC = -1;
constexpr DSResult DSERR_NODRIVER = -2;
constexpr DSResult DSERR_BADFORMAT = -3;
constexpr DSResult DSERR_INVALIDPARAM = -4;
constexpr DSResult DSERR_UNSUPPORTED = -5;
constexpr DSResult DSERR_CONTROLUNAVAIL = -6;
constexpr DSResult DSERR_OUTOFMEMORY = -7;
constexpr DSResult DSERR_BUFFERLOST = -8;

// Buffer capabilities asked for at creation.
constexpr uint32_t DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr uint32_t DSBCAPS_CTRLFREQUENCY = 0x00000020;
constexpr uint32_t DSBCAPS_CTRLPAN = 0x00000040;
constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr uint32_t DSBCAPS_STICKYFOCUS = 0x00004000;
constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

constexpr int32_t DSBVOLUME_MIN = -10000; // hundredths of a decibel; this value mutes
constexpr int32_t DSBVOLUME_MAX = 0;
constexpr int32_t DSBPAN_LEFT = -10000;
constexpr int32_t DSBPAN_RIGHT = 10000;
constexpr uint32_t DSBFREQUENCY_MIN = 100;
constexpr uint32_t DSBFREQUENCY_MAX = 100000;

struct DSDeviceInfo {
    std::string id; // empty for the default device
    std::string description;
    std::string module;
};

struct DSBufferDesc {
    uint32_t flags = 0;
    uint32_t bytes = 0;      // 0 for the primary buffer
    uint32_t blockBytes = 0; // how much the layer writes at a time (a back end may size its queue by it)
    WAVEFORMATEX format{};   // ignored for the primary buffer
};

// A locked part of a ring: up to two regions when it wraps at the end.
struct DSLockedRegion {
    uint8_t* first = nullptr;
    uint32_t firstBytes = 0;
    uint8_t* second = nullptr;
    uint32_t secondBytes = 0;
};

class DSBuffer {
public:
    virtual ~DSBuffer() = default;
    virtual DSResult GetFormat(WAVEFORMATEX& format) = 0;
    virtual DSResult SetFormat(const WAVEFORMATEX& format) = 0;
    // Plays from the current position; secondary rings always loop.
    virtual DSResult Play(bool looping) = 0;
    virtual DSResult Stop() = 0;
    virtual DSResult SetCurrentPosition(uint32_t offset) = 0;
    virtual DSResult GetCurrentPosition(uint32_t& play, uint32_t& write) = 0;
    virtual DSResult Lock(uint32_t offset, uint32_t bytes, DSLockedRegion& region) = 0;
    // The data of the region counts from now on (a back end that streams sends it here).
    virtual DSResult Unlock(const DSLockedRegion& region) = 0;
    virtual DSResult SetVolume(int32_t hundredthsDb) = 0;
    virtual DSResult SetPan(int32_t pan) = 0;
    virtual DSResult SetFrequency(uint32_t hz) = 0;
};

struct DSCaps {
    bool emulated = false; // no hardware behind the device: the layer keeps a longer ring
};

class DSDevice {
public:
    virtual ~DSDevice() = default;
    virtual DSResult GetCaps(DSCaps& caps) = 0;
    virtual DSResult CreateSoundBuffer(const DSBufferDesc& desc, std::unique_ptr<DSBuffer>& buffer) = 0;
};

class DirectSoundApi {
public:
    virtual ~DirectSoundApi() = default;
    // The output devices, the default one first (with an empty id).
    virtual DSResult Enumerate(std::vector<DSDeviceInfo>& devices) = 0;
    virtual DSResult Create(const DSDeviceInfo& device, std::unique_ptr<DSDevice>& object) = 0;
};

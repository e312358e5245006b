#pragma once
// The base of every component that reads one kind of audio file (wave, MPEG, CD track), and the
// information record each file class returns about a file.
//
// A file component is a chain source (or, for the wave file, also a sink). Next to its instance
// operations each file class answers class-level queries without an instance: its file type,
// whether a named file is of its kind, the information record of a file, its filter text and
// mask. Those are static members here (`ClassFileType`, `ClassIsFileOfType`, `ClassGetFileInfo`,
// `ClassFilterText`, `ClassFilterMask`, `ClassName`); a derived class hides the ones it answers,
// and `FileClassOf<T>()` (FileClassRegistry.h) turns them into the class object the registry
// keeps. The base answers 0 or empty for all of them.
//
// Threads: like every chain component, properties and open/close belong to the main thread;
// BufferLoad and BufferReady run on the driving thread.

#include <cstdint>
#include <string>

#include "stream/MMDSPComponent.h"
#include "stream/MMNotifyEvent.h"

enum TMMAudioFileType { ftNone, ftWave, ftMpeg, ftWMA, ftVorbis, ftCDA };

class TMMFileClass;

// What GetFileInfo tells about a file. Wave files fill the type, the play time and the title (the
// file's name without its folder); MPEG files also the stream values and the ID3 texts; CD tracks
// their CD-Text.
struct TMMFileInfo {
    int32_t FileType = ftNone; // 1 wave, 2 MPEG, 5 CD track
    int64_t PlayTime = 0;      // ms
    int32_t Layer = 0;
    int32_t BitRate = 0;
    int32_t Frames = 0;
    double FrameDuration = 0; // ms
    std::string Title, Artist, Album, Year, Comment;
    int32_t Track = 0;
    int32_t Genre = 0;
    std::string GenreName;
};

class TMMCustomFile : public TMMDSPComponent {
public:
    TMMCustomFile() = default;
    ~TMMCustomFile() override = default;

    // --- class-level queries (hidden by each file class) ---
    static const char* ClassName() { return "TMMCustomFile"; }
    static TMMAudioFileType ClassFileType() { return ftNone; }
    static bool ClassIsFileOfType(const std::string& name) {
        (void)name;
        return false;
    }
    static bool ClassGetFileInfo(const std::string& name, TMMFileInfo& info) {
        (void)name;
        info = {};
        return false;
    }
    static std::string ClassFilterText() { return {}; }
    static std::string ClassFilterMask() { return {}; }

    // The class object of this instance's class; its answers are the class-level ones above.
    virtual const TMMFileClass& FileClass() const;
    TMMAudioFileType FileType() const;

    // Fired when the component's file or its format changes (the audio file component routes it on).
    TMMNotifyEvent OnChange;

    // --- file operations, in their fixed order ---
    virtual std::string GetFilterText() const;
    virtual std::string GetFilterMask() const;
    // Preferred read granularity in bytes (block align, one MPEG frame of PCM, one CD sector).
    virtual int32_t GetBlockBytes() const { return 0; }
    virtual void SetTrailingHeader(int32_t bytes) { (void)bytes; }
    virtual int32_t GetTrailingHeader() const { return 0; }
    virtual bool IsEmpty() const { return true; }
    // Length of the file in ms.
    virtual int64_t GetTime() const { return 0; }
    virtual std::string GetFileName() const { return {}; }
    virtual void SetFileName(const std::string& name) { (void)name; }
    virtual bool GetEnabled() const { return enabled_; }
    virtual void SetEnabled(bool value) { enabled_ = value; }
    // In the component's own unit (samples, bytes or ms for a wave file; frames for MPEG).
    virtual int64_t GetPosition() const { return 0; }
    virtual void SetPosition(int64_t value) { (void)value; }
    virtual int64_t GetPositionMs() const { return 0; }
    virtual void SetPositionMs(int64_t ms) { (void)ms; }
    virtual void SetBitRate(int32_t value) { (void)value; } // no effect
    // From the current format; 0 without one.
    virtual int32_t GetSampleRate() const;
    virtual int32_t GetChannels() const;
    virtual int32_t GetBitRate() const { return 0; }
    // Asks a pending read to give up (file kinds whose reads can block).
    virtual void AbortRead() {}
    // Fills the text fields of `info` from the file's own tags; false when there are none.
    virtual bool ReadTagInfo(TMMFileInfo& info) {
        (void)info;
        return false;
    }

    bool Enabled() const { return GetEnabled(); }

protected:
    bool enabled_ = true;
};

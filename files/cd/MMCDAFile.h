#pragma once
// TMMCDAFile: the file component for the ".cda" track names of an audio CD, and the CD track
// class of the file-class registry. A name such as "D:\Track01.cda" (or "d:/Track01.cda") picks
// the device with drive letter D and the track index 0; the component plays that track through
// its own TMMCDReader, which is linked as its input.
//
// Loading a track reads the device's settings ("Type", "Speed") under
// "Software\Brannock\CDAFile\Devices\<device name>" of the current user.
//
// Threads: like TMMCDReader.

#include <memory>
#include <string>

#include "files/base/MMCustomFile.h"
#include "files/cd/MMCDReader.h"

namespace CDAText {
inline constexpr const char* NotCDAFile = "This is not a valid CDA file";
inline constexpr const char* UnableToLoad = "Unable to load CDA file";
inline constexpr const char* SettingsKey = "Software\\Brannock\\CDAFile";
} // namespace CDAText

// The drive letter and track index of a ".cda" name: the name's first character, and the digits of
// the file name (without folder and extension) from its sixth character on, one leading "0"
// dropped, minus 1 when above 0 ("Track01" is index 0). The index is -1 when they are no number.
struct CdaTrackName {
    char DriveLetter = 0;
    int TrackIndex = -1;
};
CdaTrackName ParseCdaName(const std::string& name);

class TMMCDAFile : public TMMCustomFile {
public:
    // Raises "Unable to load libcdio_paranoia.so.2" without the library.
    TMMCDAFile();
    ~TMMCDAFile() override;

    static const char* ClassName() { return "TMMCDAFile"; }
    static TMMAudioFileType ClassFileType() { return ftCDA; }
    // True when the name contains ".CDA" (any case); the disc is not consulted.
    static bool ClassIsFileOfType(const std::string& name);
    static bool ClassGetFileInfo(const std::string& name, TMMFileInfo& info);
    static std::string ClassFilterText() { return "Digital Audio File (*.cda)|*.cda"; }
    static std::string ClassFilterMask() { return "*.cda"; }
    const TMMFileClass& FileClass() const override;

    TMMCDReader& Reader() { return *reader_; }
    int TrackIndex() const { return trackIndex_; }
    // Stores the current device's type and speed under its settings key.
    void WriteDeviceSettings();
    bool GetFileInfo(TMMFileInfo& info);

    int32_t GetBlockBytes() const override { return CddaSectorBytes; }
    bool IsEmpty() const override { return fileName_.empty(); }
    int64_t GetTime() const override;
    std::string GetFileName() const override { return fileName_; }
    void SetFileName(const std::string& name) override;
    void SetEnabled(bool value) override;
    // Positions are in ms.
    int64_t GetPosition() const override { return GetPositionMs(); }
    void SetPosition(int64_t value) override { SetPositionMs(value); }
    int64_t GetPositionMs() const override;
    void SetPositionMs(int64_t ms) override;
    void AbortRead() override { reader_->Abort(); }
    bool ReadTagInfo(TMMFileInfo& info) override;

    // The reader is opened, started, stopped and closed with this component when a chain walk
    // has not reached it already.
    void Opened() override;
    void Closed() override;
    void Started() override;
    void Stopped() override;

private:
    void release();

    std::unique_ptr<TMMCDReader> reader_;
    std::string fileName_;
    int trackIndex_ = -1;
    bool locked_ = false;
};

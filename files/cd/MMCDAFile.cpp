/*
 * Plays one audio track of a CD drive or CD image, chosen by a ".cda" name, through an owned
 * TMMCDReader whose output is this object. SetFileName parses the name into a drive letter and a
 * track. It selects the matching device, applies that device's saved type and speed, checks the
 * track against the TOC and then locks the drive. release undoes this and runs before every new
 * name and on destruction. While no name is set, time, position and tag queries answer zero or
 * empty.
 */
#include "files/cd/MMCDAFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "files/base/FileClassRegistry.h"
#include "settings/Registry.h"

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string deviceKey(const std::string& deviceName) {
    return std::string(CDAText::SettingsKey) + "\\Devices\\" + deviceName;
}

} // namespace

// The drive letter is the first character, upper-cased. The track is the number after the first
// five characters of the base name, less one. For "D:\Track01.cda" the base is "Track01", the
// digits "01" lose one leading zero, giving 1, so TrackIndex is 0.
CdaTrackName ParseCdaName(const std::string& name) {
    CdaTrackName result;
    if (name.empty()) return result;
    result.DriveLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    // Both separators, so "d:/Track01.cda" works as well as "D:\Track01.cda".
    const size_t slash = name.find_last_of("\\/");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.erase(dot);
    std::string digits = base.size() > 5 ? base.substr(5) : std::string();
    if (!digits.empty() && digits[0] == '0') digits.erase(0, 1);
    int number = -1;
    const char* first = digits.data();
    const char* last = first + digits.size();
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, number);
    // Empty digits, trailing text or an out-of-range number all give -1, which SetFileName
    // rejects.
    if (first == last || error != std::errc() || end != last) number = -1;
    result.TrackIndex = number > 0 ? number - 1 : number;
    return result;
}

TMMCDAFile::TMMCDAFile() : reader_(std::make_unique<TMMCDReader>()) {
    reader_->Name = "CDReader";
    reader_->SetOutput(this);
}

// The reader is released first and its output cleared afterwards, so the close and unlock still
// run with the output set.
TMMCDAFile::~TMMCDAFile() {
    try {
        release();
    } catch (...) {
        // Destruction goes on; the tray is released when the device closes.
    }
    reader_->SetOutput(nullptr);
}

const TMMFileClass& TMMCDAFile::FileClass() const {
    return FileClassOf<TMMCDAFile>();
}

// ".CDA" is matched anywhere in the name, in any case, not only as the extension.
bool TMMCDAFile::ClassIsFileOfType(const std::string& name) {
    return upper(name).find(".CDA") != std::string::npos;
}

// A throwaway file object parses and loads the name. An EMMError thrown on the way answers false
// with info cleared.
bool TMMCDAFile::ClassGetFileInfo(const std::string& name, TMMFileInfo& info) {
    info = {};
    try {
        TMMCDAFile file;
        file.SetFileName(name);
        return file.GetFileInfo(info);
    } catch (const EMMError&) {
        info = {};
        return false;
    }
}

// The reader is closed before the drive is unlocked. The name and track are cleared so later
// queries answer empty.
void TMMCDAFile::release() {
    if (reader_->IsOpened()) reader_->Closed();
    if (locked_) reader_->UnlockDrive();
    locked_ = false;
    fileName_.clear();
    trackIndex_ = -1;
}

void TMMCDAFile::SetFileName(const std::string& name) {
    // The same name returns at once, keeping the current lock and reader state.
    if (name == fileName_) return;
    release();
    if (name.empty()) {
        if (OnChange) OnChange(this);
        return;
    }
    if (!ClassIsFileOfType(name)) throw EMMAudioError(CDAText::NotCDAFile);
    const CdaTrackName parsed = ParseCdaName(name);
    const int device = reader_->FindDevice(parsed.DriveLetter);
    bool loaded = false;
    // An unknown drive letter leaves loaded false, so the load throws UnableToLoad.
    if (device >= 0) {
        reader_->SetDeviceID(device);
        const std::string key = deviceKey(reader_->DeviceName());
        // Stored settings win; without them the current type is kept and the speed is -1.
        reader_->SetDeviceType(static_cast<TCDDeviceType>(
            ReadReg(RegistryRoot::CurrentUser, key, "Type", static_cast<int>(reader_->DeviceType()))));
        reader_->SetSpeed(ReadReg(RegistryRoot::CurrentUser, key, "Speed", -1));
        // Only audio tracks have ".cda" names; reading a data track as audio gives noise.
        loaded = parsed.TrackIndex >= 0 && reader_->ReadTOC() && parsed.TrackIndex < reader_->TrackCount() &&
                 reader_->Tracks().Tracks[parsed.TrackIndex].Audio;
    }
    if (!loaded) throw EMMAudioError(CDAText::UnableToLoad);
    fileName_ = name;
    trackIndex_ = parsed.TrackIndex;
    reader_->SetBlockCount(10);
    reader_->SetTrack(trackIndex_);
    // locked_ is set only after LockDrive returns, so release unlocks only a drive this object
    // locked.
    reader_->LockDrive();
    locked_ = true;
    if (OnChange) OnChange(this);
}

// Writes under the same per-device key SetFileName reads, so the next load of this device restores
// them. Nothing is written while no device is selected.
void TMMCDAFile::WriteDeviceSettings() {
    if (reader_->DeviceID() < 0) return;
    const std::string key = deviceKey(reader_->DeviceName());
    WriteReg(RegistryRoot::CurrentUser, key, "Type", static_cast<int>(reader_->DeviceType()));
    WriteReg(RegistryRoot::CurrentUser, key, "Speed", static_cast<int>(reader_->Speed()));
}

void TMMCDAFile::SetEnabled(bool value) {
    TMMCustomFile::SetEnabled(value);
    reader_->SetEnabled(value);
}

int64_t TMMCDAFile::GetTime() const {
    return fileName_.empty() ? 0 : reader_->LengthMs();
}

int64_t TMMCDAFile::GetPositionMs() const {
    return fileName_.empty() ? 0 : reader_->PositionMs();
}

void TMMCDAFile::SetPositionMs(int64_t ms) {
    if (!fileName_.empty()) reader_->SetPositionMs(ms);
}

bool TMMCDAFile::GetFileInfo(TMMFileInfo& info) {
    info = {};
    if (fileName_.empty()) return false;
    info.FileType = ftCDA;
    info.PlayTime = GetTime();
    ReadTagInfo(info);
    return true;
}

// CD-Text names are used only when the text has an entry for this track. Otherwise the title falls
// back to the track number in two digits, e.g. trackIndex_ 4 gives "Track 05". The result is true
// only when CD-Text supplied the names.
bool TMMCDAFile::ReadTagInfo(TMMFileInfo& info) {
    info.Title.clear();
    info.Artist.clear();
    info.Album.clear();
    info.Year.clear();
    info.Comment.clear();
    info.GenreName.clear();
    info.Track = 0;
    info.Genre = 12;
    if (fileName_.empty()) return false;
    bool found = false;
    // Every track named in the CD-Text takes its names, not only the first.
    if (const CddaCDTextInfo* text = reader_->ReadCDText();
        text && trackIndex_ >= 0 && trackIndex_ < static_cast<int>(text->Tracks.size())) {
        info.Album = text->Title;
        info.Title = text->Tracks[trackIndex_].Title;
        info.Artist = text->Tracks[trackIndex_].Performer;
        found = true;
    }
    if (info.Title.empty() && info.Artist.empty()) {
        char title[24];
        std::snprintf(title, sizeof title, "Track %.2d", trackIndex_ + 1);
        info.Title = title;
    }
    return found;
}

// An already opened file returns early. The reader is opened only if it is not already open, then
// the base class records the open.
void TMMCDAFile::Opened() {
    if (opened_) return;
    if (!reader_->IsOpened()) reader_->Opened();
    TMMCustomFile::Opened();
}

void TMMCDAFile::Closed() {
    if (reader_->IsOpened()) reader_->Closed();
    TMMCustomFile::Closed();
}

void TMMCDAFile::Started() {
    if (!reader_->IsStarted()) reader_->Started();
    TMMCustomFile::Started();
}

void TMMCDAFile::Stopped() {
    if (reader_->IsStarted()) reader_->Stopped();
    TMMCustomFile::Stopped();
}

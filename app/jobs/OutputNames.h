#pragma once
// The names the offline jobs write to. Each replaces the extension of the file-name part only, so
// a dot in a folder name is never cut, and a name without an extension simply gains the suffix.

#include <filesystem>

// song.mp3 -> song_EQ.Mp3 (or song_EQ.Wav), in the source's folder: the refresh output and the
// batch run's work file.
std::filesystem::path RefreshOutputName(const std::filesystem::path& source, bool mp3);
// song.wav -> song.Mp3: the encode tool's output.
std::filesystem::path EncodeOutputName(const std::filesystem::path& source);
// song.wav -> norm_song.wav in the same folder.
std::filesystem::path NormalizeOutputName(const std::filesystem::path& source);
// The batch destination: the folder and the work file's name, made to end in "_EQ.Mp3".
std::filesystem::path BatchDestinationName(const std::filesystem::path& folder,
                                           const std::filesystem::path& workFile);
// The hidden name beside `file` that a job writes to and renames into place once complete
// (song_EQ.Mp3 -> .song_EQ.Mp3.part): a failed run never touches `file`, and searches skip it.
std::filesystem::path WorkFileName(const std::filesystem::path& file);
// Whether a file name (not its folder) marks an already equalized file: "_eq" in any case.
bool HasEqualizedMarker(const std::filesystem::path& file);
// Whether two names reach the same file (or would, once created).
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

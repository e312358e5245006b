#pragma once
// Shared helpers of the MPEG tests: the fixtures made once per run by make-mpeg-fixtures, the
// samples of a WAV file, and decoding a whole file through TMMMpeg.

#include <cstdint>
#include <string>
#include <vector>

#include "files/mpeg/MMMpeg.h"

// The folder of fixtures for this run; empty when lame, sox, ffmpeg or mpg123 is missing.
const std::string& MpegFixtures();
std::string MpegFixture(const std::string& name);
// The 16-bit samples of the data chunk of a PCM WAV file (as mpg123 -w writes it).
std::vector<int16_t> WavSamples(const std::string& path);
// Decodes the open decoder from its current position to the end in reads of `chunk` bytes.
std::vector<int16_t> DecodeRest(TMMMpeg& mpeg, int32_t chunk = 4608);

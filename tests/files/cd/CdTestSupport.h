#pragma once
// Shared helpers of the CD tests: the images made once per run by make-cd-image, and a scope that
// names the CD images the binding lists and points the settings store at a fresh folder.

#include <cstdint>
#include <string>
#include <vector>

#include "../FileTestSupport.h"

struct CdTestImages {
    std::string folder; // empty when sox is missing
    std::string disc, ten, cut, toc;
    std::vector<uint8_t> tracks[3]; // the sectors of each track of disc.cue
};
const CdTestImages& CdImages();

// Sets TONALIS_CD_IMAGES to `images` (joined with ':') and TONALIS_CONFIG_DIR to a folder of its
// own for its lifetime.
class ScopedCdImages {
public:
    explicit ScopedCdImages(const std::vector<std::string>& images);
    ~ScopedCdImages();
    std::string ConfigFolder() const { return config_.Path().string(); }

private:
    TempFolder config_;
    std::string oldImages_, oldConfig_;
    bool hadImages_, hadConfig_;
};

// The drive letter the binding gives `image` (upper case); 0 when it is not listed.
char DriveLetterOf(const std::string& image);
std::string CdaName(char letter, int trackNumber);

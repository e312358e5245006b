/*
 * Makes the shared CD images once per process by running the make-cd-image script into a folder
 * that lasts for the run, and for the lifetime of a ScopedCdImages replaces the environment
 * variables that name the CD images and the settings folder. DriveLetterOf asks a new TMMCDReader
 * for the letter of a listed image, and CdaName formats the ".cda" name tests load.
 */
#include "CdTestSupport.h"

#include <cstdio>
#include <cstdlib>

#include "files/cd/MMCDReader.h"

const CdTestImages& CdImages() {
    // The lambda runs once; an empty result is kept too, so a missing sox or a failed script skips
    // the CD tests without running the script again.
    static const CdTestImages images = [] {
        CdTestImages made;
        if (!HaveTool("sox")) return made;
        // Static so the image files outlive the lambda and stay for every test of the run.
        static TempFolder folder;
        const char* source = std::getenv("TONALIS_SOURCE_DIR");
        // TONALIS_SOURCE_DIR, when set, overrides the source folder built into the tests.
        const std::string script =
            std::string(source ? source : TONALIS_TEST_SOURCE_DIR) + "/tests/files/cd/make-cd-image";
        std::string errors;
        if (RunCommand("'" + script + "' '" + folder.Path().string() + "'", &errors) != 0) {
            std::fprintf(stderr, "make-cd-image failed: %s\n", errors.c_str());
            return made;
        }
        made.folder = folder.Path();
        made.disc = folder.File("disc.cue");
        made.ten = folder.File("ten.cue");
        made.cut = folder.File("cut.cue");
        made.toc = folder.File("disc.toc");
        for (int i = 0; i < 3; ++i)
            made.tracks[i] = ReadBytes(folder.File("track" + std::to_string(i + 1) + ".raw"));
        return made;
    }();
    return images;
}

ScopedCdImages::ScopedCdImages(const std::vector<std::string>& images) {
    const char* oldImages = std::getenv("TONALIS_CD_IMAGES");
    const char* oldConfig = std::getenv("TONALIS_CONFIG_DIR");
    // Whether each variable was set is kept apart from its value, so the destructor can unset a
    // variable that was absent instead of setting it empty.
    hadImages_ = oldImages != nullptr;
    hadConfig_ = oldConfig != nullptr;
    if (oldImages) oldImages_ = oldImages;
    if (oldConfig) oldConfig_ = oldConfig;
    std::string joined;
    for (const std::string& image : images)
        joined += (joined.empty() ? "" : ":") + image;
    setenv("TONALIS_CD_IMAGES", joined.c_str(), 1);
    setenv("TONALIS_CONFIG_DIR", config_.Path().c_str(), 1);
}

ScopedCdImages::~ScopedCdImages() {
    if (hadImages_)
        setenv("TONALIS_CD_IMAGES", oldImages_.c_str(), 1);
    else
        unsetenv("TONALIS_CD_IMAGES");
    if (hadConfig_)
        setenv("TONALIS_CONFIG_DIR", oldConfig_.c_str(), 1);
    else
        unsetenv("TONALIS_CONFIG_DIR");
}

char DriveLetterOf(const std::string& image) {
    TMMCDReader reader;
    for (const TMMCDDevice& device : reader.Devices())
        if (device.Name == image) return device.DriveLetter;
    return 0;
}

std::string CdaName(char letter, int trackNumber) {
    char name[32];
    // %02d pads to two digits: 'D' and 2 give "D:\Track02.cda".
    std::snprintf(name, sizeof name, "%c:\\Track%02d.cda", letter, trackNumber);
    return name;
}

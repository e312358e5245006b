/*
 * Answers the type, filter text and mask through the virtual FileClass, so a derived class that
 * returns its own class object answers with its own statics; without a wave format the sample rate
 * and channel count are 0.
 */
#include "files/base/MMCustomFile.h"

#include "files/base/FileClassRegistry.h"

const TMMFileClass& TMMCustomFile::FileClass() const {
    return FileClassOf<TMMCustomFile>();
}

TMMAudioFileType TMMCustomFile::FileType() const {
    return FileClass().FileType();
}

std::string TMMCustomFile::GetFilterText() const {
    return FileClass().GetFilterText();
}

std::string TMMCustomFile::GetFilterMask() const {
    return FileClass().GetFilterMask();
}

int32_t TMMCustomFile::GetSampleRate() const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    return f ? static_cast<int32_t>(f->nSamplesPerSec) : 0;
}

int32_t TMMCustomFile::GetChannels() const {
    const WAVEFORMATEX* f = GetPWaveFormat();
    return f ? f->nChannels : 0;
}

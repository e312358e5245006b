// The file classes the system knows from start-up, in the order they are tried: MPEG first (it
// also accepts RIFF files carrying MPEG data), then CD tracks, then wave files.
#include "files/base/FileClassRegistry.h"
#include "files/cd/MMCDAFile.h"
#include "files/mpeg/MMMPEGFile.h"
#include "files/wave/MMWaveFile.h"

void RegisterStandardFileClasses(FileClassRegistry& registry) {
    registry.Register(FileClassOf<TMMMPEGFile>(), 1);
    registry.Register(FileClassOf<TMMCDAFile>(), 4);
    registry.Register(FileClassOf<TMMWaveFile>(), 5);
}

/*
 * Picks the playback layer that the DirectSound output uses. An installed layer wins; otherwise
 * one layer per library name is created on first request and cached. Every step runs under
 * defaultLock.
 */
#include <mutex>

#include "devices/dsound/DSPlaybackLayer.h"
#include "devices/pulse/PulseDirectSound.h"

namespace {

std::mutex defaultLock;
std::shared_ptr<DSPlaybackLayer> installed;
std::string libraryName = "libpulse.so.0";
// One layer per loaded library, so every component shares its device objects and timer.
std::map<std::string, std::shared_ptr<DSPlaybackLayer>>* layers =
    new std::map<std::string, std::shared_ptr<DSPlaybackLayer>>();

} // namespace

std::shared_ptr<DSPlaybackLayer> DefaultDSPlaybackLayer() {
    std::lock_guard guard(defaultLock);
    // An installed layer hides the cache without clearing it, so installing null brings back any
    // layer cached earlier for the current name.
    if (installed) return installed;
    if (auto it = layers->find(libraryName); it != layers->end()) return it->second;
    auto api = LoadPulseDirectSound(libraryName);
    // A failed load caches nothing here, so the next call tries again.
    if (!api) return nullptr;
    auto layer = DSPlaybackLayer::Create(api);
    (*layers)[libraryName] = layer;
    return layer;
}

void SetDefaultDSPlaybackLayer(std::shared_ptr<DSPlaybackLayer> layer) {
    std::lock_guard guard(defaultLock);
    installed = std::move(layer);
}

void SetDirectSoundLibraryName(const std::string& name) {
    std::lock_guard guard(defaultLock);
    libraryName = name;
}

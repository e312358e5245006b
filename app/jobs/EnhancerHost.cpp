/*
 * Locates the enhancer plug-in library and starts it in a host: the settings key gets its start
 * values first, then the library is loaded and module 0 is opened, selected and initialised.
 */
#include "app/jobs/EnhancerHost.h"

#include "app/model/EnhancerKey.h"
#include "app/model/ProgramFolder.h"
#include "dsp/plugin/MMDSPPlugin.h"

std::filesystem::path EnhancerLibrary(const std::filesystem::path& requested) {
    return requested.empty() ? FindPluginLibrary("dsp_enh.so") : requested;
}

bool StartEnhancer(TMMDSPPlugin& host, const std::filesystem::path& library) {
    EnsureEnhancerStartValues();
    if (library.empty() || !host.LoadPlugIn(library.string())) return false;
    host.OpenModule();
    host.SelectModule(0);
    host.InitModule();
    return true;
}

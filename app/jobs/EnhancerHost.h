#pragma once
// The enhancer plug-in as the offline jobs use it: where its library is, and a host made ready
// with its first module. The enhancer's settings key is filled with the start values when missing.

#include <filesystem>

class TMMDSPPlugin;

// `requested`, or dsp_enh.so where plug-ins live (FindPluginLibrary); empty when there is none.
std::filesystem::path EnhancerLibrary(const std::filesystem::path& requested);

// Loads `library` into `host`, opens, selects and initialises module 0. False when the library
// cannot be loaded.
bool StartEnhancer(TMMDSPPlugin& host, const std::filesystem::path& library);

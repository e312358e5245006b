#pragma once
// The enhancer plug-in's settings key, which the main program fills with its start values: the
// plug-in reads them when it is initialised or restarted.

#include <string_view>

inline constexpr std::string_view EnhancerKeyPath = "Software\\Merrowind\\Enhancer\\Version 017";

// Creates the key and writes the twelve start values in their order. Raises ESettingsError
// ("Failed to create key %s", "Failed to set data for '%s'").
void WriteEnhancerStartValues();
// Writes them only when the key does not exist yet, so values a user tuned stay.
void EnsureEnhancerStartValues();

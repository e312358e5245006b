// A stand-in for a sound-server client library that the binding must refuse: it says its version
// (FAKE_PULSE_VERSION) and has none of the functions.
extern "C" __attribute__((visibility("default"))) const char* pa_get_library_version(void) {
    return FAKE_PULSE_VERSION;
}

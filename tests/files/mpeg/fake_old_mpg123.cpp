// A stand-in for a decoder library older than the binding accepts: it reports interface level 20
// and nothing else.
extern "C" __attribute__((visibility("default"))) unsigned int mpg123_libversion(unsigned int* patch) {
    if (patch) *patch = 0;
    return 20;
}

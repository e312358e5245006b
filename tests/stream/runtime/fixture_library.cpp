// A small library for the run-time loader's tests. FIXTURE_VERSION says how new it claims to be;
// the "lean" build leaves out the entry a full one has.
extern "C" {

__attribute__((visibility("default"))) int fixture_version() {
    return FIXTURE_VERSION;
}

__attribute__((visibility("default"))) int fixture_add(int a, int b) {
    return a + b;
}

#ifndef FIXTURE_LEAN
__attribute__((visibility("default"))) int fixture_newer(int a) {
    return a * 2;
}
#endif
}

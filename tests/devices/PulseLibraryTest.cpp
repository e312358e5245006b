// The PulseAudio bindings refuse a client library they cannot use, and say why.

#include <gtest/gtest.h>

#include <string>

#include "devices/pulse/PulseDirectSound.h"
#include "devices/pulse/PulseServerDevices.h"

namespace {

// The three cases are a missing file, a library that reports a version that is too old, and one
// lacking a needed function; the fake libraries' paths come from macros. Each load must return
// null with an error beginning with the path, and the server listing must report the server as not
// reached.
TEST(PulseLibrary, ARefusedLibrarySaysWhyAndListsNoServerDevices) {
    struct Case {
        std::string path, error;
    } cases[] = {
        {"/nonexistent/libpulse.so.0",
         "/nonexistent/libpulse.so.0: cannot open shared object file: No such file or directory"},
        {FAKE_OLD_PULSE, std::string(FAKE_OLD_PULSE) + ": version 3.0.0 is too old"},
        {FAKE_BARE_PULSE, std::string(FAKE_BARE_PULSE) + ": no function pa_threaded_mainloop_new"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(LoadPulseDirectSound(c.path, &error), nullptr) << c.path;
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(ReadPulseServerDevices(c.path).reached) << c.path;
    }
}

} // namespace

/*
 * Exercises RuntimeLibrary and RuntimeBinding against fixture shared libraries. Each test fills a
 * RuntimeLibrarySpec through describeNewer or describeOptional, which point the named symbols at
 * slots of a Fixture. Load then binds those slots, checks the version against a minimum and
 * reports a failure kind and message. The tests also check that a failed Load leaves nothing
 * loaded and clears the slots. RuntimeBinding<Fixture> adds loading on first use through
 * Available, a path override through SetPath and a message box through the services that
 * ScopedTestServices replaces.
 */
#include <gtest/gtest.h>

#include <string>

#include "stream/RuntimeLibrary.h"
#include "support/TestServices.h"

namespace {

// Slots that a spec's symbols write into. Neither describe function binds version; the version
// comes from fixtureVersion instead.
struct Fixture {
    int (*version)() = nullptr;
    int (*add)(int, int) = nullptr;
    int (*newer)(int) = nullptr;
};

// Looks up fixture_version itself. A library without it yields a default RuntimeVersion, which
// messages show as "unknown".
RuntimeVersion fixtureVersion(const RuntimeLibrary& library) {
    auto version = reinterpret_cast<int (*)()>(library.Symbol("fixture_version"));
    return version ? RuntimeVersion{version(), {}} : RuntimeVersion{};
}

// Newer: fixture_newer is required. Older: fixture_newer is optional.
void describeNewer(RuntimeLibrarySpec& spec, Fixture& f) {
    // Both symbols are required and the minimum is 3, so FIXTURE_OLD (version 1) fails as TooOld
    // and FIXTURE_LEAN, which lacks fixture_newer, fails as MissingSymbol.
    spec.Symbols = {RequiredSymbol("fixture_add", f.add), RequiredSymbol("fixture_newer", f.newer)};
    spec.Version = fixtureVersion;
    spec.MinimumVersion = 3;
}

void describeOptional(RuntimeLibrarySpec& spec, Fixture& f) {
    // The own texts put the file name in place of %1 and the version found in place of %2.
    // NotFound is used verbatim.
    spec.Symbols = {RequiredSymbol("fixture_add", f.add), OptionalSymbol("fixture_newer", f.newer)};
    spec.Version = fixtureVersion;
    spec.MinimumVersion = 2;
    spec.Texts.NotFound = "Unable to load the fixture";
    spec.Texts.TooOld = "The fixture %1 is %2, too old";
}

TEST(RuntimeLibrary, EachFailureSaysWhyAndLeavesNothingLoaded) {
    struct Case {
        const char* what;
        std::string path;
        RuntimeLoadFailure failure;
        std::string message;
    } cases[] = {
        {"missing file", "/nonexistent/libfixture.so.0", RuntimeLoadFailure::NotFound,
         "/nonexistent/libfixture.so.0: cannot open shared object file: No such file or directory"},
        {"too old", FIXTURE_OLD, RuntimeLoadFailure::TooOld,
         std::string(FIXTURE_OLD) + ": version 1 is too old"},
        {"missing required symbol", FIXTURE_LEAN, RuntimeLoadFailure::MissingSymbol,
         std::string(FIXTURE_LEAN) + ": no function fixture_newer"},
        {"not a library", TONALIS_SOURCE_FILE, RuntimeLoadFailure::NotFound, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // The slot starts non-null so that the null check below proves a failed Load clears it.
        f.add = [](int, int) { return -1; }; // stale: must be cleared
        RuntimeLibrarySpec spec;
        spec.Name = c.path;
        describeNewer(spec, f);
        RuntimeLibrary library;
        const RuntimeLoadResult result = library.Load(spec);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.Failure, c.failure);
        // The loader's text for a file that is not a library is not pinned, so only that it is
        // non-empty is checked.
        if (!c.message.empty()) {
            EXPECT_EQ(result.Message, c.message);
        }
        EXPECT_FALSE(result.Message.empty());
        EXPECT_FALSE(library.Loaded());
        EXPECT_EQ(f.add, nullptr);
        EXPECT_EQ(f.newer, nullptr);
    }
}

// Under describeOptional both fixtures load at version 3. Only FIXTURE_LEAN lacks fixture_newer,
// and its slot stays null instead of failing the load.
TEST(RuntimeLibrary, FillsEverySlotAndLeavesAnAbsentOptionalSymbolNull) {
    struct Case {
        const char* path;
        bool hasNewer;
        int version;
    } cases[] = {{FIXTURE_FULL, true, 3}, {FIXTURE_LEAN, false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Fixture f;
        RuntimeLibrarySpec spec;
        spec.Name = c.path;
        describeOptional(spec, f);
        RuntimeLibrary library;
        const RuntimeLoadResult result = library.Load(spec);
        ASSERT_TRUE(result) << result.Message;
        EXPECT_TRUE(result.Message.empty());
        EXPECT_EQ(result.Version, c.version);
        ASSERT_NE(f.add, nullptr);
        // 2 + 3 == 5 shows the slot holds the library's own function.
        EXPECT_EQ(f.add(2, 3), 5);
        EXPECT_EQ(f.newer != nullptr, c.hasNewer);
        EXPECT_NE(library.RealPath().find("fixture"), std::string::npos);
    }
}

TEST(RuntimeLibrary, ABindingsOwnTextsNameTheFileAndTheVersionFound) {
    Fixture f;
    RuntimeLibrarySpec spec;
    describeOptional(spec, f);
    // Raised above the fixture's version 3 to force TooOld.
    spec.MinimumVersion = 4;
    spec.Name = FIXTURE_FULL;
    RuntimeLibrary library;
    // The same RuntimeLibrary object is reused for each Load below.
    EXPECT_EQ(library.Load(spec).Message, std::string("The fixture ") + FIXTURE_FULL + " is 3, too old");
    spec.Name = "/nonexistent/libfixture.so.0";
    EXPECT_EQ(library.Load(spec).Message, "Unable to load the fixture");
    // A library that does not say its version is "unknown".
    spec.Name = FIXTURE_FULL;
    spec.Version = [](const RuntimeLibrary&) { return RuntimeVersion{}; };
    spec.Texts.TooOld = "%1 %2";
    EXPECT_EQ(library.Load(spec).Message, std::string(FIXTURE_FULL) + " unknown");
}

// Ready runs once, after the symbols are bound. A non-empty string it returns becomes a NotReady
// failure with message "<path>: <reason>", and the library is unloaded again.
TEST(RuntimeLibrary, AFailedReadyStepUnloadsWithItsReason) {
    Fixture f;
    RuntimeLibrarySpec spec;
    spec.Name = FIXTURE_FULL;
    describeNewer(spec, f);
    int calls = 0;
    spec.Ready = [&] {
        ++calls;
        EXPECT_NE(f.add, nullptr); // the symbols are in when it runs
        return std::string("the engine did not start");
    };
    RuntimeLibrary library;
    const RuntimeLoadResult result = library.Load(spec);
    EXPECT_EQ(result.Failure, RuntimeLoadFailure::NotReady);
    EXPECT_EQ(result.Message, std::string(FIXTURE_FULL) + ": the engine did not start");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(library.Loaded());
    EXPECT_EQ(f.add, nullptr);
}

TEST(RuntimeBinding, LoadsOnFirstUseFollowsThePathOverrideAndRetriesAfterAFailure) {
    // The name is meant not to exist, so the first Available calls fail.
    RuntimeBinding<Fixture> binding("libtonalis-fixture-absent.so.0", describeOptional);
    EXPECT_EQ(binding.Name(), "libtonalis-fixture-absent.so.0");
    {
        ScopedTestServices services;
        EXPECT_FALSE(binding.Available("Fixture"));
        // A failure is not remembered: each Available call retries and shows the message again,
        // hence two shown.
        EXPECT_FALSE(binding.Available("Fixture")); // tried again, said again
        const auto shown = services.messages->Shown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].text, "Unable to load the fixture");
        EXPECT_EQ(shown[0].caption, "Fixture");
    }
    // After a failed load the binding exposes no Fixture and reports version 0.
    EXPECT_EQ(binding.Loaded(), nullptr);
    EXPECT_EQ(binding.Version(), 0);

    binding.SetPath(FIXTURE_FULL);
    EXPECT_EQ(binding.Name(), FIXTURE_FULL);
    {
        ScopedTestServices services;
        EXPECT_TRUE(binding.Available("Fixture"));
        EXPECT_TRUE(services.messages->Shown().empty());
    }
    const Fixture* f = binding.Loaded();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->add(40, 2), 42);
    EXPECT_EQ(binding.Version(), 3);
    // Load on an already loaded binding returns that library's result.
    EXPECT_EQ(binding.Load().Version, 3); // already loaded: the same library

    binding.SetPath(FIXTURE_OLD);
    // Changing the path drops the loaded library at once, before any new Load.
    EXPECT_EQ(binding.Loaded(), nullptr);
    EXPECT_EQ(binding.Load().Failure, RuntimeLoadFailure::TooOld);

    // An empty path falls back to the name given to the constructor.
    binding.SetPath("");
    EXPECT_EQ(binding.Name(), "libtonalis-fixture-absent.so.0");
    EXPECT_EQ(binding.Load().Failure, RuntimeLoadFailure::NotFound);
}

TEST(RuntimeBinding, KeepingTheOldLibraryLeavesItsFunctionsCallable) {
    RuntimeBinding<Fixture> binding(FIXTURE_FULL, describeOptional);
    ASSERT_TRUE(binding.Load());
    const Fixture copy = *binding.Loaded(); // what a live user holds
    // With true the old library stays mapped, so pointers copied out of it still work even though
    // Loaded is null.
    binding.SetPath("/nonexistent/libfixture.so.0", true);
    EXPECT_EQ(binding.Loaded(), nullptr);
    EXPECT_EQ(copy.add(1, 1), 2);
}

} // namespace

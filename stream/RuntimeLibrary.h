#pragma once
// Libraries loaded by name at run time (dlopen), so the programs start and run without the
// optional ones, and tests can point a binding at a missing or an old copy.
//
// A binding describes its library once, in a RuntimeLibrarySpec: the file to load, the table of
// symbols and the slots their addresses go to (required or optional), the oldest version accepted
// with the function that reads a library's version, a last step that makes the library ready (an
// init call), and what to say for each way loading fails. RuntimeLibrary::Load runs the steps in
// that order: open, version, symbols, ready. A failure closes the library again and leaves every
// slot of the table null.
//
// RuntimeBinding<Entries> is the process-wide form most bindings need: loaded on first use under a
// lock and kept until the process ends; a failed load is tried again on the next call; tests point
// it at another file (SetPath).
//
// Threads: a RuntimeLibrary is used by one thread at a time; a RuntimeBinding may be used from
// any thread.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "stream/MMServices.h"

// One entry of a symbol table: the exported name and the slot its address goes to.
struct RuntimeSymbol {
    const char* Name = nullptr;
    bool Required = true;
    void* Slot = nullptr;
    void (*Store)(void* slot, void* address) = nullptr;
};

// `slot` is a function pointer (or any object pointer) of the type the symbol has.
template <typename F> RuntimeSymbol RequiredSymbol(const char* name, F& slot) {
    return {name, true, &slot,
            [](void* s, void* address) { *static_cast<F*>(s) = reinterpret_cast<F>(address); }};
}
// A symbol the library may lack (a newer entry): its slot stays null then.
template <typename F> RuntimeSymbol OptionalSymbol(const char* name, F& slot) {
    RuntimeSymbol symbol = RequiredSymbol(name, slot);
    symbol.Required = false;
    return symbol;
}

enum class RuntimeLoadFailure {
    None,
    NotFound,      // the file could not be loaded
    TooOld,        // older than the binding accepts
    MissingSymbol, // a required symbol is missing
    NotReady,      // the binding's last step (an init call) failed
};

// What a binding says for each failure. In a text, "%1" stands for the file name and "%2" for the
// detail: the system loader's own message, the version found ("unknown" when the library does not
// say), the missing symbol, or the text the ready step returned.
struct RuntimeLoadTexts {
    std::string NotFound = "%2";
    std::string TooOld = "%1: version %2 is too old";
    std::string MissingSymbol = "%1: no function %2";
    std::string NotReady = "%1: %2";
};

// A library's version as its binding reads it; Text (else Number) is what messages show.
struct RuntimeVersion {
    int Number = 0;
    std::string Text;
};

class RuntimeLibrary;

struct RuntimeLibrarySpec {
    std::string Name; // a file name the system loader searches for, or a path
    std::vector<RuntimeSymbol> Symbols;
    // Null: no version check. A library whose version reads below MinimumVersion is refused.
    std::function<RuntimeVersion(const RuntimeLibrary&)> Version;
    int MinimumVersion = 0;
    // Runs once the symbols are in; a non-empty answer refuses the library with that detail.
    std::function<std::string()> Ready;
    RuntimeLoadTexts Texts;
};

struct RuntimeLoadResult {
    RuntimeLoadFailure Failure = RuntimeLoadFailure::None;
    std::string Message; // empty on success
    int Version = 0;     // as read, 0 without a version check
    explicit operator bool() const { return Failure == RuntimeLoadFailure::None; }
};

class RuntimeLibrary {
public:
    RuntimeLibrary() = default;
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;
    RuntimeLibrary(RuntimeLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    RuntimeLibrary& operator=(RuntimeLibrary&& other) noexcept;
    // Closes the library (see Abandon).
    ~RuntimeLibrary();

    // Loads the library as its description says (file, symbols, version, ready step); an already
    // loaded one is closed first.
    RuntimeLoadResult Load(const RuntimeLibrarySpec& spec);
    bool Loaded() const { return handle_ != nullptr; }
    // The system loader's handle, null when nothing is loaded.
    void* Handle() const { return handle_; }
    // The address of an exported symbol, null when there is none.
    void* Symbol(const char* name) const;
    // The file the name resolved to, symbolic links followed; empty when not loaded.
    std::string RealPath() const;
    void Close();
    // Forgets the library without closing it: code still running holds its functions.
    void Abandon() { handle_ = nullptr; }

private:
    void* handle_ = nullptr;
};

// The failure message for `failure`: the binding's text with the file name and detail filled in.
std::string RuntimeLoadMessage(const RuntimeLoadTexts& texts, RuntimeLoadFailure failure,
                               const std::string& name, const std::string& detail);

// A process-wide binding whose entries (a struct of function pointers) are filled on first use.
template <typename Entries> class RuntimeBinding {
public:
    // Describes the library for `entries`: symbols, version, ready step, texts. The file name is
    // set by the binding before the call and may be left alone.
    using Describe = void (*)(RuntimeLibrarySpec& spec, Entries& entries);

    RuntimeBinding(std::string defaultName, Describe describe)
        : defaultName_(std::move(defaultName)), describe_(describe) {}

    // Loads unless loaded. A failure is tried again on the next call.
    RuntimeLoadResult Load() {
        std::lock_guard guard(lock_);
        return loadLocked();
    }
    // Loads unless loaded; a failure shows its message in a message box (outside the lock).
    bool Available(const std::string& caption) {
        RuntimeLoadResult result = Load();
        if (!result) ShowMessage(result.Message, caption);
        return static_cast<bool>(result);
    }
    // The entries, null while not loaded. They stay valid until the next SetPath.
    const Entries* Loaded() const {
        std::lock_guard guard(lock_);
        return library_.Loaded() ? &entries_ : nullptr;
    }
    // The version read at loading, 0 while not loaded.
    int Version() const {
        std::lock_guard guard(lock_);
        return library_.Loaded() ? version_ : 0;
    }
    // The file used for loading: the path given to SetPath, else the default name.
    std::string Name() const {
        std::lock_guard guard(lock_);
        return nameLocked();
    }
    // Unloads and makes the next load use `path` (empty: the default name). With `keepLoaded` the
    // old library stays in memory for the callers that still use its functions.
    void SetPath(const std::string& path, bool keepLoaded = false) {
        std::lock_guard guard(lock_);
        if (keepLoaded)
            library_.Abandon();
        else
            library_.Close();
        entries_ = Entries{};
        version_ = 0;
        path_ = path;
    }

private:
    std::string nameLocked() const { return path_.empty() ? defaultName_ : path_; }

    RuntimeLoadResult loadLocked() {
        if (library_.Loaded()) return RuntimeLoadResult{RuntimeLoadFailure::None, {}, version_};
        RuntimeLibrarySpec spec;
        spec.Name = nameLocked();
        describe_(spec, entries_);
        RuntimeLoadResult result = library_.Load(spec);
        if (result)
            version_ = result.Version;
        else
            entries_ = Entries{};
        return result;
    }

    mutable std::mutex lock_;
    const std::string defaultName_;
    const Describe describe_;
    std::string path_;
    RuntimeLibrary library_;
    Entries entries_{};
    int version_ = 0;
};

/*
 * Opens a shared library with dlopen, fills a binding's symbol slots through each entry's Store
 * function, and turns each failure into the binding's message. Load runs open, version check,
 * symbol lookup and the ready step in that order. On every failure the handle is closed and the
 * slots are null, so callers never see a half-filled table.
 */
#include "stream/RuntimeLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>

namespace {

void clearSlots(const std::vector<RuntimeSymbol>& symbols) {
    for (const RuntimeSymbol& symbol : symbols)
        symbol.Store(symbol.Slot, nullptr);
}

RuntimeLoadResult failed(const RuntimeLibrarySpec& spec, RuntimeLoadFailure failure,
                         const std::string& detail, int version = 0) {
    return {failure, RuntimeLoadMessage(spec.Texts, failure, spec.Name, detail), version};
}

} // namespace

RuntimeLibrary& RuntimeLibrary::operator=(RuntimeLibrary&& other) noexcept {
    if (this != &other) {
        Close();
        // The other object is left empty, so its destructor does not close the library this one
        // now owns.
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

RuntimeLibrary::~RuntimeLibrary() {
    Close();
}

void RuntimeLibrary::Close() {
    // Calling Close again, or with nothing loaded, only leaves the handle null.
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

void* RuntimeLibrary::Symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

std::string RuntimeLibrary::RealPath() const {
    link_map* map = nullptr;
    // The link map gives the name the loader resolved; canonical then follows symbolic links, and
    // any failure yields an empty string.
    if (!handle_ || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
    std::error_code error;
    const auto real = std::filesystem::canonical(map->l_name, error);
    return error ? std::string() : real.string();
}

RuntimeLoadResult RuntimeLibrary::Load(const RuntimeLibrarySpec& spec) {
    Close();
    // Slots are nulled before opening, so a failure at open or at the version check also leaves
    // them null.
    clearSlots(spec.Symbols);
    void* handle = dlopen(spec.Name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        // dlerror's text, when there is one, becomes the detail; otherwise it is the file name
        // with a generic note.
        return failed(spec, RuntimeLoadFailure::NotFound, why ? why : spec.Name + ": cannot be loaded");
    }
    handle_ = handle;
    int version = 0;
    // The version is read through the open handle before any symbol is stored. For example, with
    // MinimumVersion 3 and a library reading 2, the library is closed with TooOld, and the message
    // shows found.Text if set, else "2".
    if (spec.Version) {
        const RuntimeVersion found = spec.Version(*this);
        version = found.Number;
        if (found.Number < spec.MinimumVersion) {
            Close();
            const std::string text = !found.Text.empty() ? found.Text
                                     : found.Number > 0  ? std::to_string(found.Number)
                                                         : "unknown";
            return failed(spec, RuntimeLoadFailure::TooOld, text, version);
        }
    }
    for (const RuntimeSymbol& symbol : spec.Symbols) {
        // A missing optional symbol stores null in its slot and loading goes on.
        void* address = dlsym(handle, symbol.Name);
        if (!address && symbol.Required) {
            Close();
            clearSlots(spec.Symbols);
            return failed(spec, RuntimeLoadFailure::MissingSymbol, symbol.Name, version);
        }
        symbol.Store(symbol.Slot, address);
    }
    // The ready step runs with the slots filled, so it may call the library's functions; a refusal
    // nulls them again.
    if (spec.Ready) {
        const std::string refused = spec.Ready();
        if (!refused.empty()) {
            Close();
            clearSlots(spec.Symbols);
            return failed(spec, RuntimeLoadFailure::NotReady, refused, version);
        }
    }
    return {RuntimeLoadFailure::None, {}, version};
}

std::string RuntimeLoadMessage(const RuntimeLoadTexts& texts, RuntimeLoadFailure failure,
                               const std::string& name, const std::string& detail) {
    const std::string* pattern = nullptr;
    switch (failure) {
    case RuntimeLoadFailure::None:
        return {};
    case RuntimeLoadFailure::NotFound:
        pattern = &texts.NotFound;
        break;
    case RuntimeLoadFailure::TooOld:
        pattern = &texts.TooOld;
        break;
    case RuntimeLoadFailure::MissingSymbol:
        pattern = &texts.MissingSymbol;
        break;
    case RuntimeLoadFailure::NotReady:
        pattern = &texts.NotReady;
        break;
    }
    std::string out;
    for (size_t i = 0; i < pattern->size(); ++i) {
        const char c = (*pattern)[i];
        // Only %1 and %2 are replaced; any other % passes through, so "%1: %3" keeps "%3" as
        // written.
        if (c == '%' && i + 1 < pattern->size() && ((*pattern)[i + 1] == '1' || (*pattern)[i + 1] == '2')) {
            out += (*pattern)[++i] == '1' ? name : detail;
        } else {
            out += c;
        }
    }
    return out;
}

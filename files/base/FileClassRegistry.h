#pragma once
// The process-wide registry of file classes, ordered by priority, and the filter text of the open
// dialogs built from it. The audio file component walks it in order and takes the first class
// whose `IsFileOfType` accepts a file.
//
// How a file class registers itself:
//   1. Derive the component from TMMCustomFile and hide the class-level statics it answers
//      (`ClassName`, `ClassFileType`, `ClassIsFileOfType`, `ClassGetFileInfo`, `ClassFilterText`,
//      `ClassFilterMask`); override `FileClass()` to return `FileClassOf<ThatClass>()`.
//   2. Add one line to RegisterStandardFileClasses in StandardFileClasses.cpp:
//          registry.Register(FileClassOf<TMMMPEGFile>(), 1);
//      The start-up priorities are MPEG 1, CD track 4, wave 5 (lower is tried first).
// Registration is explicit rather than by static initialisers, which a static library drops.
//
// Threads: the registry takes its own lock, so it may be read from any thread; classes register
// on the main thread at start-up.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/base/MMCustomFile.h"

// A registered class: its class-level answers and a factory for an instance.
class TMMFileClass {
public:
    virtual ~TMMFileClass() = default;
    virtual std::string ClassName() const = 0;
    virtual TMMAudioFileType FileType() const = 0;
    virtual bool IsFileOfType(const std::string& name) const = 0;
    virtual bool GetFileInfo(const std::string& name, TMMFileInfo& info) const = 0;
    virtual std::string GetFilterText() const = 0;
    virtual std::string GetFilterMask() const = 0;
    virtual std::unique_ptr<TMMCustomFile> Create() const = 0;
};

// The class object of T, built from T's class-level statics. One object per class, so the
// object's address is the class's identity.
template <class T> class TMMFileClassOf final : public TMMFileClass {
public:
    std::string ClassName() const override { return T::ClassName(); }
    TMMAudioFileType FileType() const override { return T::ClassFileType(); }
    bool IsFileOfType(const std::string& name) const override { return T::ClassIsFileOfType(name); }
    bool GetFileInfo(const std::string& name, TMMFileInfo& info) const override {
        return T::ClassGetFileInfo(name, info);
    }
    std::string GetFilterText() const override { return T::ClassFilterText(); }
    std::string GetFilterMask() const override { return T::ClassFilterMask(); }
    std::unique_ptr<TMMCustomFile> Create() const override { return std::make_unique<T>(); }
};

template <class T> const TMMFileClass& FileClassOf() {
    static const TMMFileClassOf<T> instance;
    return instance;
}

class FileClassRegistry {
public:
    struct Entry {
        const TMMFileClass* FileClass;
        int Priority;
    };

    // A class registered already stays where it is. Otherwise it goes before the first entry whose
    // priority is at least 0 and greater than its own, or at the end.
    void Register(const TMMFileClass& fileClass, int priority);
    void Unregister(const TMMFileClass& fileClass);
    std::vector<Entry> Entries() const; // in priority order
    int Count() const;
    // The first class, in priority order, whose IsFileOfType accepts `name`; null when none does.
    const TMMFileClass* FindClassFor(const std::string& name) const;
    // The filter texts of all classes joined with "|"; with `all` and more than one class, prefixed
    // with "All Audio Files (masks)|masks|" where masks are every class's masks without repeats.
    std::string BuildFilter(bool all) const;

private:
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

// The process-wide registry, holding the start-up classes from its first use until shutdown.
FileClassRegistry& FileClasses();
void RegisterFileClass(const TMMFileClass& fileClass, int priority);
std::string BuildFilter(bool all);

// Registers the system's file classes (StandardFileClasses.cpp).
void RegisterStandardFileClasses(FileClassRegistry& registry);

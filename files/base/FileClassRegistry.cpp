/*
 * Keeps the file classes in priority order under a mutex, finds the first class that accepts a
 * file, and builds the open dialogs' filter text from the classes' description|mask pairs. Readers
 * work on a copy of the list, so the lock is never held while a class's own code runs.
 */
#include "files/base/FileClassRegistry.h"

#include <algorithm>
#include <sstream>

// A class is recognised by the address of its class object. Equal priorities keep registration
// order: adding a priority-4 class to [1, 4, 5] puts it after the existing 4 and before 5. A
// negative priority goes before the first non-negative entry.
void FileClassRegistry::Register(const TMMFileClass& fileClass, int priority) {
    std::lock_guard guard(lock_);
    for (const Entry& e : entries_)
        if (e.FileClass == &fileClass) return;
    auto at = std::find_if(entries_.begin(), entries_.end(),
                           [priority](const Entry& e) { return e.Priority >= 0 && e.Priority > priority; });
    entries_.insert(at, Entry{&fileClass, priority});
}

void FileClassRegistry::Unregister(const TMMFileClass& fileClass) {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [&](const Entry& e) { return e.FileClass == &fileClass; });
}

std::vector<FileClassRegistry::Entry> FileClassRegistry::Entries() const {
    std::lock_guard guard(lock_);
    return entries_;
}

int FileClassRegistry::Count() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(entries_.size());
}

const TMMFileClass* FileClassRegistry::FindClassFor(const std::string& name) const {
    // The tests read files; they run without the lock so a class may consult the registry itself.
    for (const Entry& e : Entries())
        if (e.FileClass->IsFileOfType(name)) return e.FileClass;
    return nullptr;
}

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    // getline drops an empty last field, so it is added back: "a|b|" gives a, b and an empty
    // field, which keeps descriptions and masks paired.
    if (!text.empty() && text.back() == separator) fields.emplace_back();
    return fields;
}

} // namespace

std::string FileClassRegistry::BuildFilter(bool all) const {
    const std::vector<Entry> entries = Entries();
    std::string filter;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) filter += '|';
        filter += entries[i].FileClass->GetFilterText();
    }
    if (!all || entries.size() <= 1) return filter;

    std::vector<std::string> masks;
    const std::vector<std::string> fields = split(filter, '|');
    // Odd fields are the masks of the description|mask pairs; each mask is kept once, in
    // first-seen order.
    for (size_t i = 1; i < fields.size(); i += 2)
        for (const std::string& mask : split(fields[i], ';'))
            if (!mask.empty() && std::find(masks.begin(), masks.end(), mask) == masks.end())
                masks.push_back(mask);
    std::string joined;
    for (const std::string& mask : masks)
        joined += (joined.empty() ? "" : ";") + mask;
    return "All Audio Files (" + joined + ")|" + joined + "|" + filter;
}

FileClassRegistry& FileClasses() {
    // The function-local static runs the lambda once, even when first calls race, so the standard
    // classes are registered before any caller gets the registry.
    static FileClassRegistry* registry = [] {
        static FileClassRegistry instance;
        RegisterStandardFileClasses(instance);
        return &instance;
    }();
    return *registry;
}

void RegisterFileClass(const TMMFileClass& fileClass, int priority) {
    FileClasses().Register(fileClass, priority);
}

std::string BuildFilter(bool all) {
    return FileClasses().BuildFilter(all);
}

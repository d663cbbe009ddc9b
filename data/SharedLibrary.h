#pragma once

#include <QString>

// A library loaded at run time by its file name or path, in the system's own way. A bare name
// goes to the system's search; a path is taken as it is.
class SharedLibrary
{
public:
    SharedLibrary() = default;
    ~SharedLibrary(); // unloads it, unless release() was called
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // False, with the system's reason in `error`, when the file cannot be loaded.
    bool open(const QString& file, QString* error);
    // The address of an exported function, or null.
    void* symbol(const char* name) const;
    // Keeps the library loaded for the rest of the program's life.
    void release() { m_handle = nullptr; }
    // Where a client library loaded from here finds its plugins when it cannot know that by
    // itself: on Windows the program's folder, for the library shipped there beside it; empty
    // where the library's own folder is right (any other library, and every one on Linux).
    QString pluginFolder() const;

private:
    void* m_handle = nullptr;
};

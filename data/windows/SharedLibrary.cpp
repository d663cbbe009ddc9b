#include "SharedLibrary.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <string>

SharedLibrary::~SharedLibrary()
{
    if (m_handle)
        ::FreeLibrary(static_cast<HMODULE>(m_handle));
}

bool SharedLibrary::open(const QString& file, QString* error)
{
    const std::wstring name = QDir::toNativeSeparators(file).toStdWString();
    // A path: what the library itself needs is looked for in its own folder first. No dialog box
    // about a missing DLL: the reason goes into the error message.
    const bool isPath = QFileInfo(file).fileName() != file;
    DWORD previousMode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE handle = ::LoadLibraryExW(name.c_str(), nullptr, isPath ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    const DWORD code = ::GetLastError();
    ::SetThreadErrorMode(previousMode, nullptr);
    if (!handle) {
        wchar_t* text = nullptr;
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        *error = text ? QString::fromWCharArray(text).trimmed() : QString();
        ::LocalFree(text);
        *error = QStringLiteral("%1 (erro %2)")
                     .arg(error->isEmpty() ? QStringLiteral("erro desconhecido") : *error)
                     .arg(code);
        return false;
    }
    m_handle = handle;
    return true;
}

void* SharedLibrary::symbol(const char* name) const
{
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

namespace {

QString moduleFolder(HMODULE module)
{
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(module, path, DWORD(std::size(path)));
    if (length == 0 || length >= std::size(path))
        return QString();
    return QFileInfo(QString::fromWCharArray(path, int(length))).absolutePath();
}

} // namespace

QString SharedLibrary::pluginFolder() const
{
    // The Connector/C shipped beside tarvelo.exe looks for its plugins in the folder it was built
    // for, which no desk has; they are shipped beside it. One installed elsewhere (the MariaDB
    // installer's ...\lib\libmariadb.dll, plugins in ...\lib\plugin) knows its own folder, or is
    // told by MARIADB_PLUGIN_DIR: it is left to it.
    const QString library = moduleFolder(static_cast<HMODULE>(m_handle));
    const QString program = moduleFolder(nullptr);
    if (library.isEmpty() || library.compare(program, Qt::CaseInsensitive) != 0)
        return QString();
    return library;
}

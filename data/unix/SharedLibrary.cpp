/*
 * Loads a shared library with dlopen and unloads it on destruction, so addresses got from symbol()
 * must not be used after that.
 */
#include "SharedLibrary.h"

#include <QFile>

#include <dlfcn.h>

SharedLibrary::~SharedLibrary()
{
    if (m_handle)
        ::dlclose(m_handle);
}

bool SharedLibrary::open(const QString& file, QString* error)
{
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    m_handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = ::dlerror();
        *error = why ? QString::fromLocal8Bit(why) : QStringLiteral("erro desconhecido");
    }
    return m_handle != nullptr;
}

void* SharedLibrary::symbol(const char* name) const
{
    return ::dlsym(m_handle, name);
}

QString SharedLibrary::pluginFolder() const
{
    return QString();
}

#include "platform/SharedLibrary.h"

#include <QLoggingCategory>

#include <dlfcn.h>

namespace kestrelune {
namespace {

Q_LOGGING_CATEGORY(lcSharedLibrary, "kestrelune.platform.library")

} // namespace

SharedLibrary::SharedLibrary(const char *fileName, std::initializer_list<const char *> functionNames)
    : m_fileName(fileName)
    , m_functionNames(functionNames)
{
}

bool SharedLibrary::isLoaded()
{
    std::call_once(m_loaded, [this] { load(); });
    return m_handle != nullptr;
}

QString SharedLibrary::errorString()
{
    std::call_once(m_loaded, [this] { load(); });
    return m_error;
}

void *SharedLibrary::function(const char *name)
{
    return isLoaded() ? ::dlsym(m_handle, name) : nullptr;
}

void SharedLibrary::load()
{
    void *handle = ::dlopen(m_fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        m_error = QStringLiteral("The library %1 could not be opened: %2")
                      .arg(QString::fromLatin1(m_fileName), QString::fromLocal8Bit(::dlerror()));
    } else {
        for (const char *name : m_functionNames) {
            if (::dlsym(handle, name) == nullptr) {
                m_error = QStringLiteral("The library %1 has no function %2.")
                              .arg(QString::fromLatin1(m_fileName), QString::fromLatin1(name));
                break;
            }
        }
    }
    if (!m_error.isEmpty()) {
        qCWarning(lcSharedLibrary).noquote() << m_error;
        return;
    }
    m_handle = handle;
}

} // namespace kestrelune

#include "TempDirFixture.h"

#include "loopback/TestSupportError.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

TempDirFixture::TempDirFixture(RuntimeDir runtime)
    : m_privateRuntimeDir(runtime == RuntimeDir::Private)
{
    if (!m_dir.isValid()) {
        throw TestSupportError(u"The temporary folder could not be created: "_s + m_dir.errorString());
    }
    point("XDG_DATA_HOME", dataHome());
    point("XDG_CONFIG_HOME", configHome());
    point("XDG_CACHE_HOME", cacheHome());
    if (m_privateRuntimeDir) {
        point("XDG_RUNTIME_DIR", runtimeDir());
        // The XDG rules require the runtime folder to be reachable by its owner only.
        if (!QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            throw TestSupportError(u"The runtime folder could not be made owner-only: "_s + runtimeDir());
        }
    }
}

TempDirFixture::SavedEnvironment::~SavedEnvironment()
{
    for (auto saved = m_variables.rbegin(); saved != m_variables.rend(); ++saved) {
        if (saved->value) {
            qputenv(saved->name, *saved->value);
        } else {
            qunsetenv(saved->name);
        }
    }
}

void TempDirFixture::SavedEnvironment::set(const char *name, const QString &value)
{
    m_variables.push_back(SavedVariable {
        name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt });
    qputenv(name, QFile::encodeName(value));
}

void TempDirFixture::point(const char *name, const QString &folder)
{
    if (!QDir().mkpath(folder)) {
        throw TestSupportError(u"The temporary folder could not be created: "_s + folder);
    }
    m_environment.set(name, folder);
}

} // namespace kestrelune::test

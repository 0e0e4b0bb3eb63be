#pragma once

#include "foundation/AppPaths.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <vector>

namespace kestrelune::test {

// Points the XDG folders at sub-folders of a fresh temporary directory for the fixture's lifetime,
// so code that finds its files through AppPaths::standard() never touches the real home folder.
// The previous values come back on destruction; nested fixtures restore in reverse order.
class TempDirFixture {
public:
    enum class RuntimeDir {
        // XDG_RUNTIME_DIR is left alone: sound, session-bus and keyring clients may look there.
        Inherited,
        // A private owner-only XDG_RUNTIME_DIR, for code that puts sockets or locks there.
        Private,
    };

    explicit TempDirFixture(RuntimeDir runtime = RuntimeDir::Inherited);

    TempDirFixture(const TempDirFixture &) = delete;
    TempDirFixture &operator=(const TempDirFixture &) = delete;

    [[nodiscard]] QString root() const { return m_dir.path(); }
    [[nodiscard]] QString dataHome() const { return root() + QStringLiteral("/data"); }
    [[nodiscard]] QString configHome() const { return root() + QStringLiteral("/config"); }
    [[nodiscard]] QString cacheHome() const { return root() + QStringLiteral("/cache"); }
    // Empty unless the fixture made a private runtime folder.
    [[nodiscard]] QString runtimeDir() const
    {
        return m_privateRuntimeDir ? root() + QStringLiteral("/runtime") : QString();
    }
    // The application's paths as the environment now describes them, while this is the innermost fixture.
    [[nodiscard]] AppPaths appPaths() const { return AppPaths::standard(); }

private:
    // Restores in its own destructor so a constructor that fails halfway still puts everything back.
    class SavedEnvironment {
    public:
        SavedEnvironment() = default;
        SavedEnvironment(const SavedEnvironment &) = delete;
        SavedEnvironment &operator=(const SavedEnvironment &) = delete;
        ~SavedEnvironment();

        void set(const char *name, const QString &value);

    private:
        struct SavedVariable {
            const char *name;
            std::optional<QByteArray> value;
        };
        std::vector<SavedVariable> m_variables;
    };

    void point(const char *name, const QString &folder);

    QTemporaryDir m_dir;
    bool m_privateRuntimeDir = false;
    SavedEnvironment m_environment;
};

} // namespace kestrelune::test

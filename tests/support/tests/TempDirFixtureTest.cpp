#include "support/TempDirFixture.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <array>
#include <optional>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

constexpr std::array<const char *, 4> xdgVariables { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
    "XDG_RUNTIME_DIR" };

std::optional<QString> variable(const char *name)
{
    return qEnvironmentVariableIsSet(name) ? std::optional<QString>(qEnvironmentVariable(name)) : std::nullopt;
}

// Puts the test process's own XDG variables back whatever a test did to them.
class EnvironmentSnapshot {
public:
    EnvironmentSnapshot()
    {
        for (std::size_t i = 0; i < xdgVariables.size(); ++i) {
            m_values[i] = variable(xdgVariables[i]);
        }
    }
    EnvironmentSnapshot(const EnvironmentSnapshot &) = delete;
    EnvironmentSnapshot &operator=(const EnvironmentSnapshot &) = delete;
    ~EnvironmentSnapshot()
    {
        for (std::size_t i = 0; i < xdgVariables.size(); ++i) {
            if (m_values[i]) {
                qputenv(xdgVariables[i], m_values[i]->toLocal8Bit());
            } else {
                qunsetenv(xdgVariables[i]);
            }
        }
    }

    [[nodiscard]] std::optional<QString> value(std::size_t index) const { return m_values[index]; }

private:
    std::array<std::optional<QString>, 4> m_values;
};

} // namespace

class TempDirFixtureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pointsXdgFoldersIntoAFreshDirectory()
    {
        const EnvironmentSnapshot snapshot;
        const TempDirFixture fixture;
        const QString root = fixture.root();
        QVERIFY(QFileInfo(root).isDir());
        QVERIFY(QDir(root).entryList(QDir::Files).isEmpty());

        QCOMPARE(qEnvironmentVariable("XDG_DATA_HOME"), root + u"/data"_s);
        QCOMPARE(qEnvironmentVariable("XDG_CONFIG_HOME"), root + u"/config"_s);
        QCOMPARE(qEnvironmentVariable("XDG_CACHE_HOME"), root + u"/cache"_s);
        for (const QString &folder : { fixture.dataHome(), fixture.configHome(), fixture.cacheHome() }) {
            QVERIFY(QFileInfo(folder).isDir());
        }
        QCOMPARE(variable("XDG_RUNTIME_DIR"), snapshot.value(3));
        QVERIFY(fixture.runtimeDir().isEmpty());

        const AppPaths paths = fixture.appPaths();
        QCOMPARE(paths.supportFolder(), root + u"/data/Kestrelune"_s);
        QCOMPARE(paths.configFolder(), root + u"/config/Kestrelune"_s);
        QCOMPARE(paths.autostartFolder(), root + u"/config/autostart"_s);
    }

    void restoresThePreviousEnvironment_data()
    {
        QTest::addColumn<bool>("previouslySet");
        QTest::newRow("variables were set") << true;
        QTest::newRow("variables were unset") << false;
    }

    void restoresThePreviousEnvironment()
    {
        QFETCH(bool, previouslySet);
        const EnvironmentSnapshot snapshot;
        for (const char *name : xdgVariables) {
            if (previouslySet) {
                qputenv(name, QByteArray("/before/") + name);
            } else {
                qunsetenv(name);
            }
        }

        QString root;
        {
            const TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
            root = fixture.root();
            for (const char *name : xdgVariables) {
                QVERIFY(qEnvironmentVariable(name).startsWith(root));
            }
        }
        for (const char *name : xdgVariables) {
            const std::optional<QString> expected
                = previouslySet ? std::optional<QString>(u"/before/"_s + QLatin1String(name)) : std::nullopt;
            QCOMPARE(variable(name), expected);
        }
        QVERIFY(!QFileInfo::exists(root));
    }

    void makesAnOwnerOnlyRuntimeFolder()
    {
        const EnvironmentSnapshot snapshot;
        const TempDirFixture fixture(TempDirFixture::RuntimeDir::Private);
        QCOMPARE(fixture.runtimeDir(), fixture.root() + u"/runtime"_s);
        QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), fixture.runtimeDir());
        const QFileInfo info(fixture.runtimeDir());
        QVERIFY(info.isDir());
        QCOMPARE(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void nestedFixturesRestoreInReverseOrder()
    {
        const EnvironmentSnapshot snapshot;
        const TempDirFixture outer;
        {
            const TempDirFixture inner;
            QVERIFY(inner.root() != outer.root());
            QCOMPARE(qEnvironmentVariable("XDG_CONFIG_HOME"), inner.configHome());
        }
        QCOMPARE(qEnvironmentVariable("XDG_DATA_HOME"), outer.dataHome());
        QCOMPARE(qEnvironmentVariable("XDG_CONFIG_HOME"), outer.configHome());
        QCOMPARE(outer.appPaths().supportFolder(), outer.dataHome() + u"/Kestrelune"_s);
    }
};

KESTRELUNE_TEST_CLASS(TempDirFixtureTest)

#include "TempDirFixtureTest.moc"

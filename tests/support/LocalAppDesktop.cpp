#include "support/LocalAppDesktop.h"

#include "support/LocalAppDriver.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

bool LocalAppDesktop::start(PrivateSessionBus::Keyring keyring)
{
    // Without key repeat: the tests type with a tool that presses and lets go of each key, and a busy
    // machine that keeps the tool or the display waiting between the two past the repeat delay would
    // otherwise type the key again (a sign-in code with a digit twice is another code).
    if (!x.start({ u"-screen"_s, u"0"_s, u"1280x800x24"_s, u"-r"_s }) || !x.startWindowManager()) {
        m_error = x.errorString();
        return false;
    }
    if (!home.isValid()) {
        m_error = u"the home folder could not be made: "_s + home.errorString();
        return false;
    }
    // The application looks for recordings left in its temporary folder: the machine's own holds those
    // of every other test running beside this one.
    if (!QDir(home.path()).mkpath(u"tmp"_s)) {
        m_error = u"the temporary folder could not be made"_s;
        return false;
    }
    if (!session.start(home.path(), keyring)) {
        m_error = u"the session bus with its keyring did not come up"_s;
        return false;
    }
    return true;
}

QString LocalAppDesktop::probePath() const
{
    return home.filePath(u"probe"_s);
}

QProcessEnvironment LocalAppDesktop::environment(const std::optional<QString> &information) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(x.displayName()));
    environment.remove(u"XAUTHORITY"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, session.address);
    environment.insert(u"XDG_RUNTIME_DIR"_s, home.path());
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"TMPDIR"_s, home.filePath(u"tmp"_s));
    environment.insert(u"KESTRELUNE_LOCAL_APP_PROBE"_s, probePath());
    if (information) {
        environment.insert(u"KESTRELUNE_LOCAL_INFO_RCC"_s, *information);
    }
    return environment;
}

void LocalAppDesktop::useForHelperPrograms() const
{
    qputenv("DISPLAY", x.displayName());
    qunsetenv("XAUTHORITY");
}

bool LocalAppDesktop::storeSignInToken(const QString &token) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, session.address);
    tool.setProcessEnvironment(environment);
    tool.start(u"secret-tool"_s,
        { u"store"_s, u"--label=token"_s, u"service"_s, u"com.kestrelune.app.auth"_s, u"account"_s, u"auth_token"_s });
    if (!tool.waitForStarted(10'000)) {
        return false;
    }
    tool.write(token.toUtf8());
    tool.closeWriteChannel();
    return tool.waitForFinished(LocalAppDriver::patience) && tool.exitCode() == 0;
}

} // namespace kestrelune::test

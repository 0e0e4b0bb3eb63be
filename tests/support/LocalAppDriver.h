#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelune::test {

// A widget of the application as its probe describes it.
struct ProbedWidget {
    QString className;
    QRect area;
    QString text;
};

// The top `share` of the window (an X window id) as the display shows it, the whole screen unless one
// is named; null when the display could not be read.
[[nodiscard]] QImage grabScreen(
    const QByteArray &displayName, double share = 1.0, std::optional<unsigned long> window = std::nullopt);

// The application built against the local service, run as its own process in `environment` (which
// names its display and its widget probe's socket) and driven as a person drives it: synthetic
// clicks and keys on what its probe finds. Every picture it keeps goes to `screens`.
class LocalAppDriver {
public:
    static constexpr int patience = 30'000;
    // Whether a test needs the sound server of the test services.
    enum class SoundServer { unneeded, needed };

    LocalAppDriver(QProcessEnvironment environment, QString probePath, QString screens);
    ~LocalAppDriver();
    LocalAppDriver(const LocalAppDriver &) = delete;
    LocalAppDriver &operator=(const LocalAppDriver &) = delete;

    // Beside the test executables; absent when the build left it out.
    [[nodiscard]] static QString program();
    // Why a test of the application cannot run on this machine: the application was not built, one of
    // the tools is not installed or the sound server it needs does not run; nothing when all is there.
    [[nodiscard]] static std::optional<QString> missingPrerequisite(
        const QStringList &tools, SoundServer soundServer = SoundServer::unneeded);
    // The folder beside the test executables where one test keeps the pictures of its steps, emptied
    // of an earlier run's; nothing when it could not be made.
    [[nodiscard]] static std::optional<QString> emptyScreensFolder(const QString &name);

    // Starts the application with its arguments (URLs for it to open) and waits until its probe
    // answers; false when it did not.
    [[nodiscard]] bool start(const QStringList &arguments = {});
    // Asks the application to end, and ends it when it does not.
    void stop();
    // Asks the application to end (SIGTERM); whether it did within ten seconds.
    [[nodiscard]] bool terminate();
    // Ends the application at once (SIGKILL), as a crash would; whether it has gone.
    bool kill();
    [[nodiscard]] QProcess::ProcessState state() const;
    [[nodiscard]] qint64 processId() const;
    [[nodiscard]] QProcess::ExitStatus exitStatus() const;
    [[nodiscard]] int exitCode() const;

    // What the probe answers (see localapp/WidgetProbe.h for the kinds).
    [[nodiscard]] std::optional<ProbedWidget> probe(const QString &kind, const QString &words) const;
    [[nodiscard]] std::optional<ProbedWidget> waitForWidget(
        const QString &kind, const QString &words, int timeout = patience) const;

    // Each false when xdotool failed.
    bool click(const QRect &area) const;
    bool clickAt(const QPoint &point) const;
    bool typeText(const QString &text, int keyDelay = 15) const;
    bool pressKeys(const QStringList &keys) const;
    // Clicks into the field the probe names so and types the text; false when no such field shows.
    [[nodiscard]] bool typeInto(const QString &field, const QString &text) const;
    // The same, then presses Return to send what the field holds.
    [[nodiscard]] bool enterInto(const QString &field, const QString &text) const;
    // xdotool on the application's display; its output, empty when it failed.
    QByteArray xdotool(const QStringList &arguments) const;
    // The first visible window that xdotool's search finds by `criteria` (its options), searched for
    // until one shows; empty when none did. A window that goes while a search walks the display's
    // windows ends that search in an error, so one failed search tells nothing.
    [[nodiscard]] QByteArray waitForWindow(const QStringList &criteria) const;
    // Gives the window the keyboard, as `activateWindow` does on the application's display.
    [[nodiscard]] bool activate(const QString &window) const;
    // Clicks the widget until `done`: a window that has only just come back may still be moving or
    // take the first click for its activation.
    [[nodiscard]] bool clickUntil(const QString &kind, const QString &words, const std::function<bool()> &done) const;
    // The whole screen as "<screens>/<number>-<name>.png".
    void keepScreen(const QString &name);
    // The whole screen named after the test function that has just failed.
    void keepScreenOfFailure();

private:
    [[nodiscard]] std::optional<QByteArray> runXdotool(const QStringList &arguments) const;

    QProcessEnvironment m_environment;
    QString m_probePath;
    QString m_screens;
    std::unique_ptr<QProcess> m_app;
    int m_shot = 0;
};

// Everything the application has logged to the files of its logs folder, one file after the other.
[[nodiscard]] QString loggedText(const QString &logsFolder);

} // namespace kestrelune::test

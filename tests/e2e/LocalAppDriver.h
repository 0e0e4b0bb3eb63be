#pragma once

#include <QByteArray>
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

// The application built against the local service, run as its own process in `environment` (which
// names its display and its widget probe's socket) and driven as a person drives it: synthetic
// clicks and keys on what its probe finds. Every picture it keeps goes to `screens`.
class LocalAppDriver {
public:
    static constexpr int patience = 30'000;

    LocalAppDriver(QProcessEnvironment environment, QString probePath, QString screens);
    ~LocalAppDriver();
    LocalAppDriver(const LocalAppDriver &) = delete;
    LocalAppDriver &operator=(const LocalAppDriver &) = delete;

    // Beside the test executables; absent when the build left it out.
    [[nodiscard]] static QString program();

    // Starts the application with its arguments (URLs for it to open) and waits until its probe
    // answers; false when it did not.
    [[nodiscard]] bool start(const QStringList &arguments = {});
    void stop();

    // What the probe answers (see localapp/WidgetProbe.h for the kinds).
    [[nodiscard]] std::optional<ProbedWidget> probe(const QString &kind, const QString &words) const;
    [[nodiscard]] std::optional<ProbedWidget> waitForWidget(
        const QString &kind, const QString &words, int timeout = patience) const;

    void click(const QRect &area) const;
    void typeText(const QString &text) const;
    void pressKeys(const QStringList &keys) const;
    QByteArray xdotool(const QStringList &arguments) const;
    // Clicks the widget until `done`: a window that has only just come back may still be moving or
    // take the first click for its activation.
    [[nodiscard]] bool clickUntil(const QString &kind, const QString &words, const std::function<bool()> &done) const;
    // The whole screen as "<screens>/<number>-<name>.png".
    void keepScreen(const QString &name);

private:
    QProcessEnvironment m_environment;
    QString m_probePath;
    QString m_screens;
    std::unique_ptr<QProcess> m_app;
    int m_shot = 0;
};

} // namespace kestrelune::test

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelune::test {

// The helper application with one focused text field (kestrelune_paste_target, beside the test
// executables) on the current display: what a user dictates into.
class PasteTargetProcess {
public:
    PasteTargetProcess() = default;
    ~PasteTargetProcess();
    PasteTargetProcess(const PasteTargetProcess &) = delete;
    PasteTargetProcess &operator=(const PasteTargetProcess &) = delete;

    // Starts it and waits until its window is shown. False, with the reason in errorString(), otherwise.
    bool start();
    [[nodiscard]] quint32 window() const { return m_window; }
    [[nodiscard]] qint64 processId() const { return m_process.processId(); }
    // The field's text as last reported.
    [[nodiscard]] QString text();
    [[nodiscard]] QString errorString() const { return m_error; }

private:
    void readLines();

    QProcess m_process;
    quint32 m_window = 0;
    QString m_text;
    QString m_error;
};

// Runs a command-line tool to its end while the event loop keeps answering (the clipboard is served
// from it); its standard output. Fed `input` on standard input when given.
QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {});
// The same in `environment` (on another display, say); nothing when the tool did not start, did not end
// in time or ended with a failure.
std::optional<QByteArray> runToolIn(
    const QProcessEnvironment &environment, const QString &program, const QStringList &arguments);
// Gives `window` (its number, as xdotool writes it) the keyboard on the display of `environment`. The
// window manager may not yet manage a window that has only just shown, or be kept from it by a busy
// machine, and then lets the request go unanswered: it is asked again until the window is the active
// one. False when it never was within 30 s.
[[nodiscard]] bool activateWindow(const QProcessEnvironment &environment, const QString &window);

} // namespace kestrelune::test

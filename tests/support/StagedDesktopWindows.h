#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct _XDisplay;

namespace kestrelune::test {

// Plays a window manager's part on a display of the test's own: makes top-level windows with a
// class, a title and a process, and publishes them as EWMH does (_NET_CLIENT_LIST,
// _NET_CLIENT_LIST_STACKING, _NET_ACTIVE_WINDOW). Every call waits for the server.
class StagedDesktopWindows {
public:
    struct Window {
        QString windowClass;
        QString title;
        std::optional<qint64> pid;
        bool mapped = true;
        int width = 320;
        int height = 200;
    };

    explicit StagedDesktopWindows(const QByteArray &displayName);
    ~StagedDesktopWindows();
    StagedDesktopWindows(const StagedDesktopWindows &) = delete;
    StagedDesktopWindows &operator=(const StagedDesktopWindows &) = delete;

    [[nodiscard]] bool isOpen() const { return m_display != nullptr; }
    // On top of the others; its id.
    quint32 add(const Window &window);
    void activate(quint32 window);
    void remove(quint32 window);
    // Destroys every window and takes the lists away, as a display without a window manager has.
    void clear();

private:
    void publish();

    ::_XDisplay *m_display = nullptr;
    // Bottom first.
    QList<quint32> m_stacking;
};

} // namespace kestrelune::test

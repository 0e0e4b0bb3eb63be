#pragma once

#include "model/Recording.h"
#include "settings/SettingsScreenTab.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <optional>

namespace kestrelune {

// The main window's navigation: the notes opened over the current list (`path`, the last one shown)
// and a pending request to show settings. One per main frame; every screen of the frame navigates
// through it. Main thread only; each operation changes `path` once, so observers see one change.
class NavigationCoordinator : public QObject {
    Q_OBJECT

public:
    // A note opened over the list. Two routes are the same place when their notes' `id`s match.
    struct Route {
        Recording recording;

        bool operator==(const Route &other) const { return recording.id == other.recording.id; }
    };

    // A request to show settings; a fresh `id` per request makes two requests for one tab two
    // presentations.
    struct SettingsPresentation {
        QUuid id;
        SettingsScreenTab initialTab = SettingsScreenTab::general;

        bool operator==(const SettingsPresentation &) const = default;
    };

    explicit NavigationCoordinator(QObject *parent = nullptr);

    [[nodiscard]] const QList<Route> &path() const { return m_path; }
    void setPath(QList<Route> path);
    [[nodiscard]] const std::optional<SettingsPresentation> &settingsPresentation() const
    {
        return m_settingsPresentation;
    }
    void setSettingsPresentation(const std::optional<SettingsPresentation> &presentation);

    void pushNotes(const Recording &recording);
    // Removes the last route when its note has this `id`, or this service id (`recordingId`).
    void popNotesIfShowing(const QString &id);
    // Opens the note over the last route when that route's note has this `id` (its service id is not
    // consulted): a note that got a new identity is shown again under it.
    void pushNotesIfShowing(const QString &id, const Recording &recording);

Q_SIGNALS:
    void pathChanged();
    void settingsPresentationChanged();

private:
    QList<Route> m_path;
    std::optional<SettingsPresentation> m_settingsPresentation;
};

[[nodiscard]] size_t qHash(const NavigationCoordinator::Route &route, size_t seed = 0);

} // namespace kestrelune

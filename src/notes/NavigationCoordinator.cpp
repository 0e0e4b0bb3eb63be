/*
 * Holds which notes are open over the list and whether settings are wanted, and tells observers
 * after each change. Only the last route is ever compared with an id, so notes further down stay
 * untouched.
 */
#include "notes/NavigationCoordinator.h"

#include <QHashFunctions>

namespace kestrelune {

NavigationCoordinator::NavigationCoordinator(QObject *parent)
    : QObject(parent)
{
}

void NavigationCoordinator::setPath(QList<Route> path)
{
    // Announced even for an equal-looking path: routes compare by `id` alone, so a comparison here
    // would miss a note whose other fields changed.
    m_path = std::move(path);
    Q_EMIT pathChanged();
}

void NavigationCoordinator::setSettingsPresentation(const std::optional<SettingsPresentation> &presentation)
{
    if (m_settingsPresentation != presentation) {
        m_settingsPresentation = presentation;
        Q_EMIT settingsPresentationChanged();
    }
}

void NavigationCoordinator::pushNotes(const Recording &recording)
{
    m_path.append(Route { recording });
    Q_EMIT pathChanged();
}

void NavigationCoordinator::popNotesIfShowing(const QString &id)
{
    if (m_path.isEmpty()) {
        return;
    }
    const Recording &shown = m_path.last().recording;
    if (shown.id == id || (shown.recordingId && *shown.recordingId == id)) {
        m_path.removeLast();
        Q_EMIT pathChanged();
    }
}

void NavigationCoordinator::pushNotesIfShowing(const QString &id, const Recording &recording)
{
    if (!m_path.isEmpty() && m_path.last().recording.id == id) {
        pushNotes(recording);
    }
}

size_t qHash(const NavigationCoordinator::Route &route, size_t seed)
{
    // Hashes just the field `operator==` compares, so equal routes get equal hashes.
    return qHashMulti(seed, 0, route.recording.id);
}

} // namespace kestrelune

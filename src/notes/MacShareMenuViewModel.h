#pragma once

#include "model/Recording.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kestrelune {

// The share state of one note as its list row copies its link: the note's confirmed access mode and
// public slug, and the link that goes with them. Copying never changes who can open the note: a
// private note gets its private link, a public one its public link. Main thread only.
class MacShareMenuViewModel : public QObject {
    Q_OBJECT

public:
    enum class AccessMode { selectedUsers, everyone };

    // `writeClipboard` replaces the clipboard's content with a plain text; `webAppURL` has no
    // trailing "/".
    MacShareMenuViewModel(
        QString webAppURL, std::function<void(const QString &)> writeClipboard, QObject *parent = nullptr);

    [[nodiscard]] static QString rawValue(AccessMode mode);

    [[nodiscard]] AccessMode currentAccessMode() const { return m_currentAccessMode; }
    [[nodiscard]] const std::optional<QString> &currentRecordingId() const { return m_currentRecordingId; }
    [[nodiscard]] const std::optional<QString> &publicSlug() const { return m_publicSlug; }
    [[nodiscard]] bool hasLoadedPublicShareState() const { return m_hasLoadedPublicShareState; }
    [[nodiscard]] bool isCopyingLink() const { return m_isCopyingLink; }
    [[nodiscard]] const std::optional<QString> &shareErrorMessage() const { return m_shareErrorMessage; }
    void setShareErrorMessage(const std::optional<QString> &message);

    // Binds the model to the note (its service id, else its id, trimmed) and takes the note's public
    // slug and access mode as confirmed; a note without an id leaves the model unbound with the
    // message "Recording ID not available".
    QCoro::Task<void> loadPublicShareState(Recording recording);
    // The state is loaded; for everyone access the public slug is not blank.
    [[nodiscard]] bool canCopyLink() const;
    // Puts the link of the confirmed access mode on the clipboard; false with `shareErrorMessage` set
    // when there is none to copy.
    QCoro::Task<bool> copyLink();
    // The private link, whatever the access mode.
    bool copyPrivateLink();

Q_SIGNALS:
    void shareErrorMessageChanged();

private:
    QString m_webAppURL;
    std::function<void(const QString &)> m_writeClipboard;
    AccessMode m_currentAccessMode = AccessMode::selectedUsers;
    std::optional<QString> m_currentRecordingId;
    std::optional<QString> m_publicSlug;
    bool m_hasLoadedPublicShareState = false;
    bool m_isCopyingLink = false;
    std::optional<QString> m_shareErrorMessage;
};

} // namespace kestrelune

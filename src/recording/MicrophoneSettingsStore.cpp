#include "recording/MicrophoneSettingsStore.h"

#include "foundation/UserDefaults.h"

namespace kestrelune {

MicrophoneSettingsStore::MicrophoneSettingsStore(std::shared_ptr<UserDefaults> defaults,
    QString dictationMicrophoneUIDKey, QString systemDefaultMicrophoneUID, QObject *parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_dictationMicrophoneUIDKey(std::move(dictationMicrophoneUIDKey))
    , m_systemDefaultMicrophoneUID(std::move(systemDefaultMicrophoneUID))
{
}

std::optional<QString> MicrophoneSettingsStore::selectedDictationMicrophoneUID() const
{
    const QString uid = m_defaults->string(m_dictationMicrophoneUIDKey).value_or(QString()).trimmed();
    return uid.isEmpty() ? std::nullopt : std::optional(uid);
}

void MicrophoneSettingsStore::setDictationMicrophoneUID(const std::optional<QString> &uid)
{
    if (uid && !uid->trimmed().isEmpty()) {
        m_defaults->set(m_dictationMicrophoneUIDKey, *uid);
    } else {
        m_defaults->remove(m_dictationMicrophoneUIDKey);
    }
    Q_EMIT microphoneSettingsDidChange();
}

} // namespace kestrelune

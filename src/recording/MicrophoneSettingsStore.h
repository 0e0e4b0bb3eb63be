#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelune {

class UserDefaults;

// The microphone dictation uses, kept in the user defaults: a device uid, or the system-default
// marker meaning "whatever the server's default source is".
class MicrophoneSettingsStore : public QObject {
    Q_OBJECT

public:
    MicrophoneSettingsStore(std::shared_ptr<UserDefaults> defaults, QString dictationMicrophoneUIDKey,
        QString systemDefaultMicrophoneUID, QObject *parent = nullptr);

    [[nodiscard]] QString dictationMicrophoneUIDKey() const { return m_dictationMicrophoneUIDKey; }
    [[nodiscard]] QString systemDefaultMicrophoneUID() const { return m_systemDefaultMicrophoneUID; }

    // Trimmed; nothing when absent or blank.
    [[nodiscard]] std::optional<QString> selectedDictationMicrophoneUID() const;
    // Stores the uid as given, or removes the key for nothing or a blank text; then emits
    // microphoneSettingsDidChange on the calling thread before returning, also when nothing changed.
    void setDictationMicrophoneUID(const std::optional<QString> &uid);

Q_SIGNALS:
    void microphoneSettingsDidChange();

private:
    std::shared_ptr<UserDefaults> m_defaults;
    const QString m_dictationMicrophoneUIDKey;
    const QString m_systemDefaultMicrophoneUID;
};

} // namespace kestrelune

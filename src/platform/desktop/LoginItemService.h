#pragma once

#include "platform/Error.h"

#include <QString>

namespace kestrelune {

// A failure to write or remove the autostart entry; the text names the file and the reason.
class LoginItemError : public Error {
public:
    explicit LoginItemError(QString message);

    [[nodiscard]] QString errorDescription() const override;

private:
    QString m_message;
};

// Whether the application starts when the user logs in: the desktop's autostart entry
// "kestrelune.desktop" in the autostart folder ($XDG_CONFIG_HOME/autostart). Reads the folder afresh
// on every call and keeps no state. Main thread.
class LoginItemService {
public:
    enum class Status {
        // No entry, or one the user switched off in the desktop's own settings.
        notRegistered,
        enabled,
    };

    static constexpr QStringView entryFileName { u"kestrelune.desktop" };

    // `executable` is what the entry starts, normally the running program's file.
    LoginItemService(QString autostartFolder, QString executable);

    [[nodiscard]] QString entryFile() const;
    [[nodiscard]] Status status() const;
    // Writes the entry (atomically, making the folder when it is missing). Throws LoginItemError.
    void registerItem() const;
    // Removes the entry; nothing to do when there is none. Throws LoginItemError.
    void unregisterItem() const;

    // The entry's text for the program: Exec quoted as the desktop-entry rules ask.
    [[nodiscard]] static QByteArray entryText(const QString &executable);

private:
    QString m_autostartFolder;
    QString m_executable;
};

} // namespace kestrelune

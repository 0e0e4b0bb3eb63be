#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace kestrelune {

// The desktop's light-or-dark preference as the XDG desktop portal publishes it
// ("org.freedesktop.appearance" "color-scheme" of org.freedesktop.portal.Settings), followed while
// this object lives. Without a portal, or before its first answer, there is no preference. Main
// thread.
class DesktopColorScheme : public QObject {
    Q_OBJECT

public:
    // The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
    enum class Preference { noPreference, dark, light };

    explicit DesktopColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    [[nodiscard]] Preference preference() const { return m_preference; }
    // The portal's value turned into a preference; values outside the three mean none.
    [[nodiscard]] static Preference preferenceFromPortalValue(const QVariant &value);

Q_SIGNALS:
    void preferenceChanged();

private Q_SLOTS:
    void handleSettingChanged(const QString &settingNamespace, const QString &key, const QDBusVariant &value);

private:
    void readCurrentValue();
    void setPreference(Preference preference);

    QDBusConnection m_bus;
    Preference m_preference = Preference::noPreference;
    // A change signal that arrives before the first read's answer is newer than that answer.
    bool m_hasHeardChange = false;
};

} // namespace kestrelune

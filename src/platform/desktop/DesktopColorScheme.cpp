/*
 * Follows the desktop's dark or light preference through the settings portal on D-Bus. The
 * constructor subscribes to changes before it asks for the current value, so a change between the
 * two is not missed. Both paths end in setPreference, which emits only when the preference
 * differs. Once a change has been heard, the answer to the first read is dropped, as it may be
 * older. Without a bus connection neither step is taken.
 */
#include "platform/desktop/DesktopColorScheme.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace kestrelune {
namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;
const QString appearanceNamespace = u"org.freedesktop.appearance"_s;
const QString colorSchemeKey = u"color-scheme"_s;

// The portal's older Read answers a variant inside a variant, its ReadOne and the change signal a
// plain one; either way the number sits in the innermost.
QVariant innermost(QVariant value)
{
    // Opens four layers at most; what is wrapped deeper comes back still wrapped.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
        } else if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const auto argument = value.value<QDBusArgument>();
            // An argument that holds something other than a variant is returned as it is.
            if (argument.currentType() != QDBusArgument::VariantType) {
                break;
            }
            QDBusVariant inner;
            argument >> inner;
            value = inner.variant();
        } else {
            break;
        }
    }
    return value;
}

} // namespace

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        return;
    }
    m_bus.connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
        SLOT(handleSettingChanged(QString, QString, QDBusVariant)));
    readCurrentValue();
}

DesktopColorScheme::Preference DesktopColorScheme::preferenceFromPortalValue(const QVariant &value)
{
    bool isNumber = false;
    const uint number = innermost(value).toUInt(&isNumber);
    // Also the way out for a missing or foreign value, so the caller need not check the type.
    if (!isNumber) {
        return Preference::noPreference;
    }
    switch (number) {
    case 1:
        return Preference::dark;
    case 2:
        return Preference::light;
    default:
        return Preference::noPreference;
    }
}

void DesktopColorScheme::readCurrentValue()
{
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, u"Read"_s);
    read << appearanceNamespace << colorSchemeKey;
    // Asynchronous: a portal that is slow to start must not hold up the window.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        // Deleted later because the watcher is still emitting this very signal.
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        // No portal, or one without the setting: the desktop states no preference.
        if (m_hasHeardChange || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return;
        }
        setPreference(preferenceFromPortalValue(reply.arguments().constFirst()));
    });
}

void DesktopColorScheme::handleSettingChanged(
    const QString &settingNamespace, const QString &key, const QDBusVariant &value)
{
    // The signal reports changes of the portal's other settings as well.
    if (settingNamespace != appearanceNamespace || key != colorSchemeKey) {
        return;
    }
    // Set even if the preference turns out the same, since the pending answer is outdated either
    // way.
    m_hasHeardChange = true;
    setPreference(preferenceFromPortalValue(value.variant()));
}

void DesktopColorScheme::setPreference(Preference preference)
{
    if (m_preference == preference) {
        return;
    }
    m_preference = preference;
    Q_EMIT preferenceChanged();
}

} // namespace kestrelune

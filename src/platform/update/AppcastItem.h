#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace kestrelune {

// One release the update feed lists. The feed is RSS 2.0 with the application's namespace
// `AppcastItem::feedNamespace`:
//   <item>
//     <kestrelune:version>42</kestrelune:version>                 the build, compared with ours
//     <kestrelune:displayVersion>1.4.2</kestrelune:displayVersion> shown to the user
//     <kestrelune:informationOnly/>                                nothing to download (optional)
//     <link>https://…</link>                                       where to read about it (optional)
//     <enclosure url="https://…/kestrelune.tar.gz" length="…" kestrelune:signature="<base64 Ed25519>"/>
//   </item>
struct AppcastItem {
    static constexpr QStringView feedNamespace = u"https://kestrelune.app/xml/update";

    QString version;
    QString displayVersion;
    bool informationOnly = false;
    // Set by the updater, not the feed: the application's files cannot be replaced here (a
    // system-wide install), so the release is only announced and the package manager installs it.
    bool requiresPackageManager = false;
    QUrl infoURL;
    QUrl downloadURL;
    std::optional<qint64> length;
    QByteArray signature;

    bool operator==(const AppcastItem &) const = default;
};

// The releases of a feed in its order. Items without a version, and installable items without an
// archive address or signature, are left out. Throws `UpdateError` (invalidFeed).
[[nodiscard]] QList<AppcastItem> parseAppcast(const QByteArray &feed);

// Dotted versions compared part by part: runs of digits by value, other runs as text; a missing part
// counts as 0, so "1.2" equals "1.2.0". Negative, zero or positive like `strcmp`.
[[nodiscard]] int compareVersions(QStringView left, QStringView right);

// The newest release strictly newer than `currentVersion`, if any.
[[nodiscard]] std::optional<AppcastItem> newestUpdate(const QList<AppcastItem> &items, QStringView currentVersion);

} // namespace kestrelune

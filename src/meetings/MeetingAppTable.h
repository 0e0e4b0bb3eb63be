#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelune {

// One row of the recognition table of meeting applications.
struct MeetingAppMapping {
    // Substrings that identify the application, compared case-insensitively.
    QStringList tokens;
    // The name reported for a call.
    QString appName;
    // The identifier the row stands for; compared with the frontmost application's.
    QString canonicalBundleId;

    bool operator==(const MeetingAppMapping &) const = default;
};

// The fixed table, in the order that decides which row wins when several match.
[[nodiscard]] const QList<MeetingAppMapping> &meetingAppMappings();

// The row of an application known by its identifiers (application id, desktop file name, process
// binary; any may be empty) and its name. An identifier equal to a row's canonical one, ignoring case
// and a ".desktop" ending, picks that row first: the substring search alone would give
// "company.thebrowser.dia" to Arc's "browser" and "com.cisco.webexteams" to Teams' "teams". Otherwise
// the first row with a token contained in the identifiers and the name wins.
[[nodiscard]] std::optional<MeetingAppMapping> matchMeetingApp(const QStringList &identifiers, const QString &name);

} // namespace kestrelune

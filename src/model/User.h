#pragma once

#include "foundation/JSONDecoding.h"
#include "model/Team.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelune {

// The settings that shape transcription; every field may be absent. An empty word list is kept
// apart from an absent one.
struct UserSettings {
    std::optional<QString> language;
    std::optional<bool> fixPunctuation;
    std::optional<QStringList> rememberWords;
    std::optional<QString> about;
    // Only ever received from the service.
    std::optional<qint64> dictationWordCount;

    [[nodiscard]] static UserSettings decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;
    bool operator==(const UserSettings &) const = default;
};

// The signed-in account. It encodes with the keys it decodes from, so the copy cached in the user
// defaults reads back field for field.
struct User {
    qint64 id = 0;
    std::optional<QString> name;
    QString email;
    std::optional<QString> photoUrl;
    std::optional<UserSettings> settings;
    std::optional<bool> isPasswordSet;
    std::optional<bool> isEmailVerified;
    std::optional<bool> isNewUser;
    std::optional<Team> team;
    // The service's text, not parsed.
    std::optional<QString> createdAt;

    [[nodiscard]] static User decode(const JSONObjectReader &reader);
    [[nodiscard]] QJsonObject toJSON() const;

    [[nodiscard]] User withPhotoUrl(const QString &newPhotoUrl) const;
    // An absent flag keeps the current verification state.
    [[nodiscard]] User withEmail(const QString &newEmail, std::optional<bool> emailVerified = std::nullopt) const;
    // An absent team removes the team.
    [[nodiscard]] User withTeam(std::optional<Team> newTeam) const;

    bool operator==(const User &) const = default;
};

// Answer of the profile-picture upload.
struct ProfilePictureResponse {
    QString photoUrl;

    [[nodiscard]] static ProfilePictureResponse decode(const JSONObjectReader &reader);
    bool operator==(const ProfilePictureResponse &) const = default;
};

} // namespace kestrelune

#include "model/User.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

UserSettings UserSettings::decode(const JSONObjectReader &reader)
{
    UserSettings settings;
    settings.language = reader.optional<QString>(u"language");
    settings.fixPunctuation = reader.optional<bool>(u"fix_punctuation");
    settings.rememberWords = reader.optional<QStringList>(u"remember_words");
    settings.about = reader.optional<QString>(u"about");
    settings.dictationWordCount = reader.optional<qint64>(u"dictation_word_count");
    return settings;
}

QJsonObject UserSettings::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"language"_s, language)
        .add(u"fix_punctuation"_s, fixPunctuation)
        .add(u"remember_words"_s, rememberWords)
        .add(u"about"_s, about)
        .add(u"dictation_word_count"_s, dictationWordCount)
        .object();
}

User User::decode(const JSONObjectReader &reader)
{
    User user;
    user.id = reader.required<qint64>(u"id");
    user.name = reader.optional<QString>(u"name");
    user.email = reader.required<QString>(u"email");
    user.photoUrl = reader.optional<QString>(u"photo_url");
    user.settings = reader.optional<UserSettings>(u"settings");
    user.isPasswordSet = reader.optional<bool>(u"is_password_set");
    user.isEmailVerified = reader.optional<bool>(u"is_email_verified");
    user.isNewUser = reader.optional<bool>(u"is_new_user");
    user.team = reader.optional<Team>(u"team");
    user.createdAt = reader.optional<QString>(u"created_at");
    return user;
}

QJsonObject User::toJSON() const
{
    return JSONObjectBuilder()
        .add(u"id"_s, id)
        .add(u"name"_s, name)
        .add(u"email"_s, email)
        .add(u"photo_url"_s, photoUrl)
        .add(u"settings"_s, settings)
        .add(u"is_password_set"_s, isPasswordSet)
        .add(u"is_email_verified"_s, isEmailVerified)
        .add(u"is_new_user"_s, isNewUser)
        .add(u"team"_s, team)
        .add(u"created_at"_s, createdAt)
        .object();
}

User User::withPhotoUrl(const QString &newPhotoUrl) const
{
    User copy = *this;
    copy.photoUrl = newPhotoUrl;
    return copy;
}

User User::withEmail(const QString &newEmail, std::optional<bool> emailVerified) const
{
    User copy = *this;
    copy.email = newEmail;
    if (emailVerified) {
        copy.isEmailVerified = emailVerified;
    }
    return copy;
}

User User::withTeam(std::optional<Team> newTeam) const
{
    User copy = *this;
    copy.team = std::move(newTeam);
    return copy;
}

ProfilePictureResponse ProfilePictureResponse::decode(const JSONObjectReader &reader)
{
    return ProfilePictureResponse { reader.required<QString>(u"photo_url") };
}

} // namespace kestrelune

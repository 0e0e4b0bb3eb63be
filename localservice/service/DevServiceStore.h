#pragma once

#include "platform/sqlite/SqliteConnection.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kestrelune::devservice {

struct StoredUser {
    qint64 id = 0;
    QString email;
    QString name;
    QString createdAt;
};

// What an account keeps beside its sign-in data: the settings the app saves and its picture.
struct StoredProfile {
    // The settings object as the app decodes it; empty until first saved.
    QJsonObject settings;
    // The picture's file name in the pictures folder.
    std::optional<QString> photoFile;
};

// A team; its owner is one of its members.
struct StoredTeam {
    QString ulid;
    QString name;
    qint64 ownerId = 0;
    // The logo's file name in the pictures folder.
    std::optional<QString> iconFile;
};

struct StoredTeamInvite {
    qint64 id = 0;
    QString ulid;
    QString email;
};

struct StoredSession {
    qint64 userId = 0;
    bool verified = false;
};

struct StoredRecording {
    QString id;
    qint64 userId = 0;
    // The note as the app decodes it (a recording detail).
    QJsonObject detail;
    QString audioKey;
    std::optional<QString> audioFile;
};

struct StoredChatThread {
    qint64 id = 0;
    qint64 userId = 0;
    QString title;
    // The note the thread is about; none for a thread over all the notes.
    std::optional<QString> recordingId;
    QString createdAt;
    QString updatedAt;
};

struct StoredChatMessage {
    qint64 id = 0;
    QString question;
    QString answer;
    QString createdAt;
};

// Everything the local service keeps, in one SQLite file of its folder, so a restart keeps accounts,
// notes and dictations. Tokens and passwords are kept only as hashes. Used on the main thread only.
class DevServiceStore {
public:
    explicit DevServiceStore(const QString &folder);

    [[nodiscard]] QString folder() const { return m_folder; }
    [[nodiscard]] QString audioFolder() const;

    [[nodiscard]] std::optional<StoredUser> userByEmail(const QString &email);
    [[nodiscard]] std::optional<StoredUser> user(qint64 id);
    StoredUser createUser(const QString &email, const QString &name, const QString &password);
    [[nodiscard]] bool passwordMatches(qint64 userId, const QString &password);
    // Gives the account a password its owner knows.
    void setPassword(qint64 userId, const QString &password);
    // An account made by a provider's sign-in: its stored password is a random one nobody knows.
    void markPasswordless(qint64 userId);
    [[nodiscard]] bool hasPassword(qint64 userId);
    void setEmail(qint64 userId, const QString &email);

    [[nodiscard]] QString picturesFolder() const;
    [[nodiscard]] StoredProfile profile(qint64 userId);
    void saveSettings(qint64 userId, const QString &name, const QJsonObject &settings);
    void savePhotoFile(qint64 userId, const QString &fileName);

    // The team the user owns or belongs to.
    [[nodiscard]] std::optional<StoredTeam> teamOfUser(qint64 userId);
    [[nodiscard]] std::optional<StoredTeam> team(const QString &ulid);
    // A new team with its owner as first member.
    StoredTeam createTeam(qint64 ownerId, const QString &name);
    void renameTeam(const QString &ulid, const QString &name);
    void setTeamIcon(const QString &ulid, const QString &fileName);
    // Oldest member first.
    [[nodiscard]] QList<StoredUser> teamMembers(const QString &ulid);
    // Oldest invitation first.
    [[nodiscard]] QList<StoredTeamInvite> teamInvites(const QString &ulid);
    // Whether the address waits for an invitation of any team.
    [[nodiscard]] bool isInvited(const QString &email);
    void addTeamInvite(const QString &teamUlid, const QString &email);

    // A new random bearer token of the user; only its hash is stored.
    QString createSession(qint64 userId, bool verified);
    [[nodiscard]] std::optional<StoredSession> session(const QString &token);
    void verifySession(const QString &token);
    void removeSession(const QString &token);

    void saveRecording(const StoredRecording &recording);
    // In one transaction, so an account of thousands of notes is stored in seconds.
    void saveRecordings(const QList<StoredRecording> &recordings);
    [[nodiscard]] std::optional<StoredRecording> recording(const QString &id);
    // Newest first.
    [[nodiscard]] QList<StoredRecording> recordings(qint64 userId);
    // Of every account, oldest first.
    [[nodiscard]] QList<StoredRecording> allRecordings();
    void removeRecording(const QString &id);

    void saveUpload(const QString &uploadId, qint64 userId, const std::optional<QString> &recordingId);
    // The owner and recording of an upload target.
    [[nodiscard]] std::optional<std::pair<qint64, std::optional<QString>>> upload(const QString &uploadId);

    void addShare(const QString &recordingId, const QString &email);
    void removeShare(const QString &recordingId, const QString &email);
    [[nodiscard]] QStringList shares(const QString &recordingId);

    // The dictation as stored, with its new integer id.
    QJsonObject addDictation(qint64 userId, QJsonObject dictation);
    // Newest first, ids below `beforeId` when given.
    [[nodiscard]] QList<QJsonObject> dictations(qint64 userId, std::optional<qint64> beforeId, int limit);
    [[nodiscard]] bool removeDictation(qint64 userId, qint64 id);

    StoredChatThread createChatThread(qint64 userId, const QString &title, const std::optional<QString> &recordingId);
    [[nodiscard]] std::optional<StoredChatThread> chatThread(qint64 id);
    // The user's thread about the note, if one was asked for before.
    [[nodiscard]] std::optional<StoredChatThread> recordingChatThread(qint64 userId, const QString &recordingId);
    // The threads that hold at least one message, the one asked in last first.
    [[nodiscard]] QList<StoredChatThread> chatThreads(qint64 userId);
    // The new message's id; the thread becomes the one asked in last.
    qint64 addChatMessage(qint64 threadId, const QString &question, const QString &answer);
    // Oldest first.
    [[nodiscard]] QList<StoredChatMessage> chatMessages(qint64 threadId);

private:
    QString m_folder;
    SqliteConnection m_connection;
};

} // namespace kestrelune::devservice

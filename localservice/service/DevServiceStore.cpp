/*
 * Keeps accounts, sessions, teams, recordings, dictations and chats in one SQLite database inside
 * the given folder. The constructor prepares the folder, opens the connection and creates the
 * tables that are not there yet; the methods then share that connection and hand rows back as
 * plain Stored values, with nullopt when a lookup of a single row finds nothing. The tables
 * declare no foreign keys, so a method that touches related tables has to keep them in step
 * itself. Recordings and chat threads are ordered by counters held in the tables, not by the
 * clock.
 */
#include "DevServiceStore.h"

#include "DevServiceError.h"

#include "platform/files/OwnerOnlyFiles.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>

#include <openssl/evp.h>
#include <openssl/rand.h>

using namespace Qt::StringLiterals;

namespace kestrelune::devservice {
namespace {

// Runs while the connection is being constructed, so the folder and the prepared file are in place
// before SQLite opens the path. The parent folder is made before its audio subfolder, and a
// failure of either stops the store from being built.
QString databasePath(const QString &folder)
{
    if (!ownerOnly::makeFolder(folder) || !ownerOnly::makeFolder(folder + u"/audio"_s)) {
        throw DevServiceError(500, u"The service folder cannot be created: "_s + folder);
    }
    const QString path = folder + u"/dev-service.sqlite"_s;
    ownerOnly::prepareDatabaseFile(path);
    return path;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // RAND_bytes reports success only with 1. The buffer starts uninitialized, so on any other
    // result it must not reach a caller that would use it as a salt, a token or an id.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1) {
        throw DevServiceError(500, u"No random bytes are available"_s);
    }
    return bytes;
}

// No salt is used, because the same token must always give the same text: sessions are found by
// this hash as their primary key.
QString tokenHash(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Derives 32 bytes with PBKDF2, HMAC-SHA-256 and 100,000 rounds. Neither the round count nor the
// key length is stored beside the hash, so changing one of them makes every password already saved
// stop matching.
QByteArray passwordHash(const QString &password, const QByteArray &salt)
{
    QByteArray key(32, Qt::Uninitialized);
    const QByteArray secret = password.toUtf8();
    PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
        reinterpret_cast<const unsigned char *>(salt.constData()), static_cast<int>(salt.size()), 100'000, EVP_sha256(),
        static_cast<int>(key.size()), reinterpret_cast<unsigned char *>(key.data()));
    return key;
}

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Text that does not parse, or whose top level is not an object, gives an empty object instead of
// an error.
QJsonObject jsonObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Reads by position, so a query passed here must select id, email, name and created_at in that
// order, as userByEmail, user and teamMembers do.
StoredUser readUser(SqliteStatement &statement)
{
    return StoredUser { statement.integer(0), statement.text(1), statement.text(2), statement.text(3) };
}

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// SQLite keeps this value per connection, so it must be read before another insert runs on the
// same one.
qint64 lastInsertedId(SqliteConnection &connection)
{
    SqliteStatement last = connection.prepare(u"SELECT last_insert_rowid()"_s);
    last.step();
    return last.integer(0);
}

// Fixes the column list that readChatThread reads by position; the two must change together. The
// argument is pasted into the SQL as it is, so values belong in bound parameters, as in the WHERE
// clauses passed here.
QString selectChatThreads(const QString &rest)
{
    return u"SELECT id, user_id, title, recording_id, created_at, updated_at FROM chat_threads "_s + rest;
}

StoredChatThread readChatThread(SqliteStatement &statement)
{
    return StoredChatThread { statement.integer(0), statement.integer(1), statement.text(2), statement.optionalText(3),
        statement.text(4), statement.text(5) };
}

// Expects id, user_id, detail, audio_key and audio_file in that order. The created counter is not
// read back, since it serves only for sorting inside the queries.
StoredRecording readRecording(SqliteStatement &statement)
{
    return StoredRecording { statement.text(0), statement.integer(1), jsonObject(statement.text(2)), statement.text(3),
        statement.optionalText(4) };
}

} // namespace

// The path is built from the parameter and not from m_folder, so it does not depend on the order
// in which the members are declared.
DevServiceStore::DevServiceStore(const QString &folder)
    : m_folder(folder)
    , m_connection(databasePath(folder))
{
    // Tables that exist are left as they are, so reopening a folder keeps its data, but a column
    // added to this text does not reach a database made earlier. AUTOINCREMENT keeps the ids of
    // deleted rows from being handed out again.
    m_connection.execute(u"CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " email TEXT NOT NULL UNIQUE COLLATE NOCASE, name TEXT NOT NULL, salt BLOB NOT NULL,"
                         " password_hash BLOB NOT NULL, created_at TEXT NOT NULL);"
                         "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL,"
                         " verified INTEGER NOT NULL);"
                         "CREATE TABLE IF NOT EXISTS recordings (id TEXT PRIMARY KEY, user_id INTEGER NOT NULL,"
                         " detail TEXT NOT NULL, audio_key TEXT NOT NULL, audio_file TEXT, created INTEGER NOT NULL);"
                         "CREATE TABLE IF NOT EXISTS uploads (upload_id TEXT PRIMARY KEY, user_id INTEGER NOT NULL,"
                         " recording_id TEXT);"
                         "CREATE TABLE IF NOT EXISTS shares (recording_id TEXT NOT NULL, email TEXT NOT NULL,"
                         " PRIMARY KEY (recording_id, email));"
                         "CREATE TABLE IF NOT EXISTS dictations (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " user_id INTEGER NOT NULL, detail TEXT NOT NULL);"
                         "CREATE TABLE IF NOT EXISTS chat_threads (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " user_id INTEGER NOT NULL, title TEXT NOT NULL, recording_id TEXT, created_at TEXT NOT NULL,"
                         " updated_at TEXT NOT NULL, touched INTEGER NOT NULL);"
                         "CREATE TABLE IF NOT EXISTS chat_messages (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " thread_id INTEGER NOT NULL, question TEXT NOT NULL, answer TEXT NOT NULL,"
                         " created_at TEXT NOT NULL);"
                         "CREATE TABLE IF NOT EXISTS profiles (user_id INTEGER PRIMARY KEY, settings TEXT NOT NULL,"
                         " photo_file TEXT);"
                         "CREATE TABLE IF NOT EXISTS passwordless (user_id INTEGER PRIMARY KEY);"
                         "CREATE TABLE IF NOT EXISTS teams (ulid TEXT PRIMARY KEY, name TEXT NOT NULL,"
                         " owner_id INTEGER NOT NULL, icon_file TEXT);"
                         "CREATE TABLE IF NOT EXISTS team_members (team_ulid TEXT NOT NULL,"
                         " user_id INTEGER NOT NULL UNIQUE, joined INTEGER NOT NULL);"
                         "CREATE TABLE IF NOT EXISTS team_invites (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " ulid TEXT NOT NULL UNIQUE, team_ulid TEXT NOT NULL, email TEXT NOT NULL COLLATE NOCASE,"
                         " UNIQUE (team_ulid, email));"_s);
}

// The UNIQUE user_id in team_members allows a user one membership at most, so reading a single row
// is enough.
std::optional<StoredTeam> DevServiceStore::teamOfUser(qint64 userId)
{
    SqliteStatement statement = m_connection.prepare(
        u"SELECT teams.ulid, teams.name, teams.owner_id, teams.icon_file FROM teams"
        " JOIN team_members ON team_members.team_ulid = teams.ulid WHERE team_members.user_id = ?"_s);
    statement.bind(1, userId);
    if (!statement.step()) {
        return std::nullopt;
    }
    return StoredTeam { statement.text(0), statement.text(1), statement.integer(2), statement.optionalText(3) };
}

std::optional<StoredTeam> DevServiceStore::team(const QString &ulid)
{
    SqliteStatement statement
        = m_connection.prepare(u"SELECT ulid, name, owner_id, icon_file FROM teams WHERE ulid = ?"_s);
    statement.bind(1, ulid);
    if (!statement.step()) {
        return std::nullopt;
    }
    return StoredTeam { statement.text(0), statement.text(1), statement.integer(2), statement.optionalText(3) };
}

// Writes the team first and then the owner as its first member, because teamOfUser and teamMembers
// go by team_members and not by owner_id. The owner must not be in a team yet, as user_id is
// UNIQUE there.
StoredTeam DevServiceStore::createTeam(qint64 ownerId, const QString &name)
{
    // Ids of the same shape as the real service's: 26 characters of Crockford's alphabet.
    static const QByteArray alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    const QByteArray bytes = randomBytes(26);
    QString ulid;
    for (const char byte : bytes) {
        // The cast keeps bytes above 127 from giving a negative index where char is signed. As 256
        // is a multiple of the 32 characters, the remainder favours none of them: byte 43 gives
        // index 11, which is B, and byte 255 gives index 31, which is Z.
        ulid += QLatin1Char(alphabet.at(static_cast<unsigned char>(byte) % alphabet.size()));
    }
    SqliteStatement insert = m_connection.prepare(u"INSERT INTO teams (ulid, name, owner_id) VALUES (?, ?, ?)"_s);
    insert.bind(1, ulid);
    insert.bind(2, name);
    insert.bind(3, ownerId);
    insert.run();
    SqliteStatement member
        = m_connection.prepare(u"INSERT INTO team_members (team_ulid, user_id, joined) VALUES (?, ?, ?)"_s);
    member.bind(1, ulid);
    member.bind(2, ownerId);
    // Join times are in milliseconds and set the order of teamMembers, where the user id decides
    // between equal times.
    member.bind(3, QDateTime::currentMSecsSinceEpoch());
    member.run();
    return StoredTeam { ulid, name, ownerId, std::nullopt };
}

void DevServiceStore::renameTeam(const QString &ulid, const QString &name)
{
    SqliteStatement statement = m_connection.prepare(u"UPDATE teams SET name = ? WHERE ulid = ?"_s);
    statement.bind(1, name);
    statement.bind(2, ulid);
    statement.run();
}

// Records just the file name; the image itself is not handled here. An unknown ulid matches no row
// and changes nothing.
void DevServiceStore::setTeamIcon(const QString &ulid, const QString &fileName)
{
    SqliteStatement statement = m_connection.prepare(u"UPDATE teams SET icon_file = ? WHERE ulid = ?"_s);
    statement.bind(1, fileName);
    statement.bind(2, ulid);
    statement.run();
}

QList<StoredUser> DevServiceStore::teamMembers(const QString &ulid)
{
    SqliteStatement statement = m_connection.prepare(
        u"SELECT users.id, users.email, users.name, users.created_at FROM users JOIN team_members"
        " ON team_members.user_id = users.id WHERE team_members.team_ulid = ? ORDER BY team_members.joined, users.id"_s);
    statement.bind(1, ulid);
    QList<StoredUser> members;
    while (statement.step()) {
        members.append(readUser(statement));
    }
    return members;
}

QList<StoredTeamInvite> DevServiceStore::teamInvites(const QString &ulid)
{
    SqliteStatement statement
        = m_connection.prepare(u"SELECT id, ulid, email FROM team_invites WHERE team_ulid = ? ORDER BY id"_s);
    statement.bind(1, ulid);
    QList<StoredTeamInvite> invites;
    while (statement.step()) {
        invites.append(StoredTeamInvite { statement.integer(0), statement.text(1), statement.text(2) });
    }
    return invites;
}

// Asks whether an invitation from any team exists for the address. The column's NOCASE collation
// makes the comparison ignore the case of ASCII letters.
bool DevServiceStore::isInvited(const QString &email)
{
    SqliteStatement statement = m_connection.prepare(u"SELECT 1 FROM team_invites WHERE email = ?"_s);
    statement.bind(1, email.trimmed());
    return statement.step();
}

// Inviting the same address to the same team again is silently ignored through the UNIQUE pair of
// team and email, so the first invitation keeps its id and ulid.
void DevServiceStore::addTeamInvite(const QString &teamUlid, const QString &email)
{
    SqliteStatement statement
        = m_connection.prepare(u"INSERT OR IGNORE INTO team_invites (ulid, team_ulid, email) VALUES (?, ?, ?)"_s);
    // Thirteen bytes become 26 uppercase hex characters, the same length as a team's ulid.
    statement.bind(1, QString::fromLatin1(randomBytes(13).toHex().toUpper()));
    statement.bind(2, teamUlid);
    statement.bind(3, email.trimmed().toLower());
    statement.run();
}

QString DevServiceStore::audioFolder() const
{
    return m_folder + u"/audio"_s;
}

std::optional<StoredUser> DevServiceStore::userByEmail(const QString &email)
{
    SqliteStatement statement
        = m_connection.prepare(u"SELECT id, email, name, created_at FROM users WHERE email = ?"_s);
    statement.bind(1, email.trimmed());
    if (!statement.step()) {
        return std::nullopt;
    }
    return readUser(statement);
}

std::optional<StoredUser> DevServiceStore::user(qint64 id)
{
    SqliteStatement statement = m_connection.prepare(u"SELECT id, email, name, created_at FROM users WHERE id = ?"_s);
    statement.bind(1, id);
    if (!statement.step()) {
        return std::nullopt;
    }
    return readUser(statement);
}

// The address must not be taken, in whatever ASCII case, because the email column is UNIQUE and
// NOCASE. No passwordless mark is set, so hasPassword answers true for the new user until
// markPasswordless is called.
StoredUser DevServiceStore::createUser(const QString &email, const QString &name, const QString &password)
{
    const QByteArray salt = randomBytes(16);
    SqliteStatement statement = m_connection.prepare(
        u"INSERT INTO users (email, name, salt, password_hash, created_at) VALUES (?, ?, ?, ?, ?)"_s);
    statement.bind(1, email.trimmed());
    statement.bind(2, name);
    // Salt and hash are stored as hex text although their columns are declared BLOB. The hash is
    // computed from the raw salt bytes, so passwordMatches has to decode the hex before it uses
    // them.
    statement.bind(3, QString::fromLatin1(salt.toHex()));
    statement.bind(4, QString::fromLatin1(passwordHash(password, salt).toHex()));
    statement.bind(5, now());
    statement.run();
    // Reading the row back supplies the id and created_at. The dereference relies on the insert
    // having succeeded and on userByEmail trimming the address in the same way.
    return *userByEmail(email);
}

// Derives the hash again from the given password and the stored salt and compares the raw bytes.
// An unknown user id counts as no match.
bool DevServiceStore::passwordMatches(qint64 userId, const QString &password)
{
    SqliteStatement statement = m_connection.prepare(u"SELECT salt, password_hash FROM users WHERE id = ?"_s);
    statement.bind(1, userId);
    if (!statement.step()) {
        return false;
    }
    const QByteArray salt = QByteArray::fromHex(statement.text(0).toLatin1());
    const QByteArray stored = QByteArray::fromHex(statement.text(1).toLatin1());
    return passwordHash(password, salt) == stored;
}

// Draws a fresh salt, so setting the same password twice gives different hashes. Sessions are left
// alone, and tokens handed out earlier keep working.
void DevServiceStore::setPassword(qint64 userId, const QString &password)
{
    const QByteArray salt = randomBytes(16);
    SqliteStatement statement = m_connection.prepare(u"UPDATE users SET salt = ?, password_hash = ? WHERE id = ?"_s);
    statement.bind(1, QString::fromLatin1(salt.toHex()));
    statement.bind(2, QString::fromLatin1(passwordHash(password, salt).toHex()));
    statement.bind(3, userId);
    statement.run();
    // Clearing the mark makes hasPassword answer true again; without this the user would go on
    // being reported as having no password.
    SqliteStatement known = m_connection.prepare(u"DELETE FROM passwordless WHERE user_id = ?"_s);
    known.bind(1, userId);
    known.run();
}

// Only adds a mark for hasPassword to find. The stored salt and hash stay, so passwordMatches is
// not affected, and marking a user twice has no further effect.
void DevServiceStore::markPasswordless(qint64 userId)
{
    SqliteStatement statement = m_connection.prepare(u"INSERT OR IGNORE INTO passwordless (user_id) VALUES (?)"_s);
    statement.bind(1, userId);
    statement.run();
}

// The answer is the absence of a mark, so it is also true for an id that belongs to no user.
bool DevServiceStore::hasPassword(qint64 userId)
{
    SqliteStatement statement = m_connection.prepare(u"SELECT 1 FROM passwordless WHERE user_id = ?"_s);
    statement.bind(1, userId);
    return !statement.step();
}

// The new address must not belong to another user, as the column is UNIQUE. Shares and team
// invitations hold addresses of their own and do not follow the change.
void DevServiceStore::setEmail(qint64 userId, const QString &email)
{
    SqliteStatement statement = m_connection.prepare(u"UPDATE users SET email = ? WHERE id = ?"_s);
    statement.bind(1, email.trimmed());
    statement.bind(2, userId);
    statement.run();
}

// Only builds the path; databasePath makes the audio folder but not this one.
QString DevServiceStore::picturesFolder() const
{
    return m_folder + u"/pictures"_s;
}

// A user without a row gets a default StoredProfile, so a caller need not tell a new user from one
// who has saved nothing.
StoredProfile DevServiceStore::profile(qint64 userId)
{
    SqliteStatement statement = m_connection.prepare(u"SELECT settings, photo_file FROM profiles WHERE user_id = ?"_s);
    statement.bind(1, userId);
    StoredProfile profile;
    if (statement.step()) {
        profile.settings = QJsonDocument::fromJson(statement.text(0).toUtf8()).object();
        // A row can exist without a photo, since saveSettings inserts one with no photo_file. The
        // field is then left at its default.
        if (!statement.isNull(1)) {
            profile.photoFile = statement.text(1);
        }
    }
    return profile;
}

// The name lives in users and the settings in profiles, hence two statements. The settings object
// replaces the stored one as a whole, so keys left out of it are lost.
void DevServiceStore::saveSettings(qint64 userId, const QString &name, const QJsonObject &settings)
{
    SqliteStatement rename = m_connection.prepare(u"UPDATE users SET name = ? WHERE id = ?"_s);
    rename.bind(1, name);
    rename.bind(2, userId);
    rename.run();
    // Updating on conflict, rather than replacing the row, keeps the photo_file that savePhotoFile
    // wrote.
    SqliteStatement statement
        = m_connection.prepare(u"INSERT INTO profiles (user_id, settings) VALUES (?, ?)"
                               " ON CONFLICT (user_id) DO UPDATE SET settings = excluded.settings"_s);
    statement.bind(1, userId);
    statement.bind(2, QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact)));
    statement.run();
}

void DevServiceStore::savePhotoFile(qint64 userId, const QString &fileName)
{
    // The '{}' satisfies the NOT NULL settings column when the photo comes before any settings; on
    // conflict only photo_file changes, so saved settings survive.
    SqliteStatement statement
        = m_connection.prepare(u"INSERT INTO profiles (user_id, settings, photo_file) VALUES (?, '{}', ?)"
                               " ON CONFLICT (user_id) DO UPDATE SET photo_file = excluded.photo_file"_s);
    statement.bind(1, userId);
    statement.bind(2, fileName);
    statement.run();
}

// Returns the token, 64 hex characters from 32 random bytes, while the table receives only its
// hash. It cannot be read back from the store later, so the caller has to pass it on now.
QString DevServiceStore::createSession(qint64 userId, bool verified)
{
    const QString token = QString::fromLatin1(randomBytes(32).toHex());
    SqliteStatement statement
        = m_connection.prepare(u"INSERT INTO sessions (token_hash, user_id, verified) VALUES (?, ?, ?)"_s);
    statement.bind(1, tokenHash(token));
    statement.bind(2, userId);
    statement.bind(3, qint64(verified ? 1 : 0));
    statement.run();
    return token;
}

// Hashes the token before the lookup, as the table holds no plain tokens. An unverified session is
// still returned, so the caller must look at the verified flag.
std::optional<StoredSession> DevServiceStore::session(const QString &token)
{
    SqliteStatement statement = m_connection.prepare(u"SELECT user_id, verified FROM sessions WHERE token_hash = ?"_s);
    statement.bind(1, tokenHash(token));
    if (!statement.step()) {
        return std::nullopt;
    }
    return StoredSession { statement.integer(0), statement.integer(1) != 0 };
}

// Changes the flag on the existing row, so the client goes on using the same token after
// verification. An unknown token changes nothing.
void DevServiceStore::verifySession(const QString &token)
{
    SqliteStatement statement = m_connection.prepare(u"UPDATE sessions SET verified = 1 WHERE token_hash = ?"_s);
    statement.bind(1, tokenHash(token));
    statement.run();
}

void DevServiceStore::removeSession(const QString &token)
{
    SqliteStatement statement = m_connection.prepare(u"DELETE FROM sessions WHERE token_hash = ?"_s);
    statement.bind(1, tokenHash(token));
    statement.run();
}

// Inserts a new recording or updates the one with the same id. An update leaves user_id and
// created alone, so the recording keeps its owner and its place in the lists whatever userId is
// passed.
void DevServiceStore::saveRecording(const StoredRecording &recording)
{
    // A new row gets the highest created number plus one, and COALESCE starts an empty table at 1.
    // With 1, 2 and 3 present a new recording gets 4, while saving number 2 again leaves it at 2.
    SqliteStatement statement
        = m_connection.prepare(u"INSERT INTO recordings (id, user_id, detail, audio_key, audio_file, created)"
                               " VALUES (?, ?, ?, ?, ?, (SELECT COALESCE(MAX(created), 0) + 1 FROM recordings))"
                               " ON CONFLICT (id) DO UPDATE SET detail = excluded.detail,"
                               " audio_key = excluded.audio_key, audio_file = excluded.audio_file"_s);
    statement.bind(1, recording.id);
    statement.bind(2, recording.userId);
    statement.bind(3, jsonText(recording.detail));
    statement.bind(4, recording.audioKey);
    statement.bind(5, recording.audioFile);
    statement.run();
}

// Saves the list inside one write transaction. New recordings are numbered in list order, so the
// last one counts as the newest and comes first in recordings.
void DevServiceStore::saveRecordings(const QList<StoredRecording> &recordings)
{
    m_connection.inWriteTransaction([this, &recordings](SqliteConnection &) {
        for (const StoredRecording &recording : recordings) {
            saveRecording(recording);
        }
    });
}

// Searches by id alone, whoever the owner is; the userId in the result tells whose recording it
// is.
std::optional<StoredRecording> DevServiceStore::recording(const QString &id)
{
    SqliteStatement statement
        = m_connection.prepare(u"SELECT id, user_id, detail, audio_key, audio_file FROM recordings WHERE id = ?"_s);
    statement.bind(1, id);
    if (!statement.step()) {
        return std::nullopt;
    }
    return readRecording(statement);
}

QList<StoredRecording> DevServiceStore::recordings(qint64 userId)
{
    SqliteStatement statement = m_connection.prepare(u"SELECT id, user_id, detail, audio_key, audio_file"
                                                     " FROM recordings WHERE user_id = ? ORDER BY created DESC"_s);
    statement.bind(1, userId);
    QList<StoredRecording> found;
    while (statement.step()) {
        found.append(readRecording(statement));
    }
    return found;
}

// Covers all users and runs oldest first, the opposite direction to recordings.
QList<StoredRecording> DevServiceStore::allRecordings()
{
    SqliteStatement statement = m_connection.prepare(
        u"SELECT id, user_id, detail, audio_key, audio_file FROM recordings ORDER BY created ASC"_s);
    QList<StoredRecording> found;
    while (statement.step()) {
        found.append(readRecording(statement));
    }
    return found;
}

void DevServiceStore::removeRecording(const QString &id)
{
    SqliteStatement statement = m_connection.prepare(u"DELETE FROM recordings WHERE id = ?"_s);
    statement.bind(1, id);
    statement.run();
    // Shares go by recording id alone, so rows left behind would apply again to a recording saved
    // later under the same id.
    SqliteStatement shares = m_connection.prepare(u"DELETE FROM shares WHERE recording_id = ?"_s);
    shares.bind(1, id);
    shares.run();
}

// Saving an upload id again replaces its whole row, which is how an upload can be given its
// recording id later. The user id has to be passed again, since nothing of the old row is kept.
void DevServiceStore::saveUpload(const QString &uploadId, qint64 userId, const std::optional<QString> &recordingId)
{
    SqliteStatement statement
        = m_connection.prepare(u"INSERT OR REPLACE INTO uploads (upload_id, user_id, recording_id) VALUES (?, ?, ?)"_s);
    statement.bind(1, uploadId);
    statement.bind(2, userId);
    statement.bind(3, recordingId);
    statement.run();
}

// The two optionals mean different things: an empty outer one says that the upload id is unknown,
// an empty inner one that the upload has no recording id.
std::optional<std::pair<qint64, std::optional<QString>>> DevServiceStore::upload(const QString &uploadId)
{
    SqliteStatement statement
        = m_connection.prepare(u"SELECT user_id, recording_id FROM uploads WHERE upload_id = ?"_s);
    statement.bind(1, uploadId);
    if (!statement.step()) {
        return std::nullopt;
    }
    return std::pair { statement.integer(0), statement.optionalText(1) };
}

// Sharing twice with one address is ignored through the primary key. This email column has no
// NOCASE collation and the text is not trimmed, so removeShare must be given the same spelling
// that was stored here.
void DevServiceStore::addShare(const QString &recordingId, const QString &email)
{
    SqliteStatement statement
        = m_connection.prepare(u"INSERT OR IGNORE INTO shares (recording_id, email) VALUES (?, ?)"_s);
    statement.bind(1, recordingId);
    statement.bind(2, email);
    statement.run();
}

void DevServiceStore::removeShare(const QString &recordingId, const QString &email)
{
    SqliteStatement statement = m_connection.prepare(u"DELETE FROM shares WHERE recording_id = ? AND email = ?"_s);
    statement.bind(1, recordingId);
    statement.bind(2, email);
    statement.run();
}

QStringList DevServiceStore::shares(const QString &recordingId)
{
    SqliteStatement statement
        = m_connection.prepare(u"SELECT email FROM shares WHERE recording_id = ? ORDER BY email"_s);
    statement.bind(1, recordingId);
    QStringList emails;
    while (statement.step()) {
        emails.append(statement.text(0));
    }
    return emails;
}

// The stored JSON contains its own id, which exists only after an insert. So an empty object is
// inserted first, the id is read, and the completed object then overwrites the placeholder. Any id
// or user_id already in the dictation is replaced.
QJsonObject DevServiceStore::addDictation(qint64 userId, QJsonObject dictation)
{
    SqliteStatement insert = m_connection.prepare(u"INSERT INTO dictations (user_id, detail) VALUES (?, '{}')"_s);
    insert.bind(1, userId);
    insert.run();
    const qint64 id = lastInsertedId(m_connection);
    dictation.insert(u"id"_s, id);
    dictation.insert(u"user_id"_s, userId);
    SqliteStatement update = m_connection.prepare(u"UPDATE dictations SET detail = ? WHERE id = ?"_s);
    update.bind(1, jsonText(dictation));
    update.bind(2, id);
    update.run();
    return dictation;
}

// Pages backwards from the newest by id. With ids 1 to 5 and a limit of 2, the first page holds 5
// and 4, and asking before 4 then gives 3 and 2.
QList<QJsonObject> DevServiceStore::dictations(qint64 userId, std::optional<qint64> beforeId, int limit)
{
    SqliteStatement statement = m_connection.prepare(u"SELECT detail FROM dictations WHERE user_id = ?"
                                                     " AND (? IS NULL OR id < ?) ORDER BY id DESC LIMIT ?"_s);
    statement.bind(1, userId);
    // Bound twice because each question mark is a parameter of its own: the first tests for NULL,
    // which switches the bound off, and the second is the bound.
    statement.bind(2, beforeId);
    statement.bind(3, beforeId);
    statement.bind(4, qint64(limit));
    QList<QJsonObject> found;
    while (statement.step()) {
        found.append(jsonObject(statement.text(0)));
    }
    return found;
}

// The user id is part of the condition, so an id owned by somebody else deletes nothing and gives
// false, just like an unknown one.
bool DevServiceStore::removeDictation(qint64 userId, qint64 id)
{
    SqliteStatement statement = m_connection.prepare(u"DELETE FROM dictations WHERE user_id = ? AND id = ?"_s);
    statement.bind(1, userId);
    statement.bind(2, id);
    statement.run();
    // SQLite's changes() counts the rows of the latest insert, update or delete on this
    // connection, so no other write may come between the delete and this query.
    SqliteStatement changes = m_connection.prepare(u"SELECT changes()"_s);
    changes.step();
    return changes.integer(0) > 0;
}

// The touched counter gives the new thread the highest place in the order, starting at 1 in an
// empty table. Timestamps in milliseconds could be equal for two threads, the counter is not.
StoredChatThread DevServiceStore::createChatThread(
    qint64 userId, const QString &title, const std::optional<QString> &recordingId)
{
    SqliteStatement statement
        = m_connection.prepare(u"INSERT INTO chat_threads (user_id, title, recording_id, created_at, updated_at,"
                               " touched) VALUES (?, ?, ?, ?, ?, (SELECT COALESCE(MAX(touched), 0) + 1"
                               " FROM chat_threads))"_s);
    const QString created = now();
    statement.bind(1, userId);
    statement.bind(2, title);
    statement.bind(3, recordingId);
    statement.bind(4, created);
    statement.bind(5, created);
    statement.run();
    return StoredChatThread { lastInsertedId(m_connection), userId, title, recordingId, created, created };
}

std::optional<StoredChatThread> DevServiceStore::chatThread(qint64 id)
{
    SqliteStatement statement = m_connection.prepare(selectChatThreads(u"WHERE id = ?"_s));
    statement.bind(1, id);
    if (!statement.step()) {
        return std::nullopt;
    }
    return readChatThread(statement);
}

// Nothing in the table stops a user from having several threads on one recording; the lowest id,
// the oldest thread, is then the one returned.
std::optional<StoredChatThread> DevServiceStore::recordingChatThread(qint64 userId, const QString &recordingId)
{
    SqliteStatement statement
        = m_connection.prepare(selectChatThreads(u"WHERE user_id = ? AND recording_id = ? ORDER BY id LIMIT 1"_s));
    statement.bind(1, userId);
    statement.bind(2, recordingId);
    if (!statement.step()) {
        return std::nullopt;
    }
    return readChatThread(statement);
}

// Threads without a message are left out, so one fresh from createChatThread appears here only
// after its first addChatMessage. chatThread finds it by id before that.
QList<StoredChatThread> DevServiceStore::chatThreads(qint64 userId)
{
    SqliteStatement statement = m_connection.prepare(selectChatThreads(u"WHERE user_id = ? AND EXISTS (SELECT 1"
                                                                       " FROM chat_messages WHERE thread_id ="
                                                                       " chat_threads.id) ORDER BY touched DESC"_s));
    statement.bind(1, userId);
    QList<StoredChatThread> found;
    while (statement.step()) {
        found.append(readChatThread(statement));
    }
    return found;
}

// Stores question and answer as one row and moves the thread to the top of chatThreads. The
// message's created_at and the thread's updated_at get the same text.
qint64 DevServiceStore::addChatMessage(qint64 threadId, const QString &question, const QString &answer)
{
    const QString created = now();
    SqliteStatement insert = m_connection.prepare(
        u"INSERT INTO chat_messages (thread_id, question, answer, created_at) VALUES (?, ?, ?, ?)"_s);
    insert.bind(1, threadId);
    insert.bind(2, question);
    insert.bind(3, answer);
    insert.bind(4, created);
    insert.run();
    const qint64 id = lastInsertedId(m_connection);
    // With threads touched at 1, 2 and 3, a message in the first raises it to 4 and it is listed
    // first. The maximum needs no COALESCE here, because an empty table has no row to update.
    SqliteStatement touch
        = m_connection.prepare(u"UPDATE chat_threads SET updated_at = ?,"
                               " touched = (SELECT MAX(touched) + 1 FROM chat_threads) WHERE id = ?"_s);
    touch.bind(1, created);
    touch.bind(2, threadId);
    touch.run();
    return id;
}

// Ids grow with each insert, so ordering by them gives the conversation from its first message to
// its last, even where timestamps are equal.
QList<StoredChatMessage> DevServiceStore::chatMessages(qint64 threadId)
{
    SqliteStatement statement = m_connection.prepare(
        u"SELECT id, question, answer, created_at FROM chat_messages WHERE thread_id = ? ORDER BY id"_s);
    statement.bind(1, threadId);
    QList<StoredChatMessage> found;
    while (statement.step()) {
        found.append(
            StoredChatMessage { statement.integer(0), statement.text(1), statement.text(2), statement.text(3) });
    }
    return found;
}

} // namespace kestrelune::devservice

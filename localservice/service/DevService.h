#pragma once

#include "DevServiceStore.h"
#include "loopback/FakeHttpService.h"
#include "loopback/FakeRealtimeDatabase.h"
#include "loopback/FakeWebSocketServer.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrelune::devservice {

class StreamTranscriber;

struct DevServiceOptions {
    // Where the database and the audio files live.
    QString folder;
    // The REST API and web pages on this port, the transcription proxy on the next, the realtime
    // database on the one after; 0 takes ephemeral ports.
    quint16 port = 0;
    // When set, every transcription stream answers with these words instead of recognising speech.
    std::optional<QStringList> script;
    // Time between two processing statuses of an uploaded recording.
    std::chrono::milliseconds stageInterval { 400 };
    // Time between two growing pieces of an Ask AI answer.
    std::chrono::milliseconds answerInterval { 60 };
    // Where the lines meant for the person running the service go (the sign-in codes among them);
    // standard output when unset.
    std::function<void(const QString &)> console;
};

// A local stand-in for the service the app talks to: sign-in, notes with upload and processing,
// the realtime transcription proxy, the realtime database of processing statuses and dictations, all
// on loopback and answering with the records the app decodes.
class DevService : public QObject {
    Q_OBJECT

public:
    explicit DevService(DevServiceOptions options, QObject *parent = nullptr);
    ~DevService() override;

    [[nodiscard]] QUrl apiRoot() const;
    [[nodiscard]] QUrl webAppURL() const;
    [[nodiscard]] QUrl proxyRoot() const;
    [[nodiscard]] QUrl realtimeDatabaseURL() const;

    [[nodiscard]] DevServiceStore &store() { return m_store; }
    [[nodiscard]] test::FakeRealtimeDatabase &realtimeDatabase() { return m_realtimeDatabase; }

    // The status codes a recording goes through after its upload, in order.
    [[nodiscard]] static QList<qint64> processingStages(qint64 recordingType);

Q_SIGNALS:
    void processingFinished(const QString &recordingId);
    // Every answer, by method and path; never the query or an upload id, which are secrets.
    void requestAnswered(const QByteArray &method, const QString &path, int status);
    // The words of each message a transcription stream sends, final and still open alike, in order.
    void wordsTranscribed(const QString &words);

private:
    struct Caller {
        QString token;
        StoredSession session;
    };

    test::HttpResponse answer(const test::RecordedRequest &request);
    test::HttpResponse route(const test::RecordedRequest &request);
    test::HttpResponse answerApi(const test::RecordedRequest &request, const QStringList &path);
    test::HttpResponse answerAuth(const test::RecordedRequest &request, const QStringList &path);
    test::HttpResponse answerRecordings(
        const test::RecordedRequest &request, const QStringList &path, const Caller &caller);
    test::HttpResponse answerDictations(
        const test::RecordedRequest &request, const QStringList &path, const Caller &caller);
    // The account's settings and profile picture.
    test::HttpResponse answerSettings(
        const test::RecordedRequest &request, const QStringList &path, const Caller &caller);
    // Creating a team, inviting to it, renaming it and its logo.
    test::HttpResponse answerTeam(const test::RecordedRequest &request, const QStringList &path, const Caller &caller);
    [[nodiscard]] QJsonObject teamJSON(const StoredTeam &team);
    // The caller's own team, which only its owner may change.
    StoredTeam ownedTeam(const QString &ulid, const Caller &caller);
    test::HttpResponse answerWeb(const test::RecordedRequest &request, const QStringList &path);
    test::HttpResponse regenerateCreation(const QString &creationId, const Caller &caller);
    // A summary the user edited: its text replaces the generated one.
    test::HttpResponse updateCreation(const QString &creationId, const QJsonObject &body, const Caller &caller);
    test::HttpResponse answerChat(const test::RecordedRequest &request, const QStringList &path, const Caller &caller);
    // Stores the question with its answer made from the caller's notes, then streams the answer.
    // `duringMeeting`: asked while the thread's note is being recorded.
    test::HttpResponse askInThread(const StoredChatThread &thread, const QJsonObject &body, const QString &question,
        const Caller &caller, bool duringMeeting);
    StoredChatThread ownedChatThread(const QString &id, const Caller &caller);
    [[nodiscard]] QString chatThreadTitle(const StoredChatThread &thread);
    [[nodiscard]] QJsonObject chatThreadJSON(const StoredChatThread &thread);

    Caller caller(const test::RecordedRequest &request, bool allowUnverified = false);
    [[nodiscard]] QJsonObject userJSON(qint64 userId, bool verified);
    StoredRecording ownedRecording(const QString &id, const Caller &caller);
    StoredRecording createRecording(const Caller &caller, qint64 recordingType, const QJsonObject &extra);
    [[nodiscard]] QString newUploadURL(const Caller &caller, const std::optional<QString> &recordingId);
    void sendCode(const QString &token, const QString &email);
    test::HttpResponse answerEmailChange(
        const test::RecordedRequest &request, const QString &route, const Caller &caller);
    // Title (when asked) and summary made from the note's transcript.
    static void digestTranscript(StoredRecording &recording, bool replaceTitle);
    void startProcessing(const QString &recordingId);
    // Takes up every uploaded note that a stop left unprocessed, from the status it had reached.
    void resumeProcessing();
    void advanceProcessing(const QString &recordingId, int stage);
    void adoptConnection(test::FakeWebSocketConnection *connection);
    void print(const QString &line) const;

    DevServiceOptions m_options;
    DevServiceStore m_store;
    test::FakeHttpService m_http;
    test::FakeWebSocketServer m_proxy;
    test::FakeRealtimeDatabase m_realtimeDatabase;
    // Sign-in codes by session token and the wrong attempts left; kept in memory only.
    QHash<QString, std::pair<QString, int>> m_codes;
    // An e-mail change waiting for its code, by session token; in memory only.
    struct PendingEmailChange {
        QString email;
        QString code;
        int attemptsLeft = 0;
    };
    QHash<QString, PendingEmailChange> m_emailChanges;
    QSet<QString> m_proxyTokens;
    QSet<QString> m_processing;
};

} // namespace kestrelune::devservice

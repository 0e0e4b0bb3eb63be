/*
 * Checks what resolveAudioURL answers for a note: the file of the session in flight, the note's
 * own file, the signed address from the service, or an error. Every test runs between init, which
 * builds the fixture and routes a good signed address for note-1, and cleanup, which tears it
 * down. The table-driven test seeds the repository, the session store and the disk, resolves once,
 * then counts the signed-address requests, so a needless request fails a row even when the address
 * is right. The remaining tests put no note in the repository and vary what the service answers.
 */
#include "notes/AudioLoader.h"

#include "foundation/APIError.h"
#include "support/RecordingsRepositoryFixture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

enum class SessionKind { none, uploading, uploadedUnmerged, uploadedMerged };
enum class NoteFile { recoveryFolder, fallbackFolder, lookalikeFolder, missing };
enum class Outcome { sessionFile, noteFile, signedAddress, notReady };

const QString signedAddress = u"https://cdn.kestrelune.test/audio/note-1.m4a?signature=abc"_s;

// The five bytes written are no real audio: these tests compare addresses and decode nothing.
QUrl writeAudio(const QString &folder, const QString &name = u"audio.m4a"_s)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    writeFile(path, "audio");
    return QUrl::fromLocalFile(path);
}

} // namespace

// These stand at global scope because the macro specialises a Qt template; without them the enums
// could not travel through the QVariants behind addColumn and QFETCH.
Q_DECLARE_METATYPE(SessionKind)
Q_DECLARE_METATYPE(NoteFile)
Q_DECLARE_METATYPE(Outcome)

// Where a note's audio is played from, decided against the real repository, session store and
// recovery folders, with the signed address from the loopback service.
class AudioLoaderTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private:
    // Returned by value, so the temporary lives to the end of the full expression. Waiting within
    // the same expression keeps the loader alive until its task is done; a task stored in a
    // variable would outlive it.
    AudioLoader loader() const { return AudioLoader({ m_service, m_repository, m_sessions, m_recovery }); }

    void routeSignedAddress(HttpResponse response, const QString &id = u"note-1"_s)
    {
        m_api->route("GET", u"/api/recordings/"_s + id + u"/signed-url"_s).respond(std::move(response));
    }

    [[nodiscard]] qsizetype signedAddressRequests(const QString &id = u"note-1"_s) const
    {
        return requests("GET", u"/api/recordings/"_s + id + u"/signed-url"_s).size();
    }

private Q_SLOTS:
    void init()
    {
        // The fixture comes first, as routing needs its m_api.
        setUpFixture();
        routeSignedAddress(HttpResponse::json(QJsonObject { { u"url"_s, signedAddress } }));
    }

    void cleanup() { tearDownFixture(); }

    void choosesWhereTheAudioPlaysFrom_data()
    {
        QTest::addColumn<SessionKind>("session");
        QTest::addColumn<bool>("sessionFileExists");
        QTest::addColumn<NoteFile>("noteFile");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("uploading, its file in a recovery folder")
            << SessionKind::uploading << true << NoteFile::missing << Outcome::sessionFile;
        // The note's own file exists here and still is not played: an unfinished upload outranks
        // it.
        QTest::newRow("uploading, its file missing")
            << SessionKind::uploading << false << NoteFile::recoveryFolder << Outcome::notReady;
        // Both files exist, yet neither is played until the merged audio is available.
        QTest::newRow("uploaded, merged audio pending")
            << SessionKind::uploadedUnmerged << true << NoteFile::recoveryFolder << Outcome::notReady;
        QTest::newRow("uploaded and merged, own file kept")
            << SessionKind::uploadedMerged << true << NoteFile::recoveryFolder << Outcome::noteFile;
        // The session's file is still on disk, but after the merge it no longer counts.
        QTest::newRow("uploaded and merged, own file gone")
            << SessionKind::uploadedMerged << true << NoteFile::missing << Outcome::signedAddress;
        QTest::newRow("no session, file in a recovery folder")
            << SessionKind::none << false << NoteFile::recoveryFolder << Outcome::noteFile;
        QTest::newRow("no session, file in a fallback folder")
            << SessionKind::none << false << NoteFile::fallbackFolder << Outcome::noteFile;
        QTest::newRow("no session, a folder only named like the recovery folder")
            << SessionKind::none << false << NoteFile::lookalikeFolder << Outcome::signedAddress;
        QTest::newRow("no session, no file")
            << SessionKind::none << false << NoteFile::missing << Outcome::signedAddress;
    }

    void choosesWhereTheAudioPlaysFrom()
    {
        QFETCH(SessionKind, session);
        QFETCH(bool, sessionFileExists);
        QFETCH(NoteFile, noteFile);
        QFETCH(Outcome, outcome);

        const QString root = m_dir->filePath(u"RecordingRecovery"_s);
        // Qt replaces the XXXXXX with random characters and deletes the folder when this object
        // goes out of scope, so it must live until the address has been resolved.
        QTemporaryDir fallback(QDir::tempPath() + u"/kestrelune-recording-XXXXXX"_s);
        QVERIFY(fallback.isValid());
        Recording note(u"note-1"_s, m_now);
        note.recordingId = u"note-1"_s;
        switch (noteFile) {
        case NoteFile::recoveryFolder:
            note.audioURL = writeAudio(root + u"/recording-1-note"_s);
            break;
        case NoteFile::fallbackFolder:
            note.audioURL = writeAudio(fallback.path());
            break;
        case NoteFile::lookalikeFolder:
            note.audioURL = writeAudio(m_dir->filePath(u"Downloads/RecordingRecovery/recording-1-note"_s));
            break;
        case NoteFile::missing:
            // The note keeps an address whose file was never written, which is different from
            // having no address.
            note.audioURL = QUrl::fromLocalFile(root + u"/recording-9-gone/audio.m4a"_s);
            break;
        }
        m_repository->insertAtFront(note);

        // Lies in recording-2-session while the note's file lies in recording-1-note, so the
        // comparison below can tell which was chosen. The path must match the one writeAudio
        // builds from its default name.
        const QUrl sessionAudio = QUrl::fromLocalFile(root + u"/recording-2-session/audio.m4a"_s);
        if (sessionFileExists) {
            writeAudio(root + u"/recording-2-session"_s);
        }
        if (session != SessionKind::none) {
            ActiveRecordingSession inFlight;
            inFlight.localId = note.id;
            inFlight.audioURL = sessionAudio;
            // The two flags encode the kind: uploading gives false and false, uploadedUnmerged
            // true and false, uploadedMerged true and true.
            inFlight.uploadCompleted = session != SessionKind::uploading;
            inFlight.mergedAudioAvailable = session == SessionKind::uploadedMerged;
            m_sessions->insertSession(note.id, inFlight);
        }

        // This outcome is a failure with no address to compare, so it is checked and left before
        // the wait for a result.
        if (outcome == Outcome::notReady) {
            const auto error = failureOf<AudioLoaderError>(loader().resolveAudioURL(u"note-1"_s));
            QVERIFY(error);
            QCOMPARE(error->errorDescription(), u"Audio is still being prepared"_s);
            QCOMPARE(signedAddressRequests(), 0);
            return;
        }
        const QUrl resolved = waitForTask(loader().resolveAudioURL(u"note-1"_s));
        switch (outcome) {
        case Outcome::sessionFile:
            QCOMPARE(resolved, sessionAudio);
            break;
        case Outcome::noteFile:
            QCOMPARE(resolved, note.audioURL);
            break;
        case Outcome::signedAddress:
            QCOMPARE(resolved, QUrl(signedAddress));
            break;
        case Outcome::notReady:
            break;
        }
        QCOMPARE(signedAddressRequests(), outcome == Outcome::signedAddress ? 1 : 0);
    }

    void asksForTheSignedAddressOfANoteNobodyKnows()
    {
        routeSignedAddress(HttpResponse::json(QJsonObject { { u"url"_s, signedAddress } }), u"ghost"_s);
        // The 404 for the recording itself must not end the search: the loader asks for the
        // recording once, then for its signed address once.
        m_api->route("GET", u"/api/recordings/ghost"_s).respond(HttpResponse::of(404));

        QCOMPARE(waitForTask(loader().resolveAudioURL(u"ghost"_s)), QUrl(signedAddress));
        QCOMPARE(requests("GET", u"/api/recordings/ghost"_s).size(), 1);
        QCOMPARE(signedAddressRequests(u"ghost"_s), 1);
    }

    void refusesASignedAddressItCannotPlay_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("not an address") << u"::not an address::"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("plain http elsewhere") << u"http://cdn.kestrelune.test/a.m4a"_s;
        // The service must not be able to direct the player to a file on this machine.
        QTest::newRow("a local file") << u"file:///etc/passwd"_s;
    }

    void refusesASignedAddressItCannotPlay()
    {
        QFETCH(QString, address);
        m_api->route("GET", u"/api/recordings/note-1"_s).respond(HttpResponse::of(404));
        // Has to replace the good answer that init routed for the same path.
        routeSignedAddress(HttpResponse::json(QJsonObject { { u"url"_s, address } }));

        const auto error = failureOf<AudioLoaderError>(loader().resolveAudioURL(u"note-1"_s));
        QVERIFY(error);
        QCOMPARE(error->errorDescription(), u"Invalid signed URL"_s);
    }

    void passesTheSignedAddressRequestsFailureOn()
    {
        m_api->route("GET", u"/api/recordings/note-1"_s).respond(HttpResponse::of(404));
        routeSignedAddress(HttpResponse::of(500));

        // The service's error arrives with its own type, not turned into an AudioLoaderError.
        QVERIFY(failureOf<APIError>(loader().resolveAudioURL(u"note-1"_s)));
    }
};

// Q_OBJECT is used in a .cpp file, so the moc output has to be included after the class.
KESTRELUNE_TEST_CLASS(AudioLoaderTest)
#include "AudioLoaderTest.moc"

#include "DevServiceFixture.h"

#include "DevServiceStore.h"

#include "foundation/AppPaths.h"
#include "model/RecordingDetail.h"
#include "platform/sqlite/SqliteConnection.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "support/LocalAppDesktop.h"
#include "support/LocalAppDriver.h"
#include "support/PrivatePulseServer.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <memory>
#include <optional>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// A user starts a recording with Alt+N and the application is killed (kill -9) before any sound has
// reached its files, just after the service made the recording's note. The next launch throws that
// blank note away, and Home and the local database, which search reads, hold nothing of it: only the
// note the user had before. The application built against the local service runs as its own process on a
// desktop of the test's own (display with window manager, sound server with a silent microphone,
// session bus with a keyring) and is driven by keys only.
class CrashAtRecordingStartEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void aRecordingKilledAsItStartsLeavesNoRowAtTheNextLaunch();

private:
    [[nodiscard]] QList<devservice::StoredRecording> notesOnService() const;
    // The ids of the rows Home lists; nothing while it shows no list.
    [[nodiscard]] std::optional<QStringList> listedNotes() const;
    // The ids of the notes in the application's local database.
    [[nodiscard]] QStringList notesInLocalDatabase() const;
    // Everything the application has logged so far.
    [[nodiscard]] QString logText() const;

    LocalAppDesktop m_desktop;
    PrivatePulseServer m_pulse;
    std::unique_ptr<DevServiceFixture> m_service;
    std::unique_ptr<LocalAppDriver> m_app;
    std::unique_ptr<AppPaths> m_paths;
    qint64 m_userId = 0;
    QString m_earlierNote = u"note-earlier"_s;
};

void CrashAtRecordingStartEndToEndTest::initTestCase()
{
    if (const auto missing = LocalAppDriver::missingPrerequisite(
            { u"xdotool"_s, u"gnome-keyring-daemon"_s, u"dbus-daemon"_s, u"secret-tool"_s },
            LocalAppDriver::SoundServer::needed)) {
        QSKIP(qPrintable(*missing));
    }
    const std::optional<QString> screens = LocalAppDriver::emptyScreensFolder(u"crash-at-start-screens"_s);
    QVERIFY(screens);
    // A display of its own: a signed-in application grabs its shortcut keys.
    QVERIFY2(m_desktop.start(), qPrintable(m_desktop.errorString()));
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
    QVERIFY(m_pulse.loadNullSink(u"speakers"_s, { { u"device.description"_s, u"Speakers"_s } }));
    QVERIFY(m_pulse.setDefaultSink(u"speakers"_s));
    // The recording takes the system's audio from the speakers' monitor, which a running sink fills with
    // silence; suspended, it gives nothing. Nothing writes into the microphone either. So the recording's
    // files take no sound before the kill, however late a loaded machine lets it come.
    QVERIFY(m_pulse.pactl({ u"suspend-sink"_s, u"speakers"_s, u"1"_s }));
    QVERIFY(m_pulse.loadPipeSource(u"microphone"_s, m_pulse.folder() + u"/microphone"_s, 1,
        { { u"device.description"_s, u"Microphone"_s }, { u"device.bus"_s, u"pci"_s } }));
    QVERIFY(m_pulse.setDefaultSource(u"microphone"_s));

    // The user is signed in on this computer and has one finished note.
    m_service = std::make_unique<DevServiceFixture>(DevServiceFixture::scripted());
    devservice::DevServiceStore &store = m_service->service->store();
    const devservice::StoredUser user = store.createUser(u"ada@example.org"_s, u"Ada"_s, u"local-password"_s);
    m_userId = user.id;
    RecordingDetail note;
    note.id = m_earlierNote;
    note.title = u"Weekly review"_s;
    note.transcript = u"We went through the budget."_s;
    note.duration = 60'000.0;
    note.created_at = u"2024-06-01T09:00:00Z"_s;
    note.user_id = user.id;
    note.is_processed = true;
    store.saveRecordings({ { note.id, user.id, note.toJSON(), note.id, std::nullopt } });
    QVERIFY2(m_desktop.storeSignInToken(store.createSession(user.id, true)), "the keyring did not take the token");
    m_paths = std::make_unique<AppPaths>(
        m_desktop.home.filePath(u"data/Kestrelune"_s), m_desktop.home.filePath(u"config/Kestrelune"_s));

    const std::optional<QString> info = m_service->writeLocalAppInformation(m_desktop.home.filePath(u"info"_s));
    QVERIFY2(info, "the application's information file could not be made");
    QProcessEnvironment environment = m_desktop.environment(info);
    environment.insert(u"PULSE_SERVER"_s, m_pulse.address());
    m_app = std::make_unique<LocalAppDriver>(environment, m_desktop.probePath(), *screens);
    QVERIFY2(m_app->start(), "the application never listened for the test's questions");
}

QList<devservice::StoredRecording> CrashAtRecordingStartEndToEndTest::notesOnService() const
{
    return m_service->service->store().recordings(m_userId);
}

std::optional<QStringList> CrashAtRecordingStartEndToEndTest::listedNotes() const
{
    const auto listed = m_app->probe(u"notes"_s, u"listed"_s);
    if (!listed) {
        return std::nullopt;
    }
    QStringList ids = listed->text.split(u'\n', Qt::SkipEmptyParts);
    ids.sort();
    return ids;
}

QStringList CrashAtRecordingStartEndToEndTest::notesInLocalDatabase() const
{
    QStringList ids;
    try {
        SqliteConnection connection(m_paths->databaseFile());
        SqliteStatement rows = connection.prepare(u"SELECT id FROM recordings ORDER BY id"_s);
        while (rows.step()) {
            ids.append(rows.text(0));
        }
    } catch (const std::exception &error) {
        qWarning("The local database could not be read: %s", error.what());
    }
    return ids;
}

QString CrashAtRecordingStartEndToEndTest::logText() const
{
    return loggedText(m_paths->logsFolder());
}

void CrashAtRecordingStartEndToEndTest::aRecordingKilledAsItStartsLeavesNoRowAtTheNextLaunch()
{
    constexpr int patience = LocalAppDriver::patience;
    const QStringList before { m_earlierNote };
    QTRY_COMPARE_WITH_TIMEOUT(listedNotes(), std::optional(before), patience);
    m_app->keepScreen(u"home-before"_s);

    m_app->pressKeys({ u"alt+n"_s });
    // Killed once the service has made the recording's note and its folder keeps the note's id.
    const QString recovery = m_paths->recoveryFolder();
    const auto identified = [&] {
        QDirIterator files(
            recovery, { recoveryfile::recordingId.toString() }, QDir::Files, QDirIterator::Subdirectories);
        return notesOnService().size() == 2 && files.hasNext();
    };
    QVERIFY2(QTest::qWaitFor(identified, patience), qPrintable(m_service->answered.join(u'\n')));
    QString blank;
    for (const devservice::StoredRecording &note : notesOnService()) {
        if (note.id != m_earlierNote) {
            blank = note.id;
        }
    }
    QVERIFY(m_app->kill());

    m_service->answered.clear();
    QVERIFY2(m_app->start(), "the application never listened for the test's questions");
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return m_service->answered.contains(u"DELETE /api/recordings/"_s + blank + u" 200"_s); }, patience),
        qPrintable(m_service->answered.join(u'\n')));
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(u"Discarding blank recovered recording"_s), patience);
    QVERIFY2(QTest::qWaitFor([&] { return QDir(recovery).isEmpty(); }, patience), "the recording's folder was kept");
    // The list shows the first page once it is in; the page may have been asked for before the discard.
    QTRY_COMPARE_WITH_TIMEOUT(listedNotes(), std::optional(before), patience);
    m_app->keepScreen(u"home-after-relaunch"_s);
    // Search reads the local database; a copy of every note asked for before the discard may come after it.
    QVERIFY2(QTest::qWaitFor([&] { return m_service->answered.contains(u"GET /api/recordings/all 200"_s); }, patience),
        qPrintable(m_service->answered.join(u'\n')));
    QTRY_COMPARE_WITH_TIMEOUT(notesInLocalDatabase(), before, patience);
    // Home as it stands once the copy is in. A loaded machine can keep the application from answering the
    // probe for a while: what counts is its answer, whenever it comes.
    std::optional<QStringList> listed;
    QVERIFY2(QTest::qWaitFor([&] { return (listed = listedNotes()).has_value(); }, patience), "Home showed no list");
    QCOMPARE(*listed, before);
    QCOMPARE(notesOnService().size(), 1);
}

KESTRELUNE_TEST_CLASS(CrashAtRecordingStartEndToEndTest)

#include "CrashAtRecordingStartEndToEndTest.moc"

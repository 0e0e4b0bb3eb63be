#include "DevServiceFixture.h"

#include "DevServiceStore.h"
#include "SignedInSeed.h"

#include "foundation/AppPaths.h"
#include "model/FirebaseRecordingStatus.h"
#include "model/RecordingDetail.h"
#include "recordings/RecordingRecoveryStoreProtocol.h"
#include "support/LocalAppDesktop.h"
#include "support/LocalAppDriver.h"
#include "support/PrivatePulseServer.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QUuid>

#include <memory>
#include <optional>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The user's data folder was on a disk that turned read-only before any sound reached a recording's
// files; the recording went on from the temporary folder and became a note, which the user edited. A
// restart emptied the temporary folder and the repaired disk gave back the recording's folder with
// empty captures and the note's id. At the next launch the note stays on the service and on Home as
// the user left it, and the folder goes. The application built against the local service runs as
// its own process on a desktop of the test's own.
class BlankFolderAfterRepairEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void theLaunchKeepsTheEditedNote();

private:
    [[nodiscard]] QString logText() const;

    LocalAppDesktop m_desktop;
    PrivatePulseServer m_pulse;
    std::unique_ptr<DevServiceFixture> m_service;
    std::unique_ptr<LocalAppDriver> m_app;
    std::unique_ptr<AppPaths> m_paths;
    qint64 m_userId = 0;
    QString m_note = u"note-edited"_s;
    QString m_folder;
};

void BlankFolderAfterRepairEndToEndTest::initTestCase()
{
    if (const auto missing = LocalAppDriver::missingPrerequisite(
            { u"xdotool"_s, u"gnome-keyring-daemon"_s, u"dbus-daemon"_s, u"secret-tool"_s },
            LocalAppDriver::SoundServer::needed)) {
        QSKIP(qPrintable(*missing));
    }
    const std::optional<QString> screens = LocalAppDriver::emptyScreensFolder(u"blank-folder-after-repair-screens"_s);
    QVERIFY(screens);
    QVERIFY2(m_desktop.start(), qPrintable(m_desktop.errorString()));
    QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
    QVERIFY(m_pulse.loadNullSink(u"speakers"_s, { { u"device.description"_s, u"Speakers"_s } }));
    QVERIFY(m_pulse.setDefaultSink(u"speakers"_s));

    // The note as the service holds it: processed, its title and transcript edited by the user.
    m_service = std::make_unique<DevServiceFixture>(DevServiceFixture::scripted());
    devservice::DevServiceStore &store = m_service->service->store();
    const devservice::StoredUser user = store.createUser(u"ada@example.org"_s, u"Ada"_s, u"local-password"_s);
    m_userId = user.id;
    RecordingDetail note;
    note.id = m_note;
    note.recording_id = m_note;
    note.title = u"Call the plumber"_s;
    note.transcript = u"Call the plumber on Monday about the kitchen tap."_s;
    note.duration = 800.0;
    note.status = QString::number(rawValue(FirebaseRecordingStatus::processCompleted));
    note.recording_type = 1;
    note.created_at = u"2024-06-01T09:00:00Z"_s;
    note.user_id = user.id;
    note.is_processed = true;
    store.saveRecordings({ { note.id, user.id, note.toJSON(), note.id, std::nullopt } });
    // The user has used the application on this computer before, and it remembers them and the note.
    m_paths = std::make_unique<AppPaths>(seedSignedInUserWithNotes(m_desktop, user, { note }));
    QVERIFY2(m_desktop.storeSignInToken(store.createSession(user.id, true)), "the keyring did not take the token");

    // What the repaired disk gave back of the recording.
    m_folder = m_paths->recoveryFolder() + u"/recording-"_s + QString::number(QDateTime::currentSecsSinceEpoch()) + u'-'
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QVERIFY(QDir().mkpath(m_folder));
    const QList<std::pair<QLatin1StringView, QByteArray>> files { { recoveryfile::microphoneAudio, {} },
        { recoveryfile::systemAudio, {} }, { recoveryfile::recordingId, m_note.toUtf8() },
        { recoveryfile::recordingType, "1" }, { recoveryfile::userId, QByteArray::number(m_userId) } };
    for (const auto &[name, bytes] : files) {
        QFile file(m_folder + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }

    const std::optional<QString> info = m_service->writeLocalAppInformation(m_desktop.home.filePath(u"info"_s));
    QVERIFY2(info, "the application's information file could not be made");
    QProcessEnvironment environment = m_desktop.environment(info);
    environment.insert(u"PULSE_SERVER"_s, m_pulse.address());
    m_app = std::make_unique<LocalAppDriver>(environment, m_desktop.probePath(), *screens);
    QVERIFY2(m_app->start(), "the application never listened for the test's questions");
}

void BlankFolderAfterRepairEndToEndTest::cleanupTestCase()
{
    if (m_app) {
        m_app->stop();
    }
}

QString BlankFolderAfterRepairEndToEndTest::logText() const
{
    return loggedText(m_paths->logsFolder());
}

void BlankFolderAfterRepairEndToEndTest::theLaunchKeepsTheEditedNote()
{
    constexpr int patience = LocalAppDriver::patience;
    QVERIFY2(QTest::qWaitFor([&] { return !QFileInfo::exists(m_folder); }, patience),
        qPrintable(u"the folder was kept; the service answered:\n"_s + m_service->answered.join(u'\n')));
    QVERIFY2(m_app->waitForWidget(u"note"_s, m_note), "Home does not show the edited note");
    m_app->keepScreen(u"home-after-launch"_s);
    const QStringList answered = m_service->answered;
    QVERIFY2(answered.filter(u"DELETE"_s).isEmpty(), qPrintable(answered.join(u'\n')));
    const QList<devservice::StoredRecording> held = m_service->service->store().recordings(m_userId);
    QCOMPARE(held.size(), 1);
    QCOMPARE(held.first().detail.value(u"title"_s).toString(), u"Call the plumber"_s);
    QVERIFY(!logText().contains(u"Discarding blank recovered recording"_s));
    QVERIFY(logText().contains(u"Recovered recording is further on the service than its folder"_s));
}

KESTRELUNE_TEST_CLASS(BlankFolderAfterRepairEndToEndTest)

#include "BlankFolderAfterRepairEndToEndTest.moc"

#include "support/TaskWaiting.h"

#include "app/ServiceRegistrations.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingUploadHandoff.h"
#include "recordings/RecordingsRepository.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The application reaches one repository, built on the shared in-flight sessions, and one upload
// hand-off working on that repository's list.
class RecordingsRepositoryRegistrationTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServiceContainer> m_container;

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_container = std::make_unique<ServiceContainer>();
        registerServices(
            *m_container, AppPaths(m_dir->filePath(u"data/Kestrelune"_s), m_dir->filePath(u"config/Kestrelune"_s)));
    }

    void cleanup()
    {
        m_container.reset();
        m_dir.reset();
    }

    void oneRepositorySharesTheSessionStore()
    {
        const auto repository = m_container->resolve(servicekey::recordingsRepository);
        QVERIFY(repository);
        QCOMPARE(m_container->resolve(servicekey::recordingsRepository), repository);

        const auto sessions = m_container->resolve(servicekey::activeRecordingSessionStore);
        ActiveRecordingSession session;
        session.localId = u"local"_s;
        sessions->insertSession(u"local"_s, session);
        repository->clearAll();
        QVERIFY(sessions->sessions().isEmpty());
    }

    void oneHandoffListsInTheSharedRepository()
    {
        const auto handoff = m_container->resolve(servicekey::recordingUploadHandoff);
        QVERIFY(handoff);
        QCOMPARE(m_container->resolve(servicekey::recordingUploadHandoff), handoff);

        waitForTask(handoff->submitRecording(u"svc"_s, 1, false, std::nullopt, std::nullopt, std::nullopt, 0));
        const auto listed = m_container->resolve(servicekey::recordingsRepository)->recordings();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.at(0).id, u"svc"_s);
    }
};

KESTRELUNE_TEST_CLASS(RecordingsRepositoryRegistrationTest)
#include "RecordingsRepositoryRegistrationTest.moc"

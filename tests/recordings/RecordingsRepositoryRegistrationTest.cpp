#include "app/ServiceRegistrations.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingsRepository.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

// The application reaches one repository, built on the shared in-flight sessions.
class RecordingsRepositoryRegistrationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneRepositorySharesTheSessionStore()
    {
        QTemporaryDir dir;
        const AppPaths paths(dir.filePath(u"data/Kestrelune"_s), dir.filePath(u"config/Kestrelune"_s));
        ServiceContainer container;
        registerServices(container, paths);

        const auto repository = container.resolve(servicekey::recordingsRepository);
        QVERIFY(repository);
        QCOMPARE(container.resolve(servicekey::recordingsRepository), repository);

        const auto sessions = container.resolve(servicekey::activeRecordingSessionStore);
        ActiveRecordingSession session;
        session.localId = u"local"_s;
        sessions->insertSession(u"local"_s, session);
        repository->clearAll();
        QVERIFY(sessions->sessions().isEmpty());
    }
};

KESTRELUNE_TEST_CLASS(RecordingsRepositoryRegistrationTest)
#include "RecordingsRepositoryRegistrationTest.moc"

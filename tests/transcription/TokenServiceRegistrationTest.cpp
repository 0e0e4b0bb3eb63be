#include "app/ServiceRegistrations.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "support/TestMain.h"
#include "transcription/ScribeAuthService.h"
#include "transcription/SpeechmaticsAuthService.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

// The alternative realtime clients take their token services from the application's container.
class TokenServiceRegistrationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tokenServicesResolveFromTheRegistrations()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        ServiceContainer container;
        registerServices(container, AppPaths(folder.path() + u"/data"_s, folder.path() + u"/config"_s));
        QVERIFY(container.resolve(servicekey::scribeAuthService));
        QVERIFY(container.resolve(servicekey::speechmaticsAuthService));
    }
};

KESTRELUNE_TEST_CLASS(TokenServiceRegistrationTest)
#include "TokenServiceRegistrationTest.moc"

#include "app/ServiceRegistrations.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "recordings/CreationService.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

// The application resolves one creation service for the whole process.
class CreationServiceRegistrationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resolvesOneCreationService()
    {
        QTemporaryDir dir;
        ServiceContainer container;
        registerServices(container, AppPaths(dir.filePath(u"data/Kestrelune"_s), dir.filePath(u"config/Kestrelune"_s)));
        const std::shared_ptr<CreationServiceProtocol> service = container.resolve(servicekey::creationService);
        QVERIFY(std::dynamic_pointer_cast<CreationService>(service));
        QCOMPARE(container.resolve(servicekey::creationService), service);
    }
};

KESTRELUNE_TEST_CLASS(CreationServiceRegistrationTest)
#include "CreationServiceRegistrationTest.moc"

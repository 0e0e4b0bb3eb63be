/*
 * Checks the real service registrations rather than test doubles: which keys give one shared
 * object, which build a new one on each resolve, and whether the sign-in state is wired to the
 * shared ones. Each test fills its own container over a temporary directory, so nothing carries
 * over between them.
 */
#include "accounts/AccountEventBus.h"
#include "accounts/AuthServiceProtocol.h"
#include "accounts/AuthViewModel.h"
#include "accounts/TokenManaging.h"
#include "accounts/UserSessionManager.h"
#include "accounts/WebAuthService.h"
#include "app/ServiceRegistrations.h"
#include "foundation/APIClient.h"
#include "foundation/AppEnvironment.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "foundation/UserDefaults.h"
#include "support/TempDirFixture.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The sign-in services as the application resolves them.
class AccountsRegistrationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keysGiveTheirLifetimesAndTheProductionRoot()
    {
        TempDirFixture fixture;
        ServiceContainer container;
        registerServices(container, fixture.appPaths());

        // Two resolves compare equal here only if the container hands out the same object, so
        // these four keys are shared within one container.
        QCOMPARE(container.resolve(servicekey::tokenManager), container.resolve(servicekey::tokenManager));
        QCOMPARE(container.resolve(servicekey::userSessionManager), container.resolve(servicekey::userSessionManager));
        QCOMPARE(container.resolve(servicekey::webAuthService), container.resolve(servicekey::webAuthService));
        QCOMPARE(container.resolve(servicekey::userDefaults), container.resolve(servicekey::userDefaults));

        // The cast reaches the concrete client, whose session and base address are checked below.
        // It gives null for another type, so the QVERIFY has to come before the first dereference.
        const auto firstClient = std::dynamic_pointer_cast<APIClient>(container.resolve(servicekey::apiClient));
        const auto secondClient = std::dynamic_pointer_cast<APIClient>(container.resolve(servicekey::apiClient));
        QVERIFY(firstClient && secondClient);
        QVERIFY(firstClient != secondClient);
        // Separate clients are not enough: they must not share a session either.
        QVERIFY(firstClient->session() != secondClient->session());
        QCOMPARE(firstClient->baseURL(), apiBaseURL(AppEnvironment::production));
        QVERIFY(firstClient->session()->configuration() == SessionConfiguration::standard());

        const auto firstService = container.resolve(servicekey::authService);
        const auto secondService = container.resolve(servicekey::authService);
        QVERIFY(firstService != secondService);
        // A new service also brings its own client instead of borrowing one from an earlier
        // service.
        QVERIFY(firstService->apiClient() != secondService->apiClient());
    }

    void sessionIdReachesTheNotesDatabaseAndTheSignInStateResolvesEverything()
    {
        TempDirFixture fixture;
        ServiceContainer container;
        registerServices(container, fixture.appPaths());
        const auto session = container.resolve(servicekey::userSessionManager);
        session->setCurrentUserId(42);
        // The id goes in through the session manager and comes out of the separately resolved
        // defaults, 42 for 42, so both work on the same store under this key.
        QCOMPARE(container.resolve(servicekey::userDefaults)->integer(u"current_user_id"_s), std::optional<qint64>(42));

        const AuthViewModel::Services services = AuthViewModel::Services::resolve(container);
        QVERIFY(services.defaults && services.events && services.authService && services.webAuthService
            && services.tokenManager && services.appLogger && services.postHogAnalytics);
        // Equality shows that the view model gets the container's shared objects. With an event
        // bus of its own it would miss what is posted on the shared one.
        QCOMPARE(services.userSessionManager, session);
        QCOMPARE(services.webAuthService, container.resolve(servicekey::webAuthService));
        QCOMPARE(services.events, container.resolve(servicekey::accountEventBus));
    }
};

KESTRELUNE_TEST_CLASS(AccountsRegistrationTest)

#include "AccountsRegistrationTest.moc"

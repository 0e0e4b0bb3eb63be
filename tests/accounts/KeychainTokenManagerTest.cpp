/*
 * Checks token storage in the system keyring by saving, reading and deleting through the token
 * managers and then asking secret-tool, a separate client, for the same item. An item is found by
 * its service and account attributes, so both sides must spell them alike. init() skips when the
 * bus or the tool is absent and otherwise gives m_service a fresh value, and cleanup() clears the
 * auth_token item under it. Two tests write under fixed service names instead, so they delete
 * their own items. Manager calls return tasks, which waitForTask() runs to their end before the
 * next check.
 */
#include "support/AccountsTestHarness.h"
#include "support/TaskWaiting.h"

#include "accounts/KeychainTokenManager.h"
#include "accounts/UserDefaultsTokenManager.h"
#include "app/ServiceRegistrations.h"
#include "foundation/ServiceContainer.h"
#include "foundation/ServiceKeys.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

struct ToolResult {
    // Stays -1 when the tool did not start or did not finish in time, which sets those runs apart
    // from one that ended with its own code.
    int exitCode = -1;
    QByteArray output;
};

// secret-tool is a Secret Service client we did not write: what it finds is what the keyring holds.
ToolResult secretTool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess tool;
    tool.start(u"secret-tool"_s, arguments);
    if (!tool.waitForStarted(5000)) {
        return {};
    }
    tool.write(input);
    // Closing the input sends end of file; secret-tool store reads the secret up to that point and
    // would otherwise wait until the time limit below.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        return {};
    }
    return ToolResult { tool.exitCode(), tool.readAllStandardOutput() };
}

// The items matching both attributes, one "[path]" header each.
int itemCount(const QString &service, const QString &account)
{
    const ToolResult search = secretTool({ u"search"_s, u"--all"_s, u"service"_s, service, u"account"_s, account });
    // A header at the very start has no newline before it and is added apart:
    // "[/a]\n...\n[/b]\n..." has one "\n[" and starts with "[", so 1 + 1 = 2. Empty output gives
    // 0.
    return static_cast<int>(search.output.count("\n[")) + (search.output.startsWith('[') ? 1 : 0);
}

} // namespace

// The token in the real keyring: gnome-keyring on the test services' session bus.
class KeychainTokenManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            QSKIP("needs the session bus with gnome-keyring of scripts/test-services");
        }
        if (QStandardPaths::findExecutable(u"secret-tool"_s).isEmpty()) {
            QSKIP("needs secret-tool (libsecret-tools)");
        }
        // A service of its own per test, so nothing here meets another test's item.
        m_service = u"com.kestrelune.test."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void cleanup()
    {
        // Empty until init() has passed its skips for the first time; without a service there is
        // no item to clear.
        if (!m_service.isEmpty()) {
            secretTool({ u"clear"_s, u"service"_s, m_service, u"account"_s, u"auth_token"_s });
        }
    }

    void registeredTokenManagerKeepsTheTokenWhereOtherClientsFindIt()
    {
        QTemporaryDir folder;
        ServiceContainer container;
        registerServices(container, AppPaths(folder.filePath(u"data"_s), folder.filePath(u"config"_s)));
        const auto tokens = container.resolve(servicekey::tokenManager);
        QCOMPARE(container.resolve(servicekey::tokenManager), tokens);

        waitForTask(tokens->saveToken(u"42|registered-token"_s));
        const ToolResult lookup
            = secretTool({ u"lookup"_s, u"service"_s, u"com.kestrelune.app.auth"_s, u"account"_s, u"auth_token"_s });
        // Every REST client reads the token from this one store when it builds a request.
        const auto client = std::dynamic_pointer_cast<APIClient>(container.resolve(servicekey::apiClient));
        QVERIFY(client);
        const QString authorization = waitForTask(client->buildHeaders()).value(u"Authorization"_s);
        // Deleted before the results are compared: a failing QCOMPARE leaves the function at once,
        // and cleanup() clears under m_service, not under the app's own service name used here.
        waitForTask(tokens->deleteToken());
        QCOMPARE(authorization, u"Bearer 42|registered-token"_s);
        QVERIFY(!waitForTask(client->buildHeaders()).contains(u"Authorization"_s));

        QCOMPARE(lookup.exitCode, 0);
        QCOMPARE(lookup.output, QByteArray("42|registered-token"));
        QCOMPARE(secretTool({ u"lookup"_s, u"service"_s, u"com.kestrelune.app.auth"_s, u"account"_s, u"auth_token"_s })
                     .output,
            QByteArray());
    }

    void savingCreatesOneItemAndASecondSaveReplacesItsSecret()
    {
        KeychainTokenManager tokens(u"auth_token"_s, m_service);
        StdoutCapture output;
        waitForTask(tokens.saveToken(u"first-token"_s));
        waitForTask(tokens.saveToken(u"sécond-tøken"_s));
        QCOMPARE(output.lines(), QStringList({ u"✅ Token saved to Keychain"_s, u"✅ Token saved to Keychain"_s }));

        QCOMPARE(waitForTask(tokens.getToken()), std::optional<QString>(u"sécond-tøken"_s));
        // Reading back the second token could also succeed with two items stored; the count shows
        // that the second save replaced the first.
        QCOMPARE(itemCount(m_service, u"auth_token"_s), 1);
        const ToolResult lookup = secretTool({ u"lookup"_s, u"service"_s, m_service, u"account"_s, u"auth_token"_s });
        QCOMPARE(lookup.output, u"sécond-tøken"_s.toUtf8());
    }

    void deletingRemovesTheTokenAndAMissingItemCountsAsDeleted()
    {
        KeychainTokenManager tokens(u"auth_token"_s, m_service);
        waitForTask(tokens.saveToken(u"token"_s));
        // Capture starts after the save, so its line is not among the two compared below.
        StdoutCapture output;
        waitForTask(tokens.deleteToken());
        waitForTask(tokens.deleteToken());
        QCOMPARE(
            output.lines(), QStringList({ u"✅ Token deleted from Keychain"_s, u"✅ Token deleted from Keychain"_s }));
        QCOMPARE(waitForTask(tokens.getToken()), std::nullopt);
        QVERIFY(!waitForTask(tokens.hasToken()));
        // No item is the one answer that means no token: nothing went wrong.
        QCOMPARE(waitForTask(tokens.lookupToken()), TokenLookup {});
        QCOMPARE(itemCount(m_service, u"auth_token"_s), 0);
    }

    void anEmptyTokenIsStillAToken()
    {
        KeychainTokenManager tokens(u"auth_token"_s, m_service);
        waitForTask(tokens.saveToken(QString()));
        // An optional holding an empty string differs from std::nullopt, so the empty secret must
        // come back as present, not as missing.
        QCOMPARE(waitForTask(tokens.getToken()), std::optional<QString>(QString()));
        QVERIFY(waitForTask(tokens.hasToken()));
    }

    void anItemThatIsNotUtf8ReadsAsNoToken()
    {
        // Written with secret-tool because saveToken() takes a QString and stores UTF-8, whereas
        // 0xff, 0xfe and a lone 0x80 are not valid there. The escape \x80 ends before the t, which
        // is no hex digit.
        const ToolResult store
            = secretTool({ u"store"_s, u"--label=foreign"_s, u"service"_s, m_service, u"account"_s, u"auth_token"_s },
                QByteArray("\xff\xfe\x80token"));
        QCOMPARE(store.exitCode, 0);
        // The item is present, so the missing token below comes from decoding and not from an
        // empty search.
        QCOMPARE(itemCount(m_service, u"auth_token"_s), 1);

        KeychainTokenManager tokens(u"auth_token"_s, m_service);
        QCOMPARE(waitForTask(tokens.getToken()), std::nullopt);
        QVERIFY(!waitForTask(tokens.hasToken()));
    }

    void managersWithTheSameAttributesShareTheToken()
    {
        KeychainTokenManager writer(u"auth_token"_s, m_service);
        KeychainTokenManager reader(u"auth_token"_s, m_service);
        // Same service but another account: both attributes have to match, so this one must not
        // see the writer's token.
        KeychainTokenManager otherAccount(u"other_account"_s, m_service);
        waitForTask(writer.saveToken(u"shared"_s));
        QCOMPARE(waitForTask(reader.getToken()), std::optional<QString>(u"shared"_s));
        QVERIFY(!waitForTask(otherAccount.hasToken()));
        waitForTask(reader.deleteToken());
        QVERIFY(!waitForTask(writer.hasToken()));
    }

    // Each read finds what the calls asked for before it left, though none waited for the one before.
    void callsTakeEffectInTheOrderTheyWereAskedFor()
    {
        KeychainTokenManager tokens(u"auth_token"_s, m_service);
        QList<std::optional<QString>> reads;
        // Appends when its read completes, so reads records the order of completion. The coroutine
        // reaches reads through the lambda's capture, so read must outlive the tasks made from it;
        // reading is a parameter and lives in the coroutine itself.
        const auto read = [&reads](QCoro::Task<std::optional<QString>> reading) -> QCoro::Task<void> {
            const std::optional<QString> token = co_await std::move(reading);
            reads.append(token);
        };
        QStringList printed;
        {
            StdoutCapture output;
            // QCoro tasks start when called, so all seven are under way before the loop waits for
            // the first. The order of these lines is what the test checks.
            auto firstSave = tokens.saveToken(u"first"_s);
            auto firstRead = read(tokens.getToken());
            auto deletion = tokens.deleteToken();
            auto emptyRead = read(tokens.getToken());
            auto secondSave = tokens.saveToken(u"second"_s);
            auto secondRead = read(tokens.getToken());
            auto sharedRead = read(tokens.getToken());
            for (auto *call :
                { &firstSave, &firstRead, &deletion, &emptyRead, &secondSave, &secondRead, &sharedRead }) {
                waitForTask(std::move(*call));
            }
            printed = output.lines();
        }
        // After the first save the read gives first, after the deletion nothing, and after the
        // second save both reads give second. Reads print nothing, so three lines stand for two
        // saves and one deletion.
        QCOMPARE(reads, QList<std::optional<QString>>({ u"first"_s, std::nullopt, u"second"_s, u"second"_s }));
        QCOMPARE(printed,
            QStringList({ u"✅ Token saved to Keychain"_s, u"✅ Token deleted from Keychain"_s,
                u"✅ Token saved to Keychain"_s }));
    }

    void userDefaultsManagerKeepsTheTokenOutOfTheDefaultsFile()
    {
        QTemporaryDir folder;
        const AppPaths paths(folder.filePath(u"data"_s), folder.filePath(u"config"_s));
        const auto defaults = std::make_shared<UserDefaults>(paths);
        // The service name is fixed for this manager and the key serves as the account, so a
        // random key keeps the test off other items.
        const QString key = u"token-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // What an earlier version would have left behind in the clear.
        defaults->set(key, u"old-plain-text-token"_s);
        // Puts the old token on disk first, so that its absence further down shows a removal and
        // not a value that was not yet written.
        QVERIFY(defaults->synchronize());

        UserDefaultsTokenManager tokens(key, defaults);
        StdoutCapture output;
        waitForTask(tokens.saveToken(u"kept-in-the-keyring"_s));
        QCOMPARE(waitForTask(tokens.getToken()), std::optional<QString>(u"kept-in-the-keyring"_s));
        QVERIFY(waitForTask(tokens.hasToken()));
        const ToolResult lookup = secretTool(
            { u"lookup"_s, u"service"_s, UserDefaultsTokenManager::secretService.toString(), u"account"_s, key });
        QCOMPARE(lookup.output, QByteArray("kept-in-the-keyring"));

        // No second synchronize() here: the save itself must have brought the removal to the file.
        QFile file(paths.userDefaultsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        QVERIFY(!stored.contains("kept-in-the-keyring"));
        QVERIFY(!stored.contains("old-plain-text-token"));
        QVERIFY(!defaults->contains(key));

        // cleanup() works on m_service and would not reach this item.
        waitForTask(tokens.deleteToken());
        QVERIFY(!waitForTask(tokens.hasToken()));
        QCOMPARE(output.lines(), QStringList());
    }

private:
    QString m_service;
};

KESTRELUNE_TEST_CLASS(KeychainTokenManagerTest)

#include "KeychainTokenManagerTest.moc"

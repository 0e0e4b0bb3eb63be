/*
 * Drives WebAuthService through whole sign-in attempts and checks what each one leaves behind. A
 * typical case builds its own AuthHarness, starts an attempt, reads the random state from
 * pendingState, puts it into a hand-made callback URL and waits for handleCallback. The results
 * are then read from the service's two signals, the token store, the pending state, the harness
 * log and, in some cases, captured standard output. Signal spies have to be attached before the
 * call they observe, and the state can only be read after a start, because it is new for each
 * attempt.
 */
#include "support/AccountsTestHarness.h"
#include "support/TaskWaiting.h"

#include "support/StdoutCapture.h"
#include "support/TestMain.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Strict parsing keeps a bad URL bad. The default tolerant mode would repair a stray percent sign,
// turning "tok%zz" into "tok%25zz", and the malformed row would then reach the service as a
// well-formed address.
QUrl callback(const QString &text)
{
    return QUrl(text, QUrl::StrictMode);
}

// The list keeps order and duplicates, so comparing it with an expected list also fails on an
// extra, repeated or reordered query item. Values come back fully percent-decoded.
QList<std::pair<QString, QString>> queryItemsOf(const QUrl &url)
{
    return QUrlQuery(url).queryItems(QUrl::FullyDecoded);
}

} // namespace

// Browser and provider sign-in: the addresses opened, and which callback URLs are accepted.
class WebAuthServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Checks the real random source for shape and for change between calls, then a fixed source
    // for the exact conversion from bytes to text. 32 bytes at two hex digits each give the 64
    // characters that other cases expect.
    void stateIsThirtyTwoRandomBytesAsHex()
    {
        const QRegularExpression sixtyFourHex(u"^[0-9a-f]{64}$"_s);
        const QString first = WebAuthService::generateState(&WebAuthService::secureRandomBytes);
        const QString second = WebAuthService::generateState(&WebAuthService::secureRandomBytes);
        QVERIFY2(sixtyFourHex.match(first).hasMatch(), qPrintable(first));
        QVERIFY(sixtyFourHex.match(second).hasMatch());
        QVERIFY(first != second);

        QByteArray counting;
        for (int byte = 0; byte < 32; ++byte) {
            // Steps of 8 cover the whole byte range without overflow: the values run 0, 8, 16, 24,
            // 32 and on to 31 * 8 = 248. Half of them are above 127, so sign handling in the hex
            // conversion is covered too.
            counting.append(static_cast<char>(byte * 8));
        }
        // The source delivers bytes only when asked for exactly 32. Any other count yields
        // nullopt, which leads to the shorter fallback state and fails the comparison.
        const QString fixed = WebAuthService::generateState(
            [&](int count) { return count == 32 ? std::optional<QByteArray>(counting) : std::nullopt; });
        QCOMPARE(fixed, QString::fromLatin1(counting.toHex()));
        // A literal check beside the toHex comparison: bytes 0, 8, 16, 24 and 32 must read 00 08
        // 10 18 20, in lowercase, zero-padded and in source order.
        QVERIFY(fixed.startsWith(u"0008101820"_s));
    }

    // A source that returns nullopt must still lead to a usable state. The pattern admits a UUID
    // only without braces and hyphens, which leaves 32 hex digits, half the usual length.
    void stateFallsBackToAUuidWhenTheRandomSourceFails()
    {
        const QString state = WebAuthService::generateState([](int) { return std::optional<QByteArray>(); });
        QVERIFY2(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(state).hasMatch(), qPrintable(state));
    }

    void browserSignInOpensTheLoginPageWithRedirectAndState()
    {
        AuthHarness harness;
        harness.webAuthService->startBrowserSignIn();

        QCOMPARE(harness.openedURLs.size(), 1);
        const QUrl opened = harness.openedURLs.first();
        // Falling back to an empty string turns a missing state into a failed size check on the
        // next line instead of a dereference of an empty optional.
        const QString state = harness.webAuthService->pendingState().value_or(QString());
        QCOMPARE(state.size(), 64);
        // Address and query are compared separately, since the state in the query differs on each
        // run.
        QCOMPARE(opened.adjusted(QUrl::RemoveQuery), QUrl(u"https://app.kestrelune.test/login"_s));
        const QList<std::pair<QString, QString>> expectedItems { { u"redirect"_s, u"desktop"_s },
            { u"state"_s, state } };
        QCOMPARE(queryItemsOf(opened), expectedItems);

        const auto started = harness.logEntries(u"Starting browser sign-in"_s);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().metadata.value(u"provider"_s), u"web"_s);
        // The log entry carries the length of the state, not its value.
        QCOMPARE(started.first().metadata.value(u"stateLength"_s), u"64"_s);
    }

    // Qt Test runs this slot first and then calls the test of the same name once per row, with
    // QFETCH reading the columns by name. The row's provider is both the argument and the last
    // path segment of the expected address.
    void providerSignInOpensTheServiceRedirect_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::newRow("google") << u"google"_s;
        QTest::newRow("apple") << u"apple"_s;
    }

    void providerSignInOpensTheServiceRedirect()
    {
        QFETCH(QString, provider);
        AuthHarness harness;
        harness.webAuthService->startProviderSignIn(provider);

        QCOMPARE(harness.openedURLs.size(), 1);
        const QUrl opened = harness.openedURLs.first();
        QCOMPARE(
            opened.adjusted(QUrl::RemoveQuery), QUrl(u"https://api.kestrelune.test/api/auth/redirect/"_s + provider));
        // The provider route sends the same two items in the same order as the login page. If no
        // state were pending, the expected value would be empty.
        const QList<std::pair<QString, QString>> expectedItems { { u"redirect"_s, u"desktop"_s },
            { u"state"_s, harness.webAuthService->pendingState().value_or(QString()) } };
        QCOMPARE(queryItemsOf(opened), expectedItems);
        QCOMPARE(
            harness.logEntries(u"Starting browser provider sign-in"_s).first().metadata.value(u"provider"_s), provider);
    }

    void addressThatCannotBeBuiltFailsAndEndsTheAttempt()
    {
        AuthHarness harness;
        // A separate service is needed because the harness's own one has a working login address.
        // It shares the harness's tokens and logger, so logEntries still sees its messages, and
        // its opener records each address so that the test can prove none was opened.
        WebAuthService service(
            harness.tokens, harness.logger,
            [&](const QUrl &url) {
                harness.openedURLs.append(url);
                return true;
            },
            u"not a web address"_s, u"https://api.kestrelune.test/api"_s);
        QSignalSpy failures(&service, &WebAuthService::webAuthFailed);

        service.startBrowserSignIn();
        // The count is read straight after the start, with no event loop in between, so the
        // failure has to be emitted during the call itself.
        QCOMPARE(failures.count(), 1);
        QCOMPARE(failures.first().first().value<WebAuthFailure>(), WebAuthFailure { u"Invalid URL format"_s });
        // With no address to hand over, the attempt cannot be completed by any callback, so no
        // state may stay pending. A browser that fails to open is treated differently: there the
        // state survives.
        QCOMPARE(service.pendingState(), std::nullopt);
        QVERIFY(harness.openedURLs.isEmpty());
        const auto logged = harness.logEntries(u"Failed to build browser sign-in URL"_s);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().level, AppLogLevel::error);
    }

    // An empty provider selects the plain browser sign-in, any other value the provider route. The
    // host column shows which of the two addresses ended up in the log.
    void browserThatCannotOpenHandsOnTheAddressAndStaysPending_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("host");
        QTest::newRow("browser sign-in") << QString() << u"app.kestrelune.test"_s;
        QTest::newRow("provider sign-in") << u"google"_s << u"api.kestrelune.test"_s;
    }

    void browserThatCannotOpenHandsOnTheAddressAndStaysPending()
    {
        QFETCH(QString, provider);
        QFETCH(QString, host);
        AuthHarness harness;
        // Makes the harness report that the browser did not open. The address is still recorded in
        // openedURLs, which is how the test gets hold of it.
        harness.browserOpens = false;
        QSignalSpy failures(harness.webAuthService.get(), &WebAuthService::webAuthFailed);
        QSignalSpy successes(harness.webAuthService.get(), &WebAuthService::webAuthSucceeded);

        if (provider.isEmpty()) {
            harness.webAuthService->startBrowserSignIn();
        } else {
            harness.webAuthService->startProviderSignIn(provider);
        }
        QCOMPARE(harness.openedURLs.size(), 1);
        const QUrl address = harness.openedURLs.first();
        QCOMPARE(failures.count(), 1);
        // The failure carries the complete address besides its text, so a user can open it by
        // hand.
        QCOMPARE(failures.first().first().value<WebAuthFailure>(),
            (WebAuthFailure {
                u"No web browser could be opened. Copy the sign-in link and open it in your browser."_s, address }));
        // The state must outlive the failure and match the one in the address handed on. Were it
        // cleared here, the callback from the hand-opened page would be ignored as having no
        // pending sign-in.
        const std::optional<QString> state = harness.webAuthService->pendingState();
        QVERIFY(state.has_value());
        QCOMPARE(QUrlQuery(address).queryItemValue(u"state"_s), *state);
        const auto logged = harness.logEntries(u"Failed to open browser sign-in URL"_s);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().level, AppLogLevel::error);
        // Only the host is expected in the metadata; the full address would contain the state.
        QCOMPARE(logged.first().metadata.value(u"urlHost"_s), host);

        // The address opened by hand in a browser comes back with its state and completes the sign-in.
        QVERIFY(waitForTask(
            harness.webAuthService->handleCallback(callback(u"kestrelune://callback?token=tok-1&state="_s + *state))));
        QCOMPARE(successes.count(), 1);
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"tok-1"_s));
        QCOMPARE(harness.webAuthService->pendingState(), std::nullopt);
    }

    // The {state} marker stands for the real state, which is not known until the attempt has
    // started. An empty receivedStateLength means that the row makes no check on the mismatch log
    // entry.
    void callbackForThePendingSignIn_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        // The success's token, or the failure's text.
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("receivedStateLength");

        QTest::newRow("token and state") << u"kestrelune://callback?token=tok-1&state={state}"_s << true << u"tok-1"_s
                                         << QString();
        // Shows what is tolerated: a path after the host, unknown items and any item order. Of two
        // tokens the first one wins, and it is decoded, so a%2Bb%2Fc~d is stored as a+b/c~d.
        QTest::newRow("any order, other items, encoded token")
            << u"kestrelune://callback/any/path?from=web&state={state}&token=a%2Bb%2Fc~d&token=second"_s << true
            << u"a+b/c~d"_s << QString();
        QTest::newRow("wrong state") << u"kestrelune://callback?token=tok-1&state=0123"_s << false
                                     << u"Invalid state parameter"_s << u"4"_s;
        // A state item without a value is logged as "nil", the same as a state that is absent, and
        // not as length 0.
        QTest::newRow("state without value")
            << u"kestrelune://callback?token=tok-1&state"_s << false << u"Invalid state parameter"_s << u"nil"_s;
        QTest::newRow("no state") << u"kestrelune://callback?token=tok-1"_s << false << u"Invalid state parameter"_s
                                  << u"nil"_s;
        // Both the state and the token are at fault here; the state error must be the one
        // reported.
        QTest::newRow("wrong state, no token")
            << u"kestrelune://callback?state=abc"_s << false << u"Invalid state parameter"_s << u"3"_s;
        // A repeated state is refused even when both copies are right, so the service never has to
        // choose which one counts.
        QTest::newRow("state twice") << u"kestrelune://callback?token=tok-1&state={state}&state={state}"_s << false
                                     << u"Invalid state parameter"_s << QString();
        QTest::newRow("state twice, the second forged")
            << u"kestrelune://callback?token=tok-1&state={state}&state=forged"_s << false
            << u"Invalid state parameter"_s << QString();
        QTest::newRow("no token") << u"kestrelune://callback?state={state}"_s << false << u"No auth token received"_s
                                  << QString();
        // A callback with no query at all is a format error, while a query that merely lacks the
        // state is a state error.
        QTest::newRow("no query") << u"kestrelune://callback"_s << false << u"Invalid URL format"_s << QString();
        QTest::newRow("malformed") << u"kestrelune://callback?token=tok%zz&state={state}"_s << false
                                   << u"Invalid URL format"_s << QString();
    }

    void callbackForThePendingSignIn()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QFETCH(QString, outcome);
        QFETCH(QString, receivedStateLength);
        AuthHarness harness;
        harness.webAuthService->startBrowserSignIn();
        const QString state = harness.webAuthService->pendingState().value_or(QString());
        QSignalSpy successes(harness.webAuthService.get(), &WebAuthService::webAuthSucceeded);
        QSignalSpy failures(harness.webAuthService.get(), &WebAuthService::webAuthFailed);

        // Capture begins after the sign-in has started, so the printed lines compared below come
        // from handling the callback.
        StdoutCapture output;
        // Every occurrence of the marker is replaced, so the rows with two states receive the real
        // value in both places.
        QCOMPARE(
            waitForTask(harness.webAuthService->handleCallback(callback(QString(url).replace(u"{state}"_s, state)))),
            accepted);
        const QStringList printed = output.lines();

        // Accepted or not, the attempt is over.
        QCOMPARE(harness.webAuthService->pendingState(), std::nullopt);
        if (accepted) {
            QCOMPARE(successes.count(), 1);
            QCOMPARE(failures.count(), 0);
            QCOMPARE(successes.first().first().value<WebAuthSuccess>(), WebAuthSuccess { outcome });
            QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(outcome));
            // The service itself prints nothing on success, but prints one line on failure.
            QCOMPARE(printed, QStringList());
            const auto saved = harness.logEntries(u"Auth callback token saved"_s);
            QCOMPARE(saved.size(), 1);
            QCOMPARE(saved.first().metadata.value(u"readbackMatches"_s), u"true"_s);
            return;
        }
        QCOMPARE(successes.count(), 0);
        QCOMPARE(failures.count(), 1);
        QCOMPARE(failures.first().first().value<WebAuthFailure>(), WebAuthFailure { outcome });
        // A refused callback must not store anything, even in the rows where its token was good.
        QVERIFY(!waitForTask(harness.tokens->hasToken()));
        QCOMPARE(printed, QStringList({ u"❌ Auth callback error: "_s + outcome }));
        const auto failed = harness.logEntries(u"Auth callback failed"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().metadata.value(u"error"_s), outcome);
        // Runs for the rows whose state is wrong or missing. The entry gives lengths only: 64
        // expected against, for example, 4 for "0123".
        if (!receivedStateLength.isEmpty()) {
            const auto rejected = harness.logEntries(u"Rejected auth callback because state did not match"_s);
            QCOMPARE(rejected.size(), 1);
            QCOMPARE(rejected.first().metadata.value(u"expectedStateLength"_s), u"64"_s);
            QCOMPARE(rejected.first().metadata.value(u"receivedStateLength"_s), receivedStateLength);
        }
        // The state is checked before the token.
        QCOMPARE(harness.logEntries(u"Rejected auth callback because token was missing"_s).size(),
            outcome == u"No auth token received"_s ? 1 : 0);
    }

    void callbackTokenMustBeABearerToken_data()
    {
        // The token as it stands in the callback's query, percent-encoded.
        QTest::addColumn<QString>("encodedToken");
        QTest::addColumn<bool>("accepted");

        // Decoded, this token contains a carriage return and a line feed followed by "X-Injected:
        // yes". Placed in an HTTP header unchecked, it would begin a second header line.
        QTest::newRow("line break and a header") << u"tok%0D%0AX-Injected:%20yes"_s << false;
        QTest::newRow("line feed") << u"tok%0Aen"_s << false;
        QTest::newRow("carriage return") << u"tok%0Den"_s << false;
        QTest::newRow("NUL") << u"tok%00en"_s << false;
        QTest::newRow("tab") << u"tok%09en"_s << false;
        QTest::newRow("space") << u"tok%20en"_s << false;
        QTest::newRow("non-ASCII") << u"t%C3%B6ken"_s << false;
        // Here the token item is present with an empty value. It is logged as not being a bearer
        // token, unlike a callback with no token item, which is logged as missing its token.
        QTest::newRow("empty") << QString() << false;
        // The equals sign counts as padding: it may only end a token, and something else has to
        // come before it. So "==" and "tok=en" fail while "tok-1.2_3==" passes.
        QTest::newRow("only padding") << u"=="_s << false;
        QTest::newRow("= in the middle") << u"tok=en"_s << false;
        QTest::newRow("quote") << u"tok%22en"_s << false;
        QTest::newRow("padding at the end") << u"tok-1.2_3=="_s << true;
        QTest::newRow("tilde, plus and slash") << u"a~b+c/d"_s << true;
        // %7C decodes to a vertical bar, which the standard bearer token syntax does not include.
        // The service accepts it in addition, and a stricter check would refuse tokens of this
        // form.
        QTest::newRow("the service's id|secret form") << u"41%7CkJ8sQ2mZpX0vR7tY3uW9aB4cD6eF1gH5iL2nO8qS"_s << true;
    }

    void callbackTokenMustBeABearerToken()
    {
        QFETCH(QString, encodedToken);
        QFETCH(bool, accepted);
        const QString token = QUrl::fromPercentEncoding(encodedToken.toUtf8());
        AuthHarness harness;
        // A token already in the store makes an overwrite or a removal visible: after a refusal it
        // must still be there unchanged.
        waitForTask(harness.tokens->saveToken(u"earlier-token"_s));
        harness.webAuthService->startBrowserSignIn();
        const QString state = *harness.webAuthService->pendingState();
        QSignalSpy successes(harness.webAuthService.get(), &WebAuthService::webAuthSucceeded);
        QSignalSpy failures(harness.webAuthService.get(), &WebAuthService::webAuthFailed);

        StdoutCapture output;
        const QUrl url = callback(u"kestrelune://callback?state="_s + state + u"&token="_s + encodedToken);
        // Confirms that the strict parser accepts each encoded token, so a refusal below comes
        // from the token check and not from a malformed URL.
        QVERIFY(url.isValid());
        QCOMPARE(waitForTask(harness.webAuthService->handleCallback(url)), accepted);
        const QStringList printed = output.lines();

        QCOMPARE(harness.webAuthService->pendingState(), std::nullopt);
        if (accepted) {
            QCOMPARE(successes.count(), 1);
            QCOMPARE(successes.first().first().value<WebAuthSuccess>(), WebAuthSuccess { token });
            QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(token));
            return;
        }
        QCOMPARE(successes.count(), 0);
        QCOMPARE(failures.count(), 1);
        // The failure text is the same as for a missing token. Only the log entry checked at the
        // end tells the two cases apart.
        QCOMPARE(failures.first().first().value<WebAuthFailure>(), WebAuthFailure { u"No auth token received"_s });
        QCOMPARE(printed, QStringList({ u"❌ Auth callback error: No auth token received"_s }));
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"earlier-token"_s));
        QCOMPARE(harness.logEntries(u"Rejected auth callback because token was not a bearer token"_s).size(), 1);
    }

    // Each row carries the right state and a good token, which leaves the scheme or the host as
    // the only reason to turn it away.
    void urlsThatAreNoCallbackChangeNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("other scheme") << u"https://callback?token=tok-1&state={state}"_s;
        QTest::newRow("other host") << u"kestrelune://login?token=tok-1&state={state}"_s;
        // Without the two slashes, "callback" is parsed as the path and the host is empty.
        QTest::newRow("no host") << u"kestrelune:callback?token=tok-1&state={state}"_s;
    }

    void urlsThatAreNoCallbackChangeNothing()
    {
        QFETCH(QString, url);
        AuthHarness harness;
        harness.webAuthService->startBrowserSignIn();
        const std::optional<QString> state = harness.webAuthService->pendingState();
        QSignalSpy successes(harness.webAuthService.get(), &WebAuthService::webAuthSucceeded);
        QSignalSpy failures(harness.webAuthService.get(), &WebAuthService::webAuthFailed);

        QVERIFY(!waitForTask(harness.webAuthService->handleCallback(callback(url.replace(u"{state}"_s, *state)))));
        // In contrast to a bad callback, an unrelated URL must leave the attempt open, so the real
        // callback can still complete it. No signal is sent and the URL is not even logged as
        // received.
        QCOMPARE(harness.webAuthService->pendingState(), state);
        QCOMPARE(successes.count() + failures.count(), 0);
        QVERIFY(!waitForTask(harness.tokens->hasToken()));
        QCOMPARE(harness.logEntries(u"Received auth callback"_s).size(), 0);
    }

    void replayedCallbackIsIgnored()
    {
        AuthHarness harness;
        harness.webAuthService->startBrowserSignIn();
        const QUrl url
            = callback(u"kestrelune://callback?token=tok-1&state="_s + *harness.webAuthService->pendingState());
        QSignalSpy successes(harness.webAuthService.get(), &WebAuthService::webAuthSucceeded);
        QSignalSpy failures(harness.webAuthService.get(), &WebAuthService::webAuthFailed);

        QVERIFY(waitForTask(harness.webAuthService->handleCallback(url)));
        // Changing the stored token between the two deliveries makes a replay detectable. Without
        // this step, saving tok-1 a second time would look the same as ignoring it.
        waitForTask(harness.tokens->saveToken(u"changed-since"_s));
        QVERIFY(!waitForTask(harness.webAuthService->handleCallback(url)));

        QCOMPARE(successes.count(), 1);
        // A replay is dropped without a failure signal, so a late duplicate does not show an error
        // after a successful sign-in. It leaves only a log entry.
        QCOMPARE(failures.count(), 0);
        QCOMPARE(waitForTask(harness.tokens->getToken()), std::optional<QString>(u"changed-since"_s));
        const auto ignored = harness.logEntries(u"Ignored auth callback without pending state"_s);
        QCOMPARE(ignored.size(), 1);
        QCOMPARE(ignored.first().metadata.value(u"urlHost"_s), u"callback"_s);
    }

    // The forged state uses up the attempt, so the correct callback that follows finds nothing
    // pending. It is logged as ignored, not as a mismatch, and its token is not saved.
    void aFailedCallbackEndsTheAttempt()
    {
        AuthHarness harness;
        harness.webAuthService->startBrowserSignIn();
        const QString state = *harness.webAuthService->pendingState();
        QVERIFY(!waitForTask(
            harness.webAuthService->handleCallback(callback(u"kestrelune://callback?token=tok-1&state=forged"_s))));
        QVERIFY(!waitForTask(
            harness.webAuthService->handleCallback(callback(u"kestrelune://callback?token=tok-1&state="_s + state))));
        QVERIFY(!waitForTask(harness.tokens->hasToken()));
        QCOMPARE(harness.logEntries(u"Ignored auth callback without pending state"_s).size(), 1);
    }

    // There is one pending state at a time, and a second start replaces it, whichever kind of
    // sign-in it is.
    void aNewStartMakesTheEarlierCallbackAMismatch()
    {
        AuthHarness harness;
        harness.webAuthService->startBrowserSignIn();
        const QString first = *harness.webAuthService->pendingState();
        harness.webAuthService->startProviderSignIn(u"google"_s);
        QVERIFY(*harness.webAuthService->pendingState() != first);
        QSignalSpy failures(harness.webAuthService.get(), &WebAuthService::webAuthFailed);

        QVERIFY(!waitForTask(
            harness.webAuthService->handleCallback(callback(u"kestrelune://callback?token=tok-1&state="_s + first))));
        QCOMPARE(failures.count(), 1);
        QCOMPARE(failures.first().first().value<WebAuthFailure>(), WebAuthFailure { u"Invalid state parameter"_s });
        // The outdated callback also ends the newer attempt, so the provider sign-in has to be
        // started again.
        QCOMPARE(harness.webAuthService->pendingState(), std::nullopt);
    }

    // Leads one view model through an unopened browser, a wrong state, a missing token, a success
    // and a replay, then searches everything logged or printed for the token and for each state
    // used.
    void tokenAndStateNeverReachTheLogOrTheOutput()
    {
        const QString token = u"tok-7f3c9a-DO-NOT-LOG"_s;
        AuthHarness harness;
        const auto model = harness.makeViewModel();
        // The view model loads the user after a successful sign-in, and this canned reply is what
        // allows currentUser to be filled.
        harness.service.route("GET", u"/api/auth/me"_s).respond(HttpResponse::json(userJSON(7, u"ada@example.com"_s)));
        QStringList printed;
        QStringList states;
        {
            StdoutCapture output;
            // The first start takes the path where the browser does not open, because there the
            // service logs a failure while it holds an address containing the state.
            harness.browserOpens = false;
            model->signInWithBrowser();
            states.append(*harness.webAuthService->pendingState());
            harness.browserOpens = true;
            model->signInWithBrowser();
            states.append(*harness.webAuthService->pendingState());
            // The token arrives with a wrong state, so the mismatch path handles the secret too.
            // This ends the attempt, and each later callback needs a new start.
            waitForTask(harness.webAuthService->handleCallback(
                callback(u"kestrelune://callback?token="_s + token + u"&state=x"_s)));
            model->signInWithGoogle();
            states.append(*harness.webAuthService->pendingState());
            waitForTask(
                harness.webAuthService->handleCallback(callback(u"kestrelune://callback?state="_s + states.last())));
            model->signInWithApple();
            states.append(*harness.webAuthService->pendingState());
            waitForTask(harness.webAuthService->handleCallback(
                callback(u"kestrelune://callback?token="_s + token + u"&state="_s + states.last())));
            // The same callback again, now with nothing pending, covers the path that logs an
            // ignored URL containing both secrets.
            waitForTask(harness.webAuthService->handleCallback(
                callback(u"kestrelune://callback?token="_s + token + u"&state="_s + states.last())));
            // Loading the user goes on after handleCallback has finished, so the event loop must
            // run until it is done. Reading the output earlier could miss lines written in that
            // time.
            QTRY_VERIFY(model->currentUser().has_value());
            printed = output.lines();
        }
        QVERIFY(model->isAuthenticated());
        // Proves that the capture really recorded output. With an empty capture, the search below
        // would pass without having examined any printed text.
        QVERIFY(printed.contains(u"✅ Web auth successful"_s));

        QStringList written = printed;
        for (const SystemLogRecord &record : harness.logRecords()) {
            written.append(record.line);
            // Metadata values are searched as well as the formatted line, so a secret placed in a
            // field is found even if the line does not show it.
            written.append(record.metadata.values());
        }
        for (const QString &text : std::as_const(written)) {
            QVERIFY2(!text.contains(token), qPrintable(text));
            for (const QString &state : std::as_const(states)) {
                // All four states are checked against every text, including those of attempts that
                // were replaced or refused.
                QVERIFY2(!text.contains(state), qPrintable(text));
            }
        }
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the .moc include below has to remain at the end
// of this file; it brings in the meta-object code through which Qt Test finds the slots.
KESTRELUNE_TEST_CLASS(WebAuthServiceTest)

#include "WebAuthServiceTest.moc"

#include "SignedInStart.h"

#include "support/HttpServiceThread.h"
#include "support/TestMain.h"

#include <QSet>
#include <QTest>

#include <memory>
#include <numeric>
#include <vector>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// A user signed in with ten thousand notes on this computer starts the application while the service
// takes every connection and never answers, as a stopped server or a network that swallows requests
// does: the window shows Home with the notes this computer holds and says it is still updating them
// while the check of the account and the first page still wait. When the connections break at last,
// the user stays signed in with the notes, and Home says it could not update them. The application
// built against the local service runs as its own process on a display of its own with a keyring of
// its own.
class UnansweredStartEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void homeShowsTheNotesOfThisComputerWhileNothingIsAnswered();
    void brokenConnectionsKeepTheUserAndTheNotes();

private:
    // The connections that carried the requests sent so far, each service's apart (in the order of
    // m_services), and how many of them are open now.
    [[nodiscard]] std::vector<QSet<int>> requestConnections() const;
    [[nodiscard]] int openAmong(const std::vector<QSet<int>> &connections) const;

    SignedInStart m_start;
    std::shared_ptr<AnswerGate> m_gate = std::make_shared<AnswerGate>();
    // The REST API's first.
    std::vector<std::unique_ptr<HttpServiceThread>> m_services;
    std::unique_ptr<LocalAppDriver> m_app;
};

void UnansweredStartEndToEndTest::initTestCase()
{
    if (const auto missing = SignedInStart::missingPrerequisite()) {
        QSKIP(qPrintable(*missing));
    }
    // At each of the service's ports, as at those of a stopped one, every request is read and held; once
    // the gate opens, its connection closes without an answer.
    QList<quint16> ports;
    for (int service = 0; service < 3; ++service) {
        m_services.push_back(std::make_unique<HttpServiceThread>([gate = m_gate](FakeHttpService &fake) {
            fake.route("*", u"/"_s, PathMatch::Prefix).respond(HttpResponse::dropConnection().heldBy(gate));
        }));
        ports.append(quint16(m_services.back()->url(u"/"_s).port()));
    }
    QVERIFY2(m_start.prepare(10'000, ports), qPrintable(m_start.errorString()));
    m_app = m_start.startApp(u"unanswered-start-screens"_s);
    QVERIFY2(m_app, "the application never listened for the test's questions");
}

void UnansweredStartEndToEndTest::cleanupTestCase()
{
    if (m_app) {
        m_app->stop();
    }
}

std::vector<QSet<int>> UnansweredStartEndToEndTest::requestConnections() const
{
    std::vector<QSet<int>> connections;
    for (const auto &service : m_services) {
        QSet<int> carried;
        service->run([&carried](FakeHttpService &fake) {
            for (const RecordedRequest &request : fake.requests()) {
                carried.insert(request.connectionId);
            }
        });
        connections.push_back(std::move(carried));
    }
    return connections;
}

int UnansweredStartEndToEndTest::openAmong(const std::vector<QSet<int>> &connections) const
{
    int open = 0;
    for (std::size_t index = 0; index < m_services.size(); ++index) {
        m_services[index]->run([&open, &carried = connections.at(index)](FakeHttpService &fake) {
            for (const int connection : carried) {
                open += fake.isConnectionOpen(connection) ? 1 : 0;
            }
        });
    }
    return open;
}

void UnansweredStartEndToEndTest::homeShowsTheNotesOfThisComputerWhileNothingIsAnswered()
{
    QVERIFY2(
        m_app->waitForWidget(u"note"_s, m_start.newestNote()), "Home does not show the newest note of this computer");
    QVERIFY2(m_app->waitForWidget(u"name"_s, u"Still updating your notes"_s), "Home does not say it is still updating");
    // The window did not wait for an answer or for a request to give up: the account check is under
    // way, and every request sent so far still waits on its own open connection.
    const auto askedWhoIsSignedIn = [this] {
        bool asked = false;
        m_services.front()->run(
            [&asked](FakeHttpService &service) { asked = !service.requestsTo(u"/api/auth/me"_s).isEmpty(); });
        return asked;
    };
    QTRY_VERIFY_WITH_TIMEOUT(askedWhoIsSignedIn(), LocalAppDriver::patience);
    const std::vector<QSet<int>> carried = requestConnections();
    const int carriedCount = std::accumulate(
        carried.cbegin(), carried.cend(), 0, [](int sum, const QSet<int> &each) { return sum + int(each.size()); });
    QVERIFY2(openAmong(carried) == carriedCount, "a request gave up before the window showed the notes");
    QVERIFY2(!m_app->probe(u"name"_s, u"Couldn’t update your notes"_s), "Home says it failed before anything failed");
    m_app->keepScreen(u"unanswered-home"_s);
}

void UnansweredStartEndToEndTest::brokenConnectionsKeepTheUserAndTheNotes()
{
    const std::vector<QSet<int>> held = requestConnections();
    m_gate->open();
    QVERIFY2(m_app->waitForWidget(u"name"_s, u"Couldn’t update your notes"_s), "Home does not say it failed");
    // Every request held has met its failure, the account check's among them. The application goes on
    // sending (its network layer retries a broken request once, and the failure starts others), and
    // each of those connections is open until the service has dropped it: how many are open at a
    // given moment says nothing.
    QTRY_COMPARE_WITH_TIMEOUT(openAmong(held), 0, LocalAppDriver::patience);
    QVERIFY2(m_app->probe(u"note"_s, m_start.newestNote()), "the notes of this computer went with the failure");
    QVERIFY2(m_app->probe(u"name"_s, u"Try again"_s), "Home offers no Try again");
    m_app->keepScreen(u"broken-home"_s);
}

KESTRELUNE_TEST_CLASS(UnansweredStartEndToEndTest)

#include "UnansweredStartEndToEndTest.moc"

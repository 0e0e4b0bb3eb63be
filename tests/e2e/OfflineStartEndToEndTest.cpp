#include "SignedInStart.h"

#include "support/TestMain.h"

#include <QTest>

#include <memory>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// A user signed in with ten thousand notes on this computer starts the application while the service
// refuses every connection: Home shows the notes this computer holds, newest first, and says that it
// could not update them, with Try again. The application built against the local service runs as its
// own process on a display of its own with a keyring of its own.
class OfflineStartEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void homeShowsTheNotesOfThisComputerAndSaysItCouldNotUpdate();

private:
    SignedInStart m_start;
    std::unique_ptr<LocalAppDriver> m_app;
};

void OfflineStartEndToEndTest::initTestCase()
{
    if (const auto missing = SignedInStart::missingPrerequisite()) {
        QSKIP(qPrintable(*missing));
    }
    // Nothing listens at the service's ports: every connection is refused.
    QVERIFY2(m_start.prepare(10'000), qPrintable(m_start.errorString()));
    m_app = m_start.startApp(u"offline-start-screens"_s);
    QVERIFY2(m_app, "the application never listened for the test's questions");
}

void OfflineStartEndToEndTest::cleanupTestCase()
{
    if (m_app) {
        m_app->stop();
    }
}

void OfflineStartEndToEndTest::homeShowsTheNotesOfThisComputerAndSaysItCouldNotUpdate()
{
    QVERIFY2(
        m_app->waitForWidget(u"note"_s, m_start.newestNote()), "Home does not show the newest note of this computer");
    QVERIFY2(m_app->waitForWidget(u"name"_s, u"Couldn’t update your notes"_s), "Home does not say it failed");
    QVERIFY2(m_app->probe(u"name"_s, u"Try again"_s), "Home offers no Try again");
    m_app->keepScreen(u"offline-home"_s);
}

KESTRELUNE_TEST_CLASS(OfflineStartEndToEndTest)

#include "OfflineStartEndToEndTest.moc"

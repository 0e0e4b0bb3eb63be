#include "platform/x11/DesktopWindows.h"
#include "support/PrivateXServer.h"
#include "support/StagedDesktopWindows.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

// The window manager's lists on an Xvfb of the test's own, where the test plays the manager's part.
class DesktopWindowsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_stage = std::make_unique<StagedDesktopWindows>(m_server.displayName());
        QVERIFY(m_stage->isOpen());
    }

    void cleanup()
    {
        if (m_stage) {
            m_stage->clear();
        }
    }

    // Topmost first, each with its process, program, class, title and whether it is on screen.
    void listsTheManagedWindowsTopmostFirst()
    {
        const qint64 pid = QCoreApplication::applicationPid();
        const quint32 bottom = m_stage->add({ u"Slack"_s, u"Huddle ✨ with Sam"_s, pid });
        const quint32 middle = m_stage->add({ u"Gedit"_s, u"notes.txt"_s, std::nullopt, false });
        const quint32 top = m_stage->add({ {}, {}, std::nullopt, true, 40, 30 });
        DesktopWindows windows(m_server.displayName());

        const auto listed = windows.clientWindows();

        QVERIFY(listed);
        QCOMPARE(listed->size(), 3);
        const DesktopWindow &slack = listed->at(2);
        QCOMPARE(slack.window, bottom);
        QCOMPARE(slack.processIdentifier, std::optional(pid));
        QCOMPARE(slack.executableName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QCOMPARE(slack.windowClass, u"Slack"_s);
        QCOMPARE(slack.title, u"Huddle ✨ with Sam"_s);
        QVERIFY(slack.isViewable);
        QCOMPARE(listed->at(1).window, middle);
        QVERIFY(!listed->at(1).isViewable);
        QCOMPARE(listed->at(1).executableName, QString());
        QCOMPARE(listed->at(0).window, top);
        QCOMPARE(listed->at(0).windowClass, QString());
        QCOMPARE(listed->at(0).width, 40);
        QCOMPARE(listed->at(0).height, 30);
    }

    // A window that went away before the manager caught up is still listed, with nothing known of it,
    // and no X error ends the process.
    void aWindowThatWentAwayIsListedBare()
    {
        m_stage->add({ u"Zoom"_s, u"Zoom Meeting"_s, QCoreApplication::applicationPid() });
        const quint32 gone = m_stage->add({ u"Slack"_s, u"general"_s, std::nullopt });
        DesktopWindows windows(m_server.displayName());
        QVERIFY(windows.activeWindow() == std::nullopt);

        m_stage->activate(gone);
        m_stage->remove(gone);
        const auto active = windows.activeWindow();

        QVERIFY(active);
        QCOMPARE(active->window, gone);
        QCOMPARE(active->windowClass, QString());
        QVERIFY(!active->isViewable);
        QCOMPARE(windows.clientWindows()->size(), 1);
    }

    // Without a manager publishing its lists, or without a display, there is nothing to tell.
    void nothingWithoutAWindowManagerOrDisplay()
    {
        DesktopWindows windows(m_server.displayName());
        QCOMPARE(windows.clientWindows(), std::nullopt);
        QCOMPARE(windows.activeWindow(), std::nullopt);

        DesktopWindows nowhere(QByteArray(":999"));
        QCOMPARE(nowhere.clientWindows(), std::nullopt);
        QCOMPARE(nowhere.activeWindow(), std::nullopt);
    }

private:
    PrivateXServer m_server;
    std::unique_ptr<StagedDesktopWindows> m_stage;
};

KESTRELUNE_TEST_CLASS(DesktopWindowsTest)

#include "DesktopWindowsTest.moc"

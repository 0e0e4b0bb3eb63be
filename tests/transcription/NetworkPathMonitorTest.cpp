#include "transcription/NetworkPathMonitor.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;

// The system's network path: reported once started, silent once cancelled.
class NetworkPathMonitorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reportsThePathAfterStartAndNothingAfterCancel()
    {
        const std::unique_ptr<NetworkPathMonitor> monitor = SystemNetworkPathMonitor::factory()();
        QSignalSpy reports(monitor.get(), &NetworkPathMonitor::pathUpdated);
        QVERIFY(reports.isEmpty());

        monitor->start();
        // The first report comes from the event loop, never from inside start().
        QVERIFY(reports.isEmpty());
        QVERIFY(reports.wait(1000));
        QCOMPARE(reports.size(), 1);

        monitor->cancel();
        monitor->start();
        monitor->cancel();
        QTest::qWait(50);
        QCOMPARE(reports.size(), 1);
    }
};

KESTRELUNE_TEST_CLASS(NetworkPathMonitorTest)
#include "NetworkPathMonitorTest.moc"

/*
 * Checks which requests SilentUpdateUserDriver answers by itself and which it passes on through
 * closures such as onUpdateAvailable and onError. The tests call the driver directly, with and
 * without those closures, and record the replies and the order of calls. A found release that no
 * closure takes is dismissed, whereas a ready install without a closure is left unanswered.
 */
#include "update/SilentUpdateUserDriver.h"
#include "platform/update/UpdateError.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class SilentUpdateUserDriverTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersThePermissionRequestItself()
    {
        SilentUpdateUserDriver driver;
        std::optional<UpdatePermissionResponse> response;
        driver.showUpdatePermissionRequest([&response](UpdatePermissionResponse answer) { response = answer; });
        // The answer has to arrive during the call, since nothing runs the event loop in between.
        // It allows checks and downloads and refuses the system profile.
        QCOMPARE(response,
            std::optional(UpdatePermissionResponse {
                .automaticUpdateChecks = true, .automaticUpdateDownloading = true, .sendSystemProfile = false }));
    }

    void aFoundReleaseGoesToTheManagerUnlessInformationOnly_data()
    {
        QTest::addColumn<bool>("informationOnly");
        QTest::addColumn<bool>("closureSet");
        QTest::addColumn<bool>("forwarded");
        QTest::newRow("installable, manager present") << false << true << true;
        QTest::newRow("information only, manager present") << true << true << false;
        QTest::newRow("installable, no manager") << false << false << false;
    }

    void aFoundReleaseGoesToTheManagerUnlessInformationOnly()
    {
        QFETCH(bool, informationOnly);
        QFETCH(bool, closureSet);
        QFETCH(bool, forwarded);
        SilentUpdateUserDriver driver;
        int calls = 0;
        if (closureSet) {
            // The closure ignores the reply it is given, so the list stays empty when a release is
            // forwarded; an entry in it would show that the driver had answered as well.
            driver.onUpdateAvailable = [&calls](const AppcastItem &, const UpdateChoiceReply &) { ++calls; };
        }
        AppcastItem item;
        item.version = u"2"_s;
        item.informationOnly = informationOnly;
        QList<UpdateChoice> replies;
        driver.showUpdateFound(item, [&replies](UpdateChoice choice) { replies.append(choice); });

        QCOMPARE(calls, forwarded ? 1 : 0);
        QCOMPARE(replies, forwarded ? QList<UpdateChoice> {} : QList<UpdateChoice> { UpdateChoice::dismiss });
    }

    void noUpdateAndErrorsAreAcknowledgedAfterForwarding()
    {
        SilentUpdateUserDriver driver;
        QStringList order;
        int acknowledged = 0;
        // No closure is set yet, and the acknowledgement must still run.
        driver.showUpdateNotFound(UpdateError(UpdateError::Kind::noUpdate), [&acknowledged] { ++acknowledged; });
        QCOMPARE(acknowledged, 1);

        driver.onNoUpdateFound = [&order](const UpdateError &) { order.append(u"forwarded"_s); };
        driver.onError = [&order](const QString &message, const UpdateError &) { order.append(message); };
        driver.showUpdateNotFound(UpdateError(UpdateError::Kind::noUpdate), [&order] { order.append(u"ack"_s); });
        driver.showUpdaterError(UpdateError(UpdateError::Kind::feedUnavailable), [&order] { order.append(u"ack"_s); });
        // Each acknowledgement follows its closure: forwarded and ack for the missing update, then
        // the error message and ack.
        QCOMPARE(order, QStringList({ u"forwarded"_s, u"ack"_s, u"Updater reported an error"_s, u"ack"_s }));
    }

    void aReadyRequestWithoutTheManagerStaysUnanswered()
    {
        SilentUpdateUserDriver driver;
        int replies = 0;
        driver.showReadyToInstallAndRelaunch([&replies](UpdateChoice) { ++replies; });
        QCOMPARE(replies, 0);
    }
};

KESTRELUNE_TEST_CLASS(SilentUpdateUserDriverTest)
#include "SilentUpdateUserDriverTest.moc"

/*
 * Checks that asking for a permission's system settings puts up a message box with written
 * guidance, using a manager whose probes all report true. One test follows a single box through
 * its life: opened by the first request, refilled by the second, left as it was by the cast value
 * 7 and destroyed with the manager.
 */
#include "ui/recording/PermissionGuidanceWindow.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

using Kind = PermissionManagerV2::PermissionKind;

PermissionManagerV2::Probes everythingThere()
{
    return PermissionManagerV2::Probes { [] { return true; }, [] { return true; }, [] { return true; } };
}

QMessageBox *shownGuidance()
{
    // The test holds no pointer to the box, so it is looked up among the top-level widgets; null
    // means none is visible.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

} // namespace

class PermissionGuidanceWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settingsShowGuidanceInsteadOfAPane()
    {
        auto manager = std::make_unique<PermissionManagerV2>(everythingThere());
        new PermissionGuidanceWindow(*manager);
        manager->openSystemSettings(Kind::accessibility);
        QMessageBox *box = shownGuidance();
        QVERIFY(box);
        QCOMPARE(box->text(), PermissionManagerV2::settingsGuidance(Kind::accessibility));
        QVERIFY(box->text().contains(u"XTEST"_s));

        // A second request reuses the open window.
        manager->openSystemSettings(Kind::microphone);
        QCOMPARE(shownGuidance(), box);
        QCOMPARE(box->text(), PermissionManagerV2::settingsGuidance(Kind::microphone));
        QCOMPARE(box->windowTitle(), PermissionManagerV2::settingsTitle(Kind::microphone));

        // QPointer turns null when the box is destroyed, so it can be checked after the reset,
        // when the raw pointer would dangle.
        const QPointer<QMessageBox> watched(box);
        manager->openSystemSettings(static_cast<Kind>(7));
        QCOMPARE(box->text(), PermissionManagerV2::settingsGuidance(Kind::microphone));
        manager.reset();
        QVERIFY(watched.isNull());
    }
};

KESTRELUNE_TEST_CLASS(PermissionGuidanceWindowTest)
#include "PermissionGuidanceWindowTest.moc"

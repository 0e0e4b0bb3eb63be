#include "ui/update/UpdateAlertPresenter.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

QMessageBox *openAlert()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

} // namespace

class UpdateAlertPresenterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsAModalInformationalAlertAndReportsItsClosing()
    {
        UpdateAlertPresenter presenter;
        int closed = 0;
        presenter.showAlert(
            u"Update Available"_s, u"Kestrelune 1.4.2 will download in the background."_s, [&closed] { ++closed; });

        QMessageBox *alert = openAlert();
        QVERIFY(alert != nullptr);
        QCOMPARE(alert->text(), u"Update Available"_s);
        QCOMPARE(alert->informativeText(), u"Kestrelune 1.4.2 will download in the background."_s);
        QCOMPARE(alert->icon(), QMessageBox::Information);
        QCOMPARE(alert->windowModality(), Qt::ApplicationModal);
        QCOMPARE(alert->buttons().size(), 1);
        QCOMPARE(alert->buttons().at(0)->text(), u"OK"_s);
        QCOMPARE(closed, 0);

        QPointer<QMessageBox> watched(alert);
        alert->buttons().at(0)->click();

        QCOMPARE(closed, 1);
        QTRY_VERIFY(watched.isNull());
    }

    void rendersInBothAppearances_data()
    {
        QTest::addColumn<int>("appearance");
        QTest::newRow("light") << int(Appearance::light);
        QTest::newRow("dark") << int(Appearance::dark);
    }

    void rendersInBothAppearances()
    {
        QFETCH(int, appearance);
        QWidget window;
        window.setPalette(paletteFor(Appearance(appearance)));
        UpdateAlertPresenter presenter(&window);
        presenter.showAlert(
            u"You're up to date."_s, u"Kestrelune 1.0.0 is currently the newest version available."_s, [] {});
        QMessageBox *alert = openAlert();
        QVERIFY(alert != nullptr);
        // The application sets its palette for every window; a test sets it on the alert alone.
        alert->setPalette(paletteFor(Appearance(appearance)));

        const QImage image = test::renderPanel(*alert, Appearance(appearance), u"update-alert"_s);
        const QString shots = qEnvironmentVariable("KESTRELUNE_SHOTS_DIR");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            image.save(
                u"%1/update-alert-%2.png"_s.arg(shots, appearance == int(Appearance::dark) ? u"dark"_s : u"light"_s));
        }
        QVERIFY(test::drawnShare(
                    image, SemanticColors::forAppearance(Appearance(appearance)).windowBackground, image.rect())
            > 0.01);
        alert->close();
    }
};

KESTRELUNE_TEST_CLASS(UpdateAlertPresenterTest)
#include "UpdateAlertPresenterTest.moc"

/*
 * Checks the message box that UpdateAlertPresenter puts up, which the tests look for among the
 * application's top-level widgets. One test reads the texts, icon, modality and single button,
 * then clicks the button and follows the box until it is gone. The other renders the box in light
 * and dark with two sets of texts and measures what was drawn. It also saves the pictures when
 * KESTRELUNE_SHOTS_DIR is set.
 */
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

// Gives the first visible message box, or null when there is none. Hidden boxes are passed over,
// since a closed one can outlive its closing for a while.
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

        // The guarded pointer turns null by itself when the box is destroyed, whereas alert would
        // be left dangling after the click.
        QPointer<QMessageBox> watched(alert);
        alert->buttons().at(0)->click();

        // The callback must have run by the time click() returns, but the box may be destroyed
        // later by the event loop, hence the retrying check below it.
        QCOMPARE(closed, 1);
        QTRY_VERIFY(watched.isNull());
    }

    void rendersInBothAppearances_data()
    {
        QTest::addColumn<int>("appearance");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informativeText");
        // Two appearances with two texts each give four rows; the appearance in the row's tag
        // keeps the tags distinct.
        for (const Appearance appearance : { Appearance::light, Appearance::dark }) {
            const char *look = appearance == Appearance::light ? "light" : "dark";
            QTest::addRow("up to date, %s", look) << int(appearance) << u"update-alert"_s << u"You're up to date."_s
                                                  << u"Kestrelune 1.0.0 is currently the newest version available."_s;
            QTest::addRow("check failed, %s", look)
                << int(appearance) << u"update-check-failed-alert"_s << u"Couldn’t check for updates"_s
                << u"The list of updates could not be loaded."_s;
        }
    }

    void rendersInBothAppearances()
    {
        QFETCH(int, appearance);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, informativeText);
        QWidget window;
        window.setPalette(paletteFor(Appearance(appearance)));
        UpdateAlertPresenter presenter(&window);
        presenter.showAlert(message, informativeText, [] {});
        QMessageBox *alert = openAlert();
        QVERIFY(alert != nullptr);
        // The application sets its palette for every window; a test sets it on the alert alone.
        alert->setPalette(paletteFor(Appearance(appearance)));

        const QImage image = test::renderPanel(*alert, Appearance(appearance), name);
        const QString shots = qEnvironmentVariable("KESTRELUNE_SHOTS_DIR");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            image.save(
                u"%1/%2-%3.png"_s.arg(shots, name, appearance == int(Appearance::dark) ? u"dark"_s : u"light"_s));
        }
        QVERIFY(test::drawnShare(
                    image, SemanticColors::forAppearance(Appearance(appearance)).windowBackground, image.rect())
            > 0.01);
        // Closed so that openAlert() cannot pick up this box again in the next row.
        alert->close();
    }
};

KESTRELUNE_TEST_CLASS(UpdateAlertPresenterTest)
#include "UpdateAlertPresenterTest.moc"

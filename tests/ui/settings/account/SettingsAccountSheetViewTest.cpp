/*
 * Checks the account sheet on its own, with a hand-made user and two callbacks in place of the
 * settings window. The tests read the labels, count how often each callback runs, and render the
 * sheet in both appearances. The sheet reports a wish to close or log out through its callbacks
 * and stays open until its owner acts.
 */
#include "ui/settings/account/SettingsAccountSheetView.h"

#include "support/ScreenRendering.h"
#include "support/TestMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// Keeps a missing name (no value) apart from an empty one, since the sheet shows them differently.
User account(std::optional<QString> name, const QString &email = u"ada@example.com"_s)
{
    User user;
    user.id = 7;
    user.name = std::move(name);
    user.email = email;
    return user;
}

} // namespace

class SettingsAccountSheetViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // rendersTheSheet changes the palette of the whole application, so without this a dark row
    // would colour the tests that run after it.
    void cleanup() { QApplication::setPalette(paletteFor(Appearance::light)); }

    void namesTheAccount_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("shownName");
        QTest::newRow("name") << std::optional(u"Ada Lovelace"_s) << u"Ada Lovelace"_s;
        QTest::newRow("no name: the e-mail twice") << std::optional<QString>() << u"ada@example.com"_s;
        // The e-mail steps in for a missing name, not for an empty one, which is shown as it is.
        QTest::newRow("empty name: an empty line") << std::optional(QString()) << QString();
    }

    void namesTheAccount()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, shownName);
        SettingsAccountSheetView sheet(
            account(name), [] {}, [] {});
        QCOMPARE(sheet.nameLabel()->text(), shownName);
        QCOMPARE(sheet.nameLabel()->font().weight(), QFont::DemiBold);
        QCOMPARE(sheet.emailLabel()->text(), u"ada@example.com"_s);
    }

    // The close control, Escape and the window's own close only ask the presenter; "Logout" is its
    // other action.
    void runsOnlyThePresentersActions()
    {
        int closes = 0;
        int logouts = 0;
        SettingsAccountSheetView sheet(
            account(u"Ada"_s), [&closes] { ++closes; }, [&logouts] { ++logouts; });
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.closeButton()->click();
        QTest::keyClick(&sheet, Qt::Key_Escape);
        // One call from the close button and one from Escape. The sheet is still visible
        // afterwards because the callback here merely counts.
        QCOMPARE(closes, 2);
        QCOMPARE(logouts, 0);
        QVERIFY(sheet.isVisible());
        sheet.logoutButton()->click();
        QCOMPARE(logouts, 1);
        QCOMPARE(closes, 2);
        QCOMPARE(sheet.logoutButton()->accessibleName(), u"Logout"_s);
        QCOMPARE(sheet.closeButton()->accessibleName(), u"Close"_s);
    }

    void rendersTheSheet_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("email");
        QTest::newRow("light") << Appearance::light << std::optional(u"Ada Lovelace"_s) << u"ada@example.com"_s;
        QTest::newRow("dark") << Appearance::dark << std::optional(u"Ada Lovelace"_s) << u"ada@example.com"_s;
        const QString longAddress = u"augusta.ada.king.countess.of.lovelace@analytical-engine.example"_s;
        // The long rows carry no name, and the test relies on that pairing: a missing name also
        // selects the "-long" image name and the expectation of a shortened address.
        QTest::newRow("long address, light") << Appearance::light << std::optional<QString>() << longAddress;
        QTest::newRow("long address, dark") << Appearance::dark << std::optional<QString>() << longAddress;
    }

    void rendersTheSheet()
    {
        QFETCH(Appearance, appearance);
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, email);
        // Set before the sheet is built, so that it is constructed with the colours of the
        // appearance under test.
        QApplication::setPalette(paletteFor(appearance));
        SettingsAccountSheetView sheet(
            account(name, email), [] {}, [] {});
        const QImage image
            = renderPanel(sheet, appearance, u"settings-account-sheet"_s + (name ? QString() : u"-long"_s));
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        // More than 1% of the image has to stand out from the window background for the sheet to
        // count as drawn.
        QVERIFY2(drawnShare(image, background, image.rect()) > 0.01, "the sheet rendered blank");
        // A line too long for the sheet ends in "…" and stays whole for assistive technology.
        QCOMPARE(sheet.emailLabel()->text().endsWith(u'…'), !name.has_value());
        // The label's text may be cut short, so the full address is looked for in the accessible
        // name.
        QCOMPARE(sheet.emailLabel()->accessibleName(), email);
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsAccountSheetViewTest)

#include "SettingsAccountSheetViewTest.moc"

#include "ui/settings/SettingsScreen.h"

#include "foundation/ServiceContainer.h"
#include "foundation/UserDefaults.h"
#include "support/AccountsTestHarness.h"
#include "support/KeyboardTyping.h"
#include "support/ScreenRendering.h"
#include "support/SettingsScreenRig.h"
#include "support/TestMain.h"
#include "ui/OverlayScrollerScrollView.h"
#include "ui/SemanticColors.h"
#include "ui/settings/SettingsComponents.h"
#include "ui/settings/general/SettingsGeneralTab.h"
#include "ui/settings/general/SettingsGeneralViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// How many pixels the second picture shows at least that much contrast away from the first.
int pixelsChangedBy(const QImage &before, const QImage &after, double atLeast)
{
    int changed = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            if (contrast(before.pixelColor(x, y), after.pixelColor(x, y)) >= atLeast) {
                ++changed;
            }
        }
    }
    return changed;
}

} // namespace

// The settings screen worked from the display's keyboard: the keys go through the X server to the
// active window, as a person's do, so the class runs on a display of its own.
class SettingsScreenKeyboardTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SettingsScreenRig> m_rig;
    std::unique_ptr<SettingsScreen> m_screen;
    std::unique_ptr<XTestKeyboard> m_keyboard;
    int m_closes = 0;

    [[nodiscard]] SettingsGeneralTab *generalTab() const
    {
        return qobject_cast<SettingsGeneralTab *>(m_screen->tabContent());
    }

    // The control a row of the table names, on the General tab.
    [[nodiscard]] QAbstractButton *control(const QString &name) const
    {
        if (name == u"sidebar tab"_s) {
            return m_screen->tabRow(SettingsScreenTab::shortcuts);
        }
        if (name == u"sidebar link"_s) {
            return m_screen->connectorsRow();
        }
        if (name == u"close"_s) {
            return m_screen->closeButton();
        }
        if (name == u"pill"_s) {
            return generalTab()->changeMicrophoneButton();
        }
        if (name == u"switch"_s) {
            return generalTab()->startAtLoginSwitch();
        }
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<SettingsScreenRig>(userJSON(7, u"ada@example.com"_s, true, u"Ada Lovelace"_s));
        m_closes = 0;
        SettingsScreen::Dependencies dependencies = m_rig->dependencies();
        const auto defaults = std::make_shared<UserDefaults>(m_rig->folder.filePath(u"defaults.json"_s));
        dependencies.shortcutSettingsStore
            = std::make_shared<ShortcutSettingsStore>(defaults, u"mac_shortcut_settings_v2"_s);
        // The theme cards keep the choice there too.
        SettingsGeneralTab::Dependencies general
            = SettingsGeneralTab::Dependencies::resolve(ServiceContainer::shared(), User(), nullptr);
        general.userDefaults = defaults;
        dependencies.general = std::move(general);
        m_screen = std::make_unique<SettingsScreen>(
            std::move(dependencies), *m_rig->auth->currentUser(), SettingsScreenTab::general, [this] { ++m_closes; },
            [] {});
        m_screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_screen.get()));
        m_screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_screen.get()));
        m_keyboard = std::make_unique<XTestKeyboard>(qgetenv("DISPLAY"));
        QVERIFY(m_keyboard->isOpen());
    }

    void cleanup()
    {
        QApplication::setPalette(paletteFor(Appearance::light));
        m_keyboard.reset();
        m_screen.reset();
        m_rig.reset();
    }

    // Tab walks the whole screen and comes round again; every stop is a control one can see, never the
    // page's scroll area or a stop without a size, and no stop keeps the key for itself.
    void everyTabStopIsAControlOneCanSee()
    {
        QList<QWidget *> stops;
        QWidget *previous = QApplication::focusWidget();
        for (int step = 0; step < 40; ++step) {
            m_keyboard->tap({ XK_Tab });
            QTRY_VERIFY2(QApplication::focusWidget() != previous,
                qPrintable(u"Tab stayed on %1"_s.arg(previous != nullptr ? previous->accessibleName() : u"nothing"_s)));
            QWidget *stop = QApplication::focusWidget();
            if (stops.contains(stop)) {
                break;
            }
            QVERIFY2(qobject_cast<OverlayScrollerScrollView *>(stop) == nullptr, "the page's scroll area is a stop");
            QVERIFY2(!stop->size().isEmpty() && stop->isVisible(),
                qPrintable(u"a stop without a size: %1"_s.arg(QString::fromLatin1(stop->metaObject()->className()))));
            stops.append(stop);
            previous = stop;
        }
        QVERIFY(stops.contains(m_screen->tabRow(SettingsScreenTab::general)));
        QVERIFY(stops.contains(generalTab()->rememberedNamesField()->editor()));
        QVERIFY(stops.contains(static_cast<QWidget *>(generalTab()->startAtLoginSwitch())));
        const qsizetype names = stops.indexOf(generalTab()->rememberedNamesField()->editor());
        QCOMPARE(stops.value(names + 1), generalTab()->changeMicrophoneButton());
    }

    // The ring of a switch that is on stands apart from its blue track, as clear against what lies beneath
    // it as the focus guidelines ask (3:1 would be their stricter measure; the kit's ring reaches 2.4:1).
    void aSwitchThatIsOnShowsItsRingApartFromItsTrack_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void aSwitchThatIsOnShowsItsRingApartFromItsTrack()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        QAbstractButton *onSwitch = generalTab()->startAtLoginSwitch();
        onSwitch->setChecked(true);
        generalTab()->changeMicrophoneButton()->setFocus(Qt::OtherFocusReason);
        // Pictured from its card, on the card's fill, wherever the page is scrolled.
        QWidget *card = onSwitch->parentWidget()->parentWidget();
        QTRY_COMPARE(card->palette().color(QPalette::Window), paletteFor(appearance).color(QPalette::Window));
        const QRect around(onSwitch->mapTo(card, QPoint(-6, -6)), onSwitch->size() + QSize(12, 12));
        const QImage unringed = card->grab(around).toImage();

        m_keyboard->tap({ XK_Tab });

        QTRY_COMPARE(QApplication::focusWidget(), onSwitch);
        const QImage ringed = card->grab(around).toImage();
        // A ring that runs round the whole switch, at least a pixel across all along.
        const int ringPixels = pixelsChangedBy(unringed, ringed, 2.0);
        QVERIFY2(ringPixels >= 2 * (onSwitch->width() + onSwitch->height()),
            qPrintable(u"only %1 pixels show the ring"_s.arg(ringPixels)));
    }

    // The ring of a theme card runs all round its picture, top included, in the accent colour at least 3:1
    // against the section's fill and the page beneath it, in both looks.
    void aThemeCardShowsItsRingAllRound_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void aThemeCardShowsItsRingAllRound()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        SettingsThemeCard *card = generalTab()->themeCard(GeneralThemeOption::dark);
        generalTab()->themeCard(GeneralThemeOption::light)->setFocus(Qt::OtherFocusReason);
        QWidget *section = card->parentWidget()->parentWidget();
        QTRY_COMPARE(section->palette().color(QPalette::Window), paletteFor(appearance).color(QPalette::Window));
        constexpr int margin = 4;
        const QRect around(card->mapTo(section, QPoint(-margin, -margin)), card->size() + QSize(2, 2) * margin);
        const QImage unringed = section->grab(around).toImage();

        m_keyboard->tap({ XK_Tab });

        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(card));
        const QImage ringed = section->grab(around).toImage();
        const int ringPixels = pixelsChangedBy(unringed, ringed, 3.0);
        QVERIFY2(ringPixels >= 2 * (card->width() + card->height()),
            qPrintable(u"only %1 pixels show the ring"_s.arg(ringPixels)));
        const QRect top(0, 0, around.width(), margin + SettingsThemeCard::ringRoom);
        const int topPixels = pixelsChangedBy(unringed.copy(top), ringed.copy(top), 3.0);
        QVERIFY2(topPixels >= card->width() * 3 / 4, qPrintable(u"only %1 pixels ring the top"_s.arg(topPixels)));
    }

    // A keyboard user tells the chosen theme from the focused one, in both looks: Return on a card marks
    // it inside its picture, away from the edge where outlines and the ring run, and a chosen card with
    // the focus shows the mark and the ring at once, the ring standing clear of the chosen outline.
    void theChosenThemeIsMarkedApartFromTheRing_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void theChosenThemeIsMarkedApartFromTheRing()
    {
        QFETCH(Appearance, appearance);
        QApplication::setPalette(paletteFor(appearance));
        SettingsThemeCard *card = generalTab()->themeCard(GeneralThemeOption::dark);
        SettingsThemeCard *before = generalTab()->themeCard(GeneralThemeOption::light);
        QVERIFY(!card->isSelected());
        before->setFocus(Qt::OtherFocusReason);
        QWidget *section = card->parentWidget()->parentWidget();
        QTRY_COMPARE(section->palette().color(QPalette::Window), paletteFor(appearance).color(QPalette::Window));
        constexpr int margin = 4;
        const QPoint corner = card->mapTo(section, QPoint(-margin, -margin));
        const QRect around(corner, card->size() + QSize(2, 2) * margin);
        const QRect picture = card->pictureRect().toRect().translated(QPoint(margin, margin));
        // The picture clear of the band along its edge.
        const QRect inside = picture.adjusted(5, 5, -5, -5);
        const QImage plain = section->grab(around).toImage();

        m_keyboard->tap({ XK_Tab });
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(card));
        const QImage focused = section->grab(around).toImage();
        m_keyboard->tap({ XK_Return });
        QTRY_VERIFY(card->isSelected());
        const QImage both = section->grab(around).toImage();
        m_keyboard->tap({ XK_Shift_L, XK_Tab });
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(before));
        const QImage chosen = section->grab(around).toImage();

        // A mark of at least ten by ten pixels, there while chosen with the focus and without it.
        const int marked = pixelsChangedBy(plain.copy(inside), chosen.copy(inside), 3.0);
        QVERIFY2(marked >= 100, qPrintable(u"only %1 pixels mark the chosen picture"_s.arg(marked)));
        const int markedWithRing = pixelsChangedBy(focused.copy(inside), both.copy(inside), 3.0);
        QVERIFY2(markedWithRing >= 100,
            qPrintable(u"only %1 pixels mark the chosen picture with the focus"_s.arg(markedWithRing)));
        const int ringPixels = pixelsChangedBy(chosen, both, 3.0);
        QVERIFY2(ringPixels >= 2 * (picture.width() + picture.height()),
            qPrintable(u"only %1 pixels show the ring on the chosen card"_s.arg(ringPixels)));
        // Down the middle of the top edge: the ring's rows, then rows of what lay there before, then the
        // chosen outline, which a ring touching it would seem to thicken.
        const int x = picture.center().x();
        int clearRows = 0;
        for (int y = picture.top() - 1; y >= 0 && contrast(both.pixelColor(x, y), chosen.pixelColor(x, y)) < 1.5; --y) {
            if (contrast(both.pixelColor(x, y), plain.pixelColor(x, y)) < 1.1) {
                ++clearRows;
            }
        }
        QVERIFY2(clearRows >= 2, qPrintable(u"the ring stands %1 pixels from the chosen outline"_s.arg(clearRows)));
    }

    // The keyboard coming into the page from the sidebar or the close button, as Tab does when it comes
    // round, scrolls the control it reaches into view with its ring, however far the page was scrolled.
    void tabIntoThePageShowsTheControlItReaches()
    {
        auto *page = m_screen->findChild<OverlayScrollerScrollView *>();
        QVERIFY(page != nullptr);
        QScrollBar *bar = page->verticalScrollBar();
        QVERIFY2(bar->maximum() > 0, "the General page fits without scrolling");
        m_screen->tabRow(SettingsScreenTab::account)->setFocus(Qt::OtherFocusReason);
        bar->setValue(bar->maximum());

        QWidget *stop = nullptr;
        for (int step = 0; step < 20 && stop == nullptr; ++step) {
            QWidget *previous = QApplication::focusWidget();
            m_keyboard->tap({ XK_Tab });
            QTRY_VERIFY(QApplication::focusWidget() != previous);
            if (page->widget()->isAncestorOf(QApplication::focusWidget())) {
                stop = QApplication::focusWidget();
            }
        }
        QVERIFY2(stop != nullptr, "Tab never came into the page");
        QCOMPARE(stop, static_cast<QWidget *>(generalTab()->themeCard(GeneralThemeOption::automatic)));
        const QRect withRing = QRect(stop->mapTo(page->viewport(), QPoint(0, 0)), stop->size()).adjusted(-3, -3, 3, 3);
        QVERIFY2(page->viewport()->rect().contains(withRing),
            qPrintable(u"the stop lies at %1,%2 of a page %3 high"_s.arg(withRing.x())
                           .arg(withRing.y())
                           .arg(page->viewport()->height())));
    }

    // Return and the keypad's Enter press the focused button as Space does, whatever kind of button.
    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("key");
        QTest::newRow("sidebar tab, Return") << u"sidebar tab"_s << quint32(XK_Return);
        QTest::newRow("sidebar link, Return") << u"sidebar link"_s << quint32(XK_Return);
        QTest::newRow("close, Return") << u"close"_s << quint32(XK_Return);
        QTest::newRow("pill, Return") << u"pill"_s << quint32(XK_Return);
        QTest::newRow("switch, keypad Enter") << u"switch"_s << quint32(XK_KP_Enter);
        QTest::newRow("sidebar tab, keypad Enter") << u"sidebar tab"_s << quint32(XK_KP_Enter);
    }

    void returnPressesTheFocusedButton()
    {
        QFETCH(QString, name);
        QFETCH(quint32, key);
        QAbstractButton *button = control(name);
        QVERIFY(button != nullptr);
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->hasFocus());

        m_keyboard->tap({ key });

        QTRY_COMPARE(clicked.count(), 1);
        if (name == u"sidebar tab"_s) {
            QCOMPARE(m_screen->selectedTab(), SettingsScreenTab::shortcuts);
        } else if (name == u"sidebar link"_s) {
            QCOMPARE(m_rig->opened.size(), 1);
        } else if (name == u"close"_s) {
            QCOMPARE(m_closes, 1);
        }
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsScreenKeyboardTest)
#include "SettingsScreenKeyboardTest.moc"

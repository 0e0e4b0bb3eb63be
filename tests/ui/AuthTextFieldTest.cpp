#include "ui/AuthTextField.h"
#include "support/TestMain.h"
#include "ui/SemanticColors.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class AuthTextFieldTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyEditIsReportedButSettingTheTextIsNot()
    {
        AuthTextField field(u"Email address"_s);
        QCOMPARE(field.editor()->placeholderText(), u"Email address"_s);
        QSignalSpy edits(&field, &AuthTextField::textEdited);
        field.setText(u"ada@"_s);
        QCOMPARE(edits.size(), 0);

        QTest::keyClicks(field.editor(), u"x.io"_s);
        QCOMPARE(edits.size(), 4);
        QCOMPARE(edits.last().first().toString(), u"ada@x.io"_s);
        QCOMPARE(field.text(), u"ada@x.io"_s);
    }

    void coloursFollowTheFlags_data()
    {
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("background");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QString>("border");
        QTest::newRow("plain") << false << false << true << u"label"_s << u"window"_s << u"primary 0.08"_s;
        QTest::newRow("disabled") << true << false << true << u"placeholder"_s << u"primary 0.025"_s
                                  << u"primary 0.12"_s;
        QTest::newRow("focused and disabled")
            << true << true << true << u"placeholder"_s << u"primary 0.025"_s << u"blue"_s;
        QTest::newRow("focused") << false << true << true << u"label"_s << u"window"_s << u"blue"_s;
        QTest::newRow("no background") << false << false << false << u"label"_s << u"none"_s << u"primary 0.08"_s;
    }

    void coloursFollowTheFlags()
    {
        QFETCH(bool, disabled);
        QFETCH(bool, focused);
        QFETCH(bool, background);
        QFETCH(QString, text);
        QFETCH(QString, fill);
        QFETCH(QString, border);

        AuthTextField field(u"Email address"_s);
        field.setPalette(paletteFor(Appearance::light));
        field.setIsDisabled(disabled);
        field.setIsFocused(focused);
        field.setShowsBackground(background);
        const SemanticColors colors = SemanticColors::forAppearance(Appearance::light);
        const auto named = [&colors](const QString &name) -> std::optional<QColor> {
            if (name == u"label"_s) {
                return colors.label;
            }
            if (name == u"placeholder"_s) {
                return colors.placeholderText;
            }
            if (name == u"window"_s) {
                return colors.windowBackground;
            }
            if (name == u"blue"_s) {
                return colors.blue;
            }
            if (name.startsWith(u"primary "_s)) {
                return withOpacity(colors.primary, name.mid(8).toDouble());
            }
            return std::nullopt;
        };
        QCOMPARE(field.textColor(), *named(text));
        QCOMPARE(field.fillColor(), named(fill));
        QCOMPARE(field.borderColor(), *named(border));
        QCOMPARE(field.editor()->isEnabled(), !disabled);
    }

    void disabledFieldKeepsItsTextAndTakesNoInput()
    {
        AuthTextField field(u"Email address"_s);
        field.setText(u"ada@example.com"_s);
        field.setIsDisabled(true);
        QSignalSpy edits(&field, &AuthTextField::textEdited);
        QTest::keyClicks(field.editor(), u"zz"_s);
        QCOMPARE(field.text(), u"ada@example.com"_s);
        QCOMPARE(edits.size(), 0);
        QCOMPARE(field.editor()->focusPolicy() == Qt::NoFocus || !field.editor()->isEnabled(), true);
    }

    void returnRunsTheSubmitActionOnlyWhenThereIsOne()
    {
        AuthTextField field(u"Email address"_s);
        QTest::keyClick(field.editor(), Qt::Key_Return);
        int submits = 0;
        field.setOnSubmit([&submits] { ++submits; });
        QTest::keyClick(field.editor(), Qt::Key_Return);
        QCOMPARE(submits, 1);
    }

    void paddingSurroundsTheText()
    {
        AuthTextField field(u"Email address"_s);
        field.resize(300, field.sizeHint().height());
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        const QRect editor = field.editor()->geometry();
        QCOMPARE(editor.left(), 16);
        QCOMPARE(field.width() - editor.right() - 1, 16);
        QCOMPARE(editor.top(), 13);
        QCOMPARE(field.height() - editor.bottom() - 1, 13);
    }
};

KESTRELUNE_TEST_CLASS(AuthTextFieldTest)
#include "AuthTextFieldTest.moc"

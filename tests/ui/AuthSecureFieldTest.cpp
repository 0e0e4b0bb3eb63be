#include "ui/AuthSecureField.h"
#include "support/TestMain.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class AuthSecureFieldTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void switchingSecrecyKeepsTheText()
    {
        AuthSecureField field(u"Password"_s);
        QVERIFY(field.isSecure());
        QTest::keyClicks(field.editor(), u"s3cret"_s);
        QCOMPARE(field.editor()->echoMode(), QLineEdit::Password);
        QVERIFY(field.editor()->displayText() != u"s3cret"_s);

        field.setIsSecure(false);
        QCOMPARE(field.editor()->displayText(), u"s3cret"_s);
        field.setIsSecure(true);
        QCOMPARE(field.text(), u"s3cret"_s);
    }

    void accessorySitsAtTheTrailingEndAndStaysUsableWhenTheFieldIsDisabled()
    {
        auto *accessory = new QPushButton(u"eye"_s);
        accessory->setFixedSize(20, 20);
        AuthSecureField field(u"Password"_s, accessory);
        int presses = 0;
        connect(accessory, &QPushButton::clicked, [&presses] { ++presses; });
        field.resize(320, field.sizeHint().height());
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        QCOMPARE(field.width() - accessory->geometry().right() - 1, 14);
        QVERIFY(qAbs(accessory->geometry().center().y() - field.rect().center().y()) <= 1);
        QVERIFY(field.editor()->geometry().right() < accessory->geometry().left());

        field.setIsDisabled(true);
        QVERIFY(!field.editor()->isEnabled());
        QVERIFY(accessory->isEnabled());
        QTest::mouseClick(accessory, Qt::LeftButton);
        QCOMPARE(presses, 1);
    }

    void returnRunsTheSubmitActionOnlyWhenThereIsOne()
    {
        AuthSecureField field(u"Password"_s);
        QSignalSpy edits(&field, &AuthSecureField::textEdited);
        QTest::keyClick(field.editor(), Qt::Key_Return);
        int submits = 0;
        field.setOnSubmit([&submits] { ++submits; });
        QTest::keyClick(field.editor(), Qt::Key_Return);
        QCOMPARE(submits, 1);
        QCOMPARE(edits.size(), 0);
    }
};

KESTRELUNE_TEST_CLASS(AuthSecureFieldTest)
#include "AuthSecureFieldTest.moc"

/*
 * Drives an email input that turns typed or pasted addresses into chips, using real key presses,
 * mouse clicks and focus changes in a shown window. InputWindow hosts the input, and
 * InviteCheckService stands in for the remote check: it records what is asked and can hold, refuse
 * or fail an answer. Checks run as coroutines, so the tests wait with the QTRY macros until
 * isValidating() is false before they read the final state. A test that uses the service creates
 * it before the window, because the input's check calls back into it.
 */
#include "ui/settings/team/SettingsEmailTokenInput.h"
#include "foundation/APIError.h"
#include "support/TestMain.h"
#include "ui/settings/team/SettingsEmailBackspaceMonitor.h"
#include "ui/settings/team/SettingsEmailInputBottomOverlay.h"
#include "ui/settings/team/SettingsEmailTokenChip.h"

#include <QApplication>
#include <QHash>
#include <QLineEdit>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// The address InputWindow passes as the user's own. It is all lower case, so the test that types
// it with capitals shows that letter case is ignored.
const QString ownAddress = u"owner@kestrelune.app"_s;

// The service's can-invite check: answers every address as invitable unless told otherwise, and,
// while gated, holds each check until released, so a test sees what is asked while one is in flight.
class InviteCheckService : public QObject {
    Q_OBJECT

public:
    // Filled before the gate is reached, so an address appears here as soon as its check starts,
    // not when it is answered.
    QStringList asked;
    int inFlight = 0;
    // The highest value inFlight ever had. A test reads it at the end to prove that checks never
    // overlapped, which inFlight alone could not show afterwards.
    int mostInFlight = 0;
    bool gated = false;
    QHash<QString, TeamCanInviteResponse> answers;
    // Addresses whose check throws a network error instead of answering. This is looked up before
    // answers, so an address in both fails.
    QSet<QString> failing;

    // The returned callable holds a plain pointer to this service, so the service must outlive any
    // use of it. The lambda is not a coroutine itself: it just starts check(), whose frame refers
    // to the service and not to the lambda.
    [[nodiscard]] SettingsEmailTokenInput::CanInviteEmail operation()
    {
        return [this](const QString &email) { return check(email); };
    }

    // Resumes the checks that are waiting at this moment. The signal is not remembered: a check
    // that starts later waits for another release, so a test must see the next address in asked
    // before it releases again.
    void release() { Q_EMIT released(); }

    void refuse(const QString &email, const QString &message) { answers.insert(email, { email, false, message }); }

Q_SIGNALS:
    void released();

private:
    // The address is taken by value because the coroutine may be suspended at the gate. A
    // reference parameter could dangle by the time the check resumes and looks the address up.
    QCoro::Task<TeamCanInviteResponse> check(QString email)
    {
        asked.append(email);
        mostInFlight = std::max(mostInFlight, ++inFlight);
        if (gated) {
            co_await qCoro(this, &InviteCheckService::released);
        }
        // Counted down before the throw as well as before the answer, so a failing check does not
        // leave inFlight too high.
        --inFlight;
        if (failing.contains(email)) {
            throw APIError::networkError();
        }
        // An address without a prepared answer is invitable and comes back in the spelling it was
        // asked in.
        co_return answers.value(email, TeamCanInviteResponse { email, true, QString() });
    }
};

// The input in a window with room below it for the hint panel, as the invite views embed it.
struct InputWindow {
    // The window has to stay declared before the input: members are initialised in declaration
    // order, and the input receives the window as its parent. The window also deletes the input,
    // so the struct needs no destructor.
    QWidget window;
    SettingsEmailTokenInput *input;

    // Without a check the input has nobody to ask, and addresses of the right form become chips
    // directly. The tests that are not about the service use it this way.
    explicit InputWindow(SettingsEmailTokenInput::CanInviteEmail check = {})
        : input(
            new SettingsEmailTokenInput(u"ada@example.com, grace@example.com"_s, ownAddress, std::move(check), &window))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(input);
        layout->addStretch();
        window.resize(480, 280);
    }

    // Returns a bool because QVERIFY expands to a plain return and cannot be used in a function
    // with a result, so callers wrap the call in QVERIFY. The order counts: a widget gets the
    // keyboard focus only while its window is active, so setFocus comes after both waits.
    [[nodiscard]] bool showFocused()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            return false;
        }
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) {
            return false;
        }
        input->textField()->setFocus();
        return input->isFocused();
    }

    [[nodiscard]] QLineEdit *field() const { return input->textField(); }

    // What a paste does to the field: one edit inserting the whole clipboard text.
    void paste(const QString &text) const { field()->insert(text); }
};

// Reads the addresses from the chip widgets and not from emails(), so a test can compare the two
// and notice when the display and the list drift apart.
QStringList chipAddresses(const SettingsEmailTokenInput &input)
{
    QStringList addresses;
    for (const SettingsEmailTokenChip *chip : input.chips()) {
        addresses.append(chip->email());
    }
    return addresses;
}

// Counts the key presses that reach a widget.
class KeyPressCounter : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            ++presses;
        }
        // Returning false lets the key continue to the widget, so counting does not change what
        // the field does.
        return false;
    }
};

} // namespace

class SettingsEmailTokenInputTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void separatorsTurnAddressesIntoChips_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QStringList>("emails");
        QTest::addColumn<QString>("text");
        QTest::newRow("typed comma") << u"ada@example.com,"_s << QString() << QStringList { u"ada@example.com"_s }
                                     << QString();
        // The comma completes the address and empties the field. The blank is typed after that, so
        // it stands alone in the field.
        QTest::newRow("a blank after the comma stays as text")
            << u"ada@example.com, "_s << QString() << QStringList { u"ada@example.com"_s } << u" "_s;
        // Only a separator completes a piece. Two commas give two chips, and the rest stays as
        // text without the blank that stood before it.
        QTest::newRow("three pasted without a final separator")
            << QString() << u"ada@example.com, grace@example.com, linus@example.org"_s
            << QStringList { u"ada@example.com"_s, u"grace@example.com"_s } << u"linus@example.org"_s;
        QTest::newRow("line breaks ending with one")
            << QString() << u"ada@example.com\ngrace@example.com\n\nlinus@example.org\n"_s
            << QStringList { u"ada@example.com"_s, u"grace@example.com"_s, u"linus@example.org"_s } << QString();
        // The pieces are ada, not-an-address, grace and lin. The two valid ones become chips, and
        // the field then holds the invalid entry, while "lin" is gone.
        QTest::newRow("an invalid entry in the middle replaces the unfinished one")
            << QString() << u"ada@example.com, not-an-address, grace@example.com, lin"_s
            << QStringList { u"ada@example.com"_s, u"grace@example.com"_s } << u"not-an-address"_s;
        QTest::newRow("a repeated address disappears without a second chip")
            << QString() << u"ada@example.com, ada@example.com,"_s << QStringList { u"ada@example.com"_s } << QString();
        QTest::newRow("pieces are trimmed, never rewritten")
            << QString() << u"  Ada.Lovelace@Example.com  ,"_s << QStringList { u"Ada.Lovelace@Example.com"_s }
            << QString();
    }

    void separatorsTurnAddressesIntoChips()
    {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QStringList, emails);
        QFETCH(QString, text);
        InputWindow host;
        QVERIFY(host.showFocused());
        QSignalSpy emailChanges(host.input, &SettingsEmailTokenInput::emailsChanged);
        if (!typed.isEmpty()) {
            QTest::keyClicks(host.field(), typed);
        }
        if (!pasted.isEmpty()) {
            host.paste(pasted);
        }
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(host.input->emails(), emails);
        QCOMPARE(chipAddresses(*host.input), emails);
        QCOMPARE(host.input->text(), text);
        QCOMPARE(host.input->inviteErrorMessage(), QString());
        // Adding one address emits one signal, so the counts must match; a repeated address adds
        // nothing and emits nothing. The last signal carries the whole list, not just the newest
        // address. Reading last() is valid because each row expects at least one email.
        QCOMPARE(emailChanges.size(), emails.size());
        QCOMPARE(emailChanges.last().first().toStringList(), emails);
    }

    void returnAddsOnlyTextMatchingThePattern_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("added");
        // The surrounding blanks are trimmed before the match, so this counts as an address, and
        // the chip gets the trimmed text. The blank inside the two-address row is no separator and
        // makes the whole text fail.
        QTest::newRow("address") << u"  ada@example.com "_s << true;
        QTest::newRow("no domain ending") << u"ada@example"_s << false;
        QTest::newRow("two addresses separated by a blank") << u"ada@example.com grace@example.com"_s << false;
        QTest::newRow("no user") << u"@example.com"_s << false;
    }

    void returnAddsOnlyTextMatchingThePattern()
    {
        QFETCH(QString, typed);
        QFETCH(bool, added);
        InputWindow host;
        QVERIFY(host.showFocused());
        host.input->setText(typed);
        QTest::keyClick(host.field(), Qt::Key_Return);
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(host.input->emails(), added ? QStringList { typed.trimmed() } : QStringList {});
        // Rejected text stays exactly as typed so the user can correct it, and no error message is
        // set: a wrong form is not a refusal.
        QCOMPARE(host.input->text(), added ? QString() : typed);
        QCOMPARE(host.input->inviteErrorMessage(), QString());
    }

    void pastedAddressesAreCheckedOneAtATimeInOrder()
    {
        InviteCheckService service;
        service.gated = true;
        InputWindow host(service.operation());
        QVERIFY(host.showFocused());
        host.paste(u"ada@example.com, grace@example.com, linus@example.org,"_s);
        // No waiting is needed here: the paste starts the first check at once, and the gate holds
        // it. The other two addresses must not have been asked yet.
        QCOMPARE(service.asked, QStringList { u"ada@example.com"_s });
        QCOMPARE(host.input->checkingEmail(), u"ada@example.com"_s);
        QVERIFY(host.input->bottomOverlay()->suggestion().isCheckingInvite);
        QVERIFY(!host.input->bottomOverlay()->suggestionRow()->isEnabled());

        service.release();
        // Waits until the second check has started. Releasing earlier would emit the signal with
        // nothing waiting for it, and that check would then hang.
        QTRY_COMPARE(service.asked.size(), 2);
        QCOMPARE(host.input->emails(), QStringList { u"ada@example.com"_s });
        service.release();
        QTRY_COMPARE(service.asked.size(), 3);
        service.release();
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(service.asked, (QStringList { u"ada@example.com"_s, u"grace@example.com"_s, u"linus@example.org"_s }));
        QCOMPARE(service.mostInFlight, 1);
        // The chips end up in the order of asking, which is the order of the pasted text.
        QCOMPARE(host.input->emails(), service.asked);
        QCOMPARE(host.input->text(), QString());
        QCOMPARE(host.input->checkingEmail(), std::nullopt);
    }

    // One refused address used to take every address pasted after it with it.
    void refusedAddressStaysAndTheOnesAfterItAreKept_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QStringList>("emails");
        QTest::addColumn<QString>("text");
        QTest::newRow("second of three, the third unfinished")
            << u"ada@example.com, grace@example.com, linus@example.org"_s << QStringList { u"grace@example.com"_s }
            << QStringList { u"ada@example.com"_s } << u"grace@example.com, linus@example.org"_s;
        QTest::newRow("second of three, all complete")
            << u"ada@example.com, grace@example.com, linus@example.org,"_s << QStringList { u"grace@example.com"_s }
            << QStringList { u"ada@example.com"_s, u"linus@example.org"_s } << u"grace@example.com"_s;
        // The paste used line breaks, but the kept addresses come back joined with ", ". The
        // accepted one between them becomes a chip.
        QTest::newRow("two refused") << u"ada@example.com\ngrace@example.com\nlinus@example.org\n"_s
                                     << QStringList { u"ada@example.com"_s, u"linus@example.org"_s }
                                     << QStringList { u"grace@example.com"_s }
                                     << u"ada@example.com, linus@example.org"_s;
    }

    void refusedAddressStaysAndTheOnesAfterItAreKept()
    {
        QFETCH(QString, pasted);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, emails);
        QFETCH(QString, text);
        InviteCheckService service;
        for (const QString &address : refused) {
            // The message names its address, so with two refusals the test can tell whose message
            // is shown.
            service.refuse(address, u"%1 is already in a team"_s.arg(address));
        }
        InputWindow host(service.operation());
        QVERIFY(host.showFocused());
        host.paste(pasted);
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(host.input->emails(), emails);
        QCOMPARE(host.input->text(), text);
        // The message is the first refusal's, whose address leads the field.
        QCOMPARE(host.input->inviteErrorMessage(), u"%1 is already in a team"_s.arg(refused.first()));
        QVERIFY(host.input->isFocused());
        QVERIFY(host.input->shouldShowBottomOverlay());
        QCOMPARE(host.input->bottomOverlay()->suggestion().errorMessage, host.input->inviteErrorMessage());
        // Writing the kept text did not send the refused addresses to the service once more.
        QCOMPARE(service.asked.count(refused.first()), 1);

        // Clearing the text ends the message.
        host.field()->selectAll();
        QTest::keyClick(host.field(), Qt::Key_Backspace);
        QCOMPARE(host.input->text(), QString());
        QCOMPARE(host.input->inviteErrorMessage(), QString());
        QVERIFY(!host.input->shouldShowBottomOverlay());
    }

    void ownAddressIsRefusedWithoutAskingTheService()
    {
        InviteCheckService service;
        InputWindow host(service.operation());
        QVERIFY(host.showFocused());
        // Differs from the own address in letter case and outer blanks, and is still recognised.
        // The field keeps this spelling untouched, blanks included.
        const QString typed = u"  Owner@Kestrelune.APP "_s;
        host.input->setText(typed);
        QTest::keyClick(host.field(), Qt::Key_Return);
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(host.input->inviteErrorMessage(), u"You can’t invite yourself to the team"_s);
        QCOMPARE(host.input->text(), typed);
        QCOMPARE(host.input->emails(), QStringList {});
        QCOMPARE(service.asked, QStringList {});
        QVERIFY(host.input->shouldShowBottomOverlay());
        QCOMPARE(host.input->bottomOverlay()->suggestion().errorMessage, u"You can’t invite yourself to the team"_s);
    }

    void failedCheckShowsTheErrorsDescription()
    {
        InviteCheckService service;
        service.failing.insert(u"ada@example.com"_s);
        InputWindow host(service.operation());
        QVERIFY(host.showFocused());
        QTest::keyClicks(host.field(), u"ada@example.com"_s);
        // Key_Enter is the key on the number pad, a different code from Key_Return; both must
        // submit the text.
        QTest::keyClick(host.field(), Qt::Key_Enter);
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(host.input->inviteErrorMessage(), APIError::networkError().errorDescription());
        QCOMPARE(host.input->text(), u"ada@example.com"_s);
        QCOMPARE(host.input->emails(), QStringList {});
        // The checking state has to end on a thrown error too, otherwise the input would look busy
        // for good.
        QCOMPARE(host.input->checkingEmail(), std::nullopt);
    }

    void typingWhileACheckRunsAbandonsIt()
    {
        InviteCheckService service;
        service.gated = true;
        // The prepared answer is a refusal so that a late answer would be visible: if it were
        // still applied, its message would appear below.
        service.refuse(u"ada@example.com"_s, u"Already in a team"_s);
        InputWindow host(service.operation());
        QVERIFY(host.showFocused());
        QTest::keyClicks(host.field(), u"ada@example.com"_s);
        QTest::keyClick(host.field(), Qt::Key_Return);
        QCOMPARE(host.input->checkingEmail(), u"ada@example.com"_s);

        // The edit makes the running check outdated, since the field no longer holds the address
        // that was asked about. The answer released next must leave the text, the list and the
        // message alone.
        QTest::keyClicks(host.field(), u"x"_s);
        service.release();
        QTRY_COMPARE(host.input->checkingEmail(), std::nullopt);
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(host.input->inviteErrorMessage(), QString());
        QCOMPARE(host.input->text(), u"ada@example.comx"_s);
        QCOMPARE(host.input->emails(), QStringList {});
    }

    void serviceSpellingIsListedOnce()
    {
        InviteCheckService service;
        // The first field of the answer is the service's own spelling, and this is what gets
        // listed, not the text the user entered.
        service.answers.insert(u"Ada@Example.com"_s, { u"ada@example.com"_s, true, QString() });
        service.answers.insert(u"GRACE@example.com"_s, { u"grace@example.com"_s, true, QString() });
        InputWindow host(service.operation());
        QVERIFY(host.showFocused());
        host.input->setEmails({ u"ada@example.com"_s });

        // Another letter case goes to the check; the service's spelling is appended.
        host.input->setText(u"GRACE@example.com"_s);
        QTest::keyClick(host.field(), Qt::Key_Return);
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(host.input->emails(), (QStringList { u"ada@example.com"_s, u"grace@example.com"_s }));

        // A spelling the list already holds is accepted without a second chip.
        host.input->setText(u"Ada@Example.com"_s);
        QTest::keyClick(host.field(), Qt::Key_Return);
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(host.input->emails(), (QStringList { u"ada@example.com"_s, u"grace@example.com"_s }));
        QCOMPARE(host.input->text(), QString());

        // The same spelling is never asked about.
        host.input->setText(u"grace@example.com"_s);
        QTest::keyClick(host.field(), Qt::Key_Return);
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(service.asked, (QStringList { u"GRACE@example.com"_s, u"Ada@Example.com"_s }));
        QCOMPARE(host.input->text(), QString());
    }

    void backspaceMarksThenRemovesTheLastChip()
    {
        InputWindow host;
        QVERIFY(host.showFocused());
        host.input->setEmails({ u"ada@example.com"_s, u"grace@example.com"_s });
        KeyPressCounter counter;
        // A filter on the field sees just the events that get as far as the field. An application
        // filter runs earlier, so a press it uses up leaves this counter at 0.
        host.field()->installEventFilter(&counter);

        // Sent to the window, as the display server delivers it: a used press never reaches the field.
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Backspace);
        QCOMPARE(host.input->highlightedEmailForDeletion(), u"grace@example.com"_s);
        QVERIFY(host.input->chips().last()->isHighlighted());
        QVERIFY(!host.input->chips().first()->isHighlighted());
        QCOMPARE(counter.presses, 0);

        // Typing in between removes the mark and removes nothing.
        QTest::keyClicks(host.field(), u"a"_s);
        QCOMPARE(host.input->highlightedEmailForDeletion(), std::nullopt);
        // The field holds "a", so this press deletes the letter and both chips stay.
        QTest::keyClick(host.field(), Qt::Key_Backspace);
        QCOMPARE(host.input->text(), QString());
        QCOMPARE(host.input->emails().size(), 2);

        // The earlier mark is gone, so removal starts over and takes two presses: the first marks
        // the last chip, the second removes it.
        QTest::keyClick(host.field(), Qt::Key_Backspace);
        QCOMPARE(host.input->highlightedEmailForDeletion(), u"grace@example.com"_s);
        QTest::keyClick(host.field(), Qt::Key_Backspace);
        QCOMPARE(host.input->emails(), QStringList { u"ada@example.com"_s });
        QCOMPARE(chipAddresses(*host.input), QStringList { u"ada@example.com"_s });
        QCOMPARE(host.input->highlightedEmailForDeletion(), std::nullopt);
        QVERIFY(host.input->isFocused());
    }

    void backspaceAndOtherKeysReachTheFieldWhenNotUsed()
    {
        InputWindow host;
        QVERIFY(host.showFocused());
        // No chips: nothing to mark, the field gets the key.
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Backspace);
        QCOMPARE(host.input->highlightedEmailForDeletion(), std::nullopt);

        // A chip is present from here on, so the text in the field is what keeps Backspace from
        // marking it.
        host.input->setEmails({ u"ada@example.com"_s });
        host.input->setText(u"gra"_s);
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Backspace);
        QCOMPARE(host.input->text(), u"gr"_s);
        QCOMPARE(host.input->highlightedEmailForDeletion(), std::nullopt);

        // Forward delete is another key: with the caret at the start it deletes a letter, marks nothing.
        host.field()->setCursorPosition(0);
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Delete);
        QCOMPARE(host.input->text(), u"r"_s);
        // With the field empty and a chip present, Backspace would mark the chip; Delete must not.
        host.input->setText(QString());
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Delete);
        QCOMPARE(host.input->highlightedEmailForDeletion(), std::nullopt);
        QCOMPARE(host.input->emails().size(), 1);
    }

    void backspaceCountsOnlyWhileFocusedAndInTheInputsWindow()
    {
        InputWindow host;
        // A chip and an empty field are the state in which Backspace would mark something, so an
        // unchanged highlight shows that the press was left alone.
        host.input->setEmails({ u"ada@example.com"_s });
        auto *other = new QLineEdit(&host.window);
        host.window.layout()->addWidget(other);
        QVERIFY(host.showFocused());

        // Focus moved to another control of the window: the input is no longer focused.
        other->setFocus();
        QVERIFY(!host.input->isFocused());
        other->setText(u"abc"_s);
        QTest::keyClick(host.window.windowHandle(), Qt::Key_Backspace);
        QCOMPARE(other->text(), u"ab"_s);
        QCOMPARE(host.input->highlightedEmailForDeletion(), std::nullopt);

        // Another window of the application becomes active while the input keeps its focus state.
        host.input->textField()->setFocus();
        QVERIFY(host.input->isFocused());
        QLineEdit second;
        second.setText(u"xyz"_s);
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        second.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&second));
        // Still true although another window is active, so the focus state alone cannot decide who
        // owns a key press; the window the press goes to has to count as well.
        QVERIFY(host.input->isFocused());
        QTest::keyClick(second.windowHandle(), Qt::Key_Backspace);
        QCOMPARE(second.text(), u"xy"_s);
        QCOMPARE(host.input->highlightedEmailForDeletion(), std::nullopt);
        QCOMPARE(host.input->emails().size(), 1);
    }

    void monitorIsRemovedWithTheInput()
    {
        QLineEdit bystander;
        bystander.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bystander));
        // A QPointer becomes null when its object is destroyed, so it can be tested after the
        // block without touching freed memory.
        QPointer<SettingsEmailBackspaceMonitor> monitor;
        {
            InputWindow host;
            QVERIFY(host.showFocused());
            monitor = host.input->findChild<SettingsEmailBackspaceMonitor *>();
            QVERIFY(monitor != nullptr);
            QVERIFY(monitor->isMonitoring());
            // Monitoring follows the focus: it stops when the field loses it and starts again when
            // the field gets it back.
            host.input->textField()->clearFocus();
            QVERIFY(!monitor->isMonitoring());
            host.input->textField()->setFocus();
            QVERIFY(monitor->isMonitoring());
        }
        QVERIFY(monitor.isNull());
        // An application filter left behind by the input would crash on the next key press.
        bystander.setText(u"ab"_s);
        QTest::keyClick(&bystander, Qt::Key_Backspace);
        QCOMPARE(bystander.text(), u"a"_s);
    }

    void chipRemoveButtonRemovesItsAddress()
    {
        InputWindow host;
        QVERIFY(host.showFocused());
        host.input->setEmails({ u"ada@example.com"_s, u"grace@example.com"_s, u"linus@example.org"_s });
        QTest::keyClick(host.field(), Qt::Key_Backspace);
        QVERIFY(host.input->highlightedEmailForDeletion().has_value());
        QTest::mouseClick(host.input->chips().at(1)->removeButton(), Qt::LeftButton);
        QCOMPARE(host.input->emails(), (QStringList { u"ada@example.com"_s, u"linus@example.org"_s }));
        QCOMPARE(chipAddresses(*host.input), host.input->emails());
        QCOMPARE(host.input->highlightedEmailForDeletion(), std::nullopt);
        QVERIFY(host.field()->hasFocus());
    }

    void hintPanelShowsForTypedTextOnly()
    {
        InviteCheckService service;
        service.refuse(u"ada@example.com"_s, u"Already in a team"_s);
        InputWindow host(service.operation());
        QVERIFY(host.showFocused());
        host.input->setText(u"   "_s);
        QVERIFY(!host.input->shouldShowBottomOverlay());
        // No panel at all is accepted as well as a hidden one, because none has been needed so
        // far.
        QVERIFY(host.input->bottomOverlay() == nullptr || !host.input->bottomOverlay()->isVisible());

        host.input->setText(u"ada@exa"_s);
        // Text that is not yet an address already opens the panel, with a heading that asks for
        // more typing.
        QVERIFY(host.input->bottomOverlay()->isVisible());
        QCOMPARE(host.input->bottomOverlay()->heading(), u"Keep typing Email"_s);
        QCOMPARE(host.input->bottomOverlay()->suggestionRow()->symbolName(), u"envelope"_s);
        // A click on a row that is no address yet adds nothing.
        QTest::mouseClick(host.input->bottomOverlay()->suggestionRow(), Qt::LeftButton);
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(service.asked, QStringList {});

        host.input->setText(u"ada@example.com"_s);
        QCOMPARE(host.input->bottomOverlay()->heading(), u"Select a person"_s);
        QCOMPARE(host.input->bottomOverlay()->suggestionRow()->symbolName(), u"person.crop.circle"_s);
        // The panel hangs under the field, its top tucked under the field's bottom edge.
        const QRect panel = host.input->bottomOverlay()->geometry();
        // mapTo expresses the input's place in window coordinates, so that it can be compared with
        // the geometry of the panel.
        const QRect field(host.input->mapTo(&host.window, QPoint(0, 0)), host.input->size());
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. For a field with
        // top 20 and height 40, bottom() is 59 and the edge is at 60; the panel starts tuckedUnder
        // pixels above that.
        QCOMPARE(panel.top(), field.bottom() + 1 - SettingsEmailInputBottomOverlay::tuckedUnder);
        QCOMPARE(panel.left(), field.left());
        QCOMPARE(panel.width(), field.width());

        // Now that the text is an address, clicking the row submits it just as Return would, and
        // the service is asked.
        QTest::mouseClick(host.input->bottomOverlay()->suggestionRow(), Qt::LeftButton);
        QTRY_VERIFY(!host.input->isValidating());
        QCOMPARE(service.asked, QStringList { u"ada@example.com"_s });
        QCOMPARE(host.input->bottomOverlay()->suggestion().errorMessage, u"Already in a team"_s);
        QVERIFY(host.input->bottomOverlay()->suggestionRow()->showsErrorMessage());

        // Unfocused, the panel still shows while a message is set.
        auto *other = new QLineEdit(&host.window);
        host.window.layout()->addWidget(other);
        other->show();
        other->setFocus();
        QVERIFY(!host.input->isFocused());
        QVERIFY(host.input->bottomOverlay()->isVisible());
        // New text clears the message. With neither focus nor message left, the panel has no
        // reason to stay and hides, although the field is not empty.
        host.input->setText(u"grace@example.com"_s);
        QVERIFY(!host.input->bottomOverlay()->isVisible());
    }

    void placeholderAndFieldWidthFollowTheChips()
    {
        InputWindow host;
        QVERIFY(host.showFocused());
        QCOMPARE(host.field()->placeholderText(), u"ada@example.com, grace@example.com"_s);
        QVERIFY(host.field()->width() >= 260);
        QCOMPARE(host.field()->height(), 28);
        host.input->setEmails({ u"ada@example.com"_s });
        QCOMPARE(host.field()->placeholderText(), QString());
        // The field gives up its wide minimum once a chip is present. The new size arrives with
        // the layout pass, so the test waits for it.
        QTRY_COMPARE(host.field()->width(), 120);
        // The field follows the last chip on the same row.
        const SettingsEmailTokenChip *chip = host.input->chips().first();
        // QRect::right() is the last column inside the chip, so + 1 gives the first one after it
        // and 8 is the gap. A chip at x 6 with width 100 has right() at 105, which puts the field
        // at 114.
        QTRY_COMPARE(host.field()->x(), chip->geometry().right() + 1 + 8);
        QCOMPARE(chip->y(), 6);
        QCOMPARE(host.field()->y(), 6);
    }

    void stateIsDroppedWhenHidden()
    {
        InviteCheckService service;
        service.gated = true;
        InputWindow host(service.operation());
        QVERIFY(host.showFocused());
        host.input->setText(u"ada@example.com"_s);
        QTest::keyClick(host.field(), Qt::Key_Return);
        QVERIFY(host.input->checkingEmail().has_value());
        // Hiding the input ends the checking state immediately, while the service still holds the
        // answer. That answer would be positive, so applying it by mistake would show up as a
        // chip. The typed text survives hiding.
        host.input->hide();
        QCOMPARE(host.input->checkingEmail(), std::nullopt);
        service.release();
        QTRY_VERIFY(!host.input->isValidating());
        // The check answered after the input went away: nothing of it is applied.
        QCOMPARE(host.input->emails(), QStringList {});
        QCOMPARE(host.input->text(), u"ada@example.com"_s);
    }

    void checkAnsweringAfterTheInputIsGoneIsIgnored()
    {
        InviteCheckService service;
        service.gated = true;
        {
            // The inner block destroys the window and the input while the first check is held, and
            // the service outside the block lives on to finish it.
            InputWindow host(service.operation());
            QVERIFY(host.showFocused());
            host.paste(u"ada@example.com, grace@example.com,"_s);
            QCOMPARE(service.inFlight, 1);
        }
        service.release();
        QTRY_COMPARE(service.inFlight, 0);
        QCOMPARE(service.asked, QStringList { u"ada@example.com"_s });
    }
};

// The tests need their windows to become active and keep the keyboard focus. Another window taking
// either one meanwhile could make showFocused fail or send keys elsewhere.
KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(SettingsEmailTokenInputTest)

#include "SettingsEmailTokenInputTest.moc"

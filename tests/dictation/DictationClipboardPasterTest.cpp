#include "dictation/DictationClipboardPaster.h"
#include "platform/x11/FrontmostApplication.h"
#include "support/ClipboardOwnerQuery.h"
#include "support/PasteTargetProcess.h"
#include "support/PrivateXServer.h"
#include "support/TestMain.h"
#include "support/TranscriptionTestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A clipboard manager as a desktop runs one: it owns CLIPBOARD_MANAGER, which is what the application
// looks for. It answers nothing: Qt asks it to take the clipboard over only as the application ends.
class ClipboardManagerStandIn {
public:
    ClipboardManagerStandIn()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection.get()) != 0) {
            return;
        }
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data;
        const xcb_window_t window = xcb_generate_id(m_connection.get());
        xcb_create_window(m_connection.get(), XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t manager = x11::internAtom(m_connection.get(), "CLIPBOARD_MANAGER");
        xcb_set_selection_owner(m_connection.get(), window, manager, XCB_CURRENT_TIME);
        const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(m_connection.get(), manager);
        if (xcb_get_selection_owner_reply_t *reply
            = xcb_get_selection_owner_reply(m_connection.get(), cookie, nullptr)) {
            m_owns = reply->owner == window;
            std::free(reply);
        }
    }

    [[nodiscard]] bool ownsTheSelection() const { return m_owns; }

private:
    OwnXcbConnection m_connection;
    bool m_owns = false;
};

// Whether the window is one of this process's (it carries the resource base of the application's
// connection).
bool isWindowOfThisProcess(quint32 window)
{
    xcb_connection_t *connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const xcb_setup_t *setup = xcb_get_setup(connection);
    return window != XCB_NONE && (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

} // namespace

// The clipboard paste on an X server and window manager of the test's own, with a second process
// whose text field is dictated into and xclip as the user's other clipboard owner.
class DictationClipboardPasterTest : public QObject {
    Q_OBJECT

private:
    QByteArray m_png = pngBytes();

    // The user's clipboard: an image, offered by another client.
    bool putImageOnClipboard() { return putOnClipboard(u"image/png"_s, m_png); }

    // What another client offers, in one format. Returns once this process has handled the change as
    // well: until then, Qt would set the clipboard with the time of an older event, and the server
    // would refuse it as earlier than the other client's.
    static bool putOnClipboard(const QString &type, const QByteArray &bytes)
    {
        // A change this process has not handled yet (a keeper taking the clipboard from it as an
        // earlier paster went) would otherwise count as this copy's.
        const ClipboardOwnerQuery query;
        if (!query.isOpen()
            || !QTest::qWaitFor(
                [&query] {
                    return QGuiApplication::clipboard()->ownsClipboard() == isWindowOfThisProcess(query.owner());
                },
                5000)) {
            return false;
        }
        QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::dataChanged);
        runTool(u"xclip"_s, { u"-selection"_s, u"clipboard"_s, u"-t"_s, type, u"-i"_s }, bytes);
        return QTest::qWaitFor([&] { return !changed.isEmpty() && clipboardAs(type) == bytes; }, 5000);
    }

    // The same image, offered while this process runs no events, and returns once the server has
    // the other client for the owner: this process has not handled the change yet.
    bool putImageOnClipboardUnseen()
    {
        const ClipboardOwnerQuery query;
        if (!query.isOpen()) {
            return false;
        }
        const quint32 before = query.owner();
        QProcess xclip;
        xclip.start(u"xclip"_s, { u"-selection"_s, u"clipboard"_s, u"-t"_s, u"image/png"_s, u"-i"_s });
        if (!xclip.waitForStarted(10'000)) {
            return false;
        }
        xclip.write(m_png);
        xclip.closeWriteChannel();
        if (!xclip.waitForFinished(10'000) || xclip.exitCode() != 0) {
            return false;
        }
        const QDeadlineTimer deadline(10'000);
        while (query.owner() == before) {
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::msleep(5);
        }
        return true;
    }

    // A window of this process in front, so the paste has to bring its target forward. Activated
    // only once mapped: Qt defers the activation of an unmapped window to its first exposure, and
    // that late request could take the focus back from the paste's target.
    static bool focusElsewhere(QWidget &window)
    {
        window.setWindowTitle(u"Elsewhere"_s);
        window.resize(200, 100);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 20000)) {
            return false;
        }
        window.activateWindow();
        return QTest::qWaitFor(
            [&window] {
                const auto active = frontmostApplication();
                return active && active->window == quint32(window.winId()) && QApplication::activeWindow() == &window;
            },
            5000);
    }

private Q_SLOTS:
    void pastesIntoTheRememberedWindowAndPutsTheClipboardBack()
    {
        QVERIFY(putImageOnClipboard());
        PasteTargetProcess target;
        QVERIFY2(target.start(), qPrintable(target.errorString()));
        QWidget elsewhere;
        QVERIFY(focusElsewhere(elsewhere));

        LogCapture logs;
        DictationClipboardPaster::Options options;
        // On a loaded machine the window manager may take longer than the default grace to move the
        // focus back.
        options.activationGrace = std::chrono::milliseconds(10'000);
        DictationClipboardPaster paster(logs.logger(), options);
        QSignalSpy restored(&paster, &DictationClipboardPaster::pasteboardRestored);
        paster.paste(u"hello world "_s, RunningApplication { target.window(), std::nullopt, {}, {} });
        QVERIFY(paster.isRestorePending());

        QTRY_COMPARE_WITH_TIMEOUT(target.text(), u"hello world "_s, 15000);
        QCOMPARE(frontmostApplication()->window, target.window());
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 20000);
        QVERIFY(!paster.isRestorePending());
        QVERIFY(clipboardAs(u"TARGETS"_s).split('\n').contains("image/png"));
        QCOMPARE(clipboardAs(u"image/png"_s), m_png);
        QVERIFY2(!logs.allText().contains(u"hello"_s), "pasted text reached the log");
    }

    // A target that gets to the keystroke only long after the restore delay, as on a loaded machine,
    // still reads the dictated text: the user's clipboard comes back once it has.
    void aTargetSlowToReadStillGetsTheText()
    {
        QVERIFY(putImageOnClipboard());
        PasteTargetProcess target;
        QVERIFY2(target.start(), qPrintable(target.errorString()));

        LogCapture logs;
        DictationClipboardPaster::Options options;
        options.restoreDelay = std::chrono::milliseconds(50);
        options.activationGrace = std::chrono::milliseconds(10'000);
        DictationClipboardPaster paster(logs.logger(), options);
        QSignalSpy posted(&paster, &DictationClipboardPaster::pasteShortcutPosted);
        QSignalSpy restored(&paster, &DictationClipboardPaster::pasteboardRestored);
        // Off the processor from before the keystroke: the window manager still brings it forward.
        const auto pid = pid_t(target.processId());
        ::kill(pid, SIGSTOP);
        const auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        paster.paste(u"slow reader "_s, RunningApplication { target.window(), std::nullopt, {}, {} });
        QTRY_COMPARE_WITH_TIMEOUT(posted.count(), 1, 15000);
        QCOMPARE(posted.constFirst().constFirst().toBool(), true);
        // Many restore delays go by before it gets to the keystroke.
        QTest::qWait(int(options.restoreDelay.count()) * 10);
        QCOMPARE(restored.count(), 0);
        ::kill(pid, SIGCONT);

        QTRY_COMPARE_WITH_TIMEOUT(target.text(), u"slow reader "_s, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 15000);
        QCOMPARE(clipboardAs(u"image/png"_s), m_png);
    }

    // Another application takes the clipboard right before the paste, before this process has handled
    // the change (a copy just as the dictation ends, on a busy machine): the server refuses this
    // process the clipboard at first, yet the target gets the dictated text, and what the other
    // application put there is what comes back.
    void aClipboardTakenJustBeforeThePasteStillComesBack()
    {
        QVERIFY(putOnClipboard(u"UTF8_STRING"_s, "an earlier copy"));
        PasteTargetProcess target;
        QVERIFY2(target.start(), qPrintable(target.errorString()));
        QVERIFY(putImageOnClipboardUnseen());

        LogCapture logs;
        DictationClipboardPaster::Options options;
        options.activationGrace = std::chrono::milliseconds(10'000);
        DictationClipboardPaster paster(logs.logger(), options);
        QSignalSpy restored(&paster, &DictationClipboardPaster::pasteboardRestored);
        QTest::ignoreMessage(QtWarningMsg, "QXcbClipboard::setMimeData: Cannot set X11 selection owner");
        paster.paste(u"just in time "_s, RunningApplication { target.window(), std::nullopt, {}, {} });

        QTRY_COMPARE_WITH_TIMEOUT(target.text(), u"just in time "_s, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 20000);
        QCOMPARE(clipboardAs(u"image/png"_s), m_png);
    }

    void aCopyMadeAfterThePasteIsNotOverwritten_data()
    {
        QTest::addColumn<bool>("userCopies");
        QTest::addColumn<bool>("targetReads");
        QTest::addColumn<bool>("quits");
        QTest::newRow("copy once the text has appeared") << true << true << false;
        QTest::newRow("copy while the target never reads the text") << true << false << false;
        QTest::newRow("copy, then the application quits before the restore") << true << true << true;
        QTest::newRow("no copy, the text appears") << false << true << false;
        QTest::newRow("no copy, the target never reads the text") << false << false << false;
    }

    // The user copies something else while the restore is still to come: that copy is the user's latest
    // and stays. Without one, what the clipboard held before comes back as always.
    void aCopyMadeAfterThePasteIsNotOverwritten()
    {
        QFETCH(bool, userCopies);
        QFETCH(bool, targetReads);
        QFETCH(bool, quits);
        QVERIFY(putImageOnClipboard());
        PasteTargetProcess target;
        QVERIFY2(target.start(), qPrintable(target.errorString()));
        const auto pid = pid_t(target.processId());
        const auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        if (!targetReads) {
            // Off the processor: the window manager still brings it forward, and the keystroke reaches
            // it, but it reads nothing.
            ::kill(pid, SIGSTOP);
        }

        LogCapture logs;
        DictationClipboardPaster::Options options;
        options.activationGrace = std::chrono::milliseconds(10'000);
        // Long enough for the copy to come inside the wait on an idle machine and a loaded one.
        options.restoreDelay = std::chrono::milliseconds(2000);
        options.readGrace = std::chrono::milliseconds(2000);
        auto paster = std::make_unique<DictationClipboardPaster>(logs.logger(), options);
        QSignalSpy posted(paster.get(), &DictationClipboardPaster::pasteShortcutPosted);
        QSignalSpy restored(paster.get(), &DictationClipboardPaster::pasteboardRestored);
        paster->paste(u"dictated "_s, RunningApplication { target.window(), std::nullopt, {}, {} });
        if (targetReads) {
            QTRY_COMPARE_WITH_TIMEOUT(target.text(), u"dictated "_s, 15000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(posted.count(), 1, 15000);
            QCOMPARE(posted.constFirst().constFirst().toBool(), true);
        }

        if (userCopies) {
            QVERIFY(paster->isRestorePending());
            QVERIFY(putOnClipboard(u"UTF8_STRING"_s, "copied meanwhile"));
        }
        if (quits) {
            paster.reset();
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!paster->isRestorePending(), 20000);
        }
        if (userCopies) {
            QCOMPARE(clipboardAs(u"UTF8_STRING"_s), QByteArray("copied meanwhile"));
        } else {
            QCOMPARE(clipboardAs(u"image/png"_s), m_png);
        }
        QCOMPARE(restored.count(), userCopies ? 0 : 1);
    }

    void theUsersClipboardOutlivesTheApplication_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("readAs");
        QTest::addColumn<bool>("restoredBeforeTheEnd");
        const QStringList asText { u"UTF8_STRING"_s, u"STRING"_s, u"TEXT"_s, u"text/plain"_s };
        QTest::newRow("text, the application ends before the restore")
            << u"UTF8_STRING"_s << QByteArray("copied before") << asText << false;
        QTest::newRow("text, the application ends long after the restore")
            << u"UTF8_STRING"_s << QByteArray("copied before") << asText << true;
        QTest::newRow("image, the application ends before the restore")
            << u"image/png"_s << m_png << QStringList { u"image/png"_s } << false;
        QTest::newRow("image, the application ends long after the restore")
            << u"image/png"_s << m_png << QStringList { u"image/png"_s } << true;
        // Larger than one request to the server carries: served piece by piece.
        QTest::newRow("20 MB of text, the application ends long after the restore")
            << u"UTF8_STRING"_s << QByteArray("copied before, at length\n").repeated(800'000) << asText << true;
    }

    // The paster goes as the application ends. On a desktop without a clipboard manager, what the user
    // had copied before the dictation stays on the clipboard after that end, held by a keeper process,
    // until the user copies something else.
    void theUsersClipboardOutlivesTheApplication()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, readAs);
        QFETCH(bool, restoredBeforeTheEnd);
        QVERIFY(putOnClipboard(type, content));
        PasteTargetProcess target;
        QVERIFY2(target.start(), qPrintable(target.errorString()));

        LogCapture logs;
        DictationClipboardPaster::Options options;
        options.activationGrace = std::chrono::milliseconds(10'000);
        if (!restoredBeforeTheEnd) {
            options.restoreDelay = std::chrono::milliseconds(60'000);
        }
        auto paster = std::make_unique<DictationClipboardPaster>(logs.logger(), options);
        QSignalSpy restored(paster.get(), &DictationClipboardPaster::pasteboardRestored);
        paster->paste(u"dictated "_s, RunningApplication { target.window(), std::nullopt, {}, {} });
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), u"dictated "_s, 15000);
        if (restoredBeforeTheEnd) {
            QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 20000);
        } else {
            QVERIFY(paster->isRestorePending());
        }
        paster.reset();
        // The restore as the paster goes is its own change to the clipboard, not a copy of the user's.
        QCOMPARE(logs.entriesWith(u"Dictation paste clipboard not restored: it holds a newer copy"_s).size(),
            std::size_t(0));

        const ClipboardOwnerQuery query;
        QVERIFY(query.isOpen());
        QVERIFY2(!isWindowOfThisProcess(query.owner()), "the clipboard's content would end with the application");
        const std::optional<pid_t> keeper = query.ownerProcess();
        QVERIFY2(keeper && !processHasEnded(*keeper), "no process holds the clipboard");
        for (const QString &readType : readAs) {
            QCOMPARE(clipboardAs(readType), content);
        }

        QVERIFY(putOnClipboard(u"UTF8_STRING"_s, "copied later"));
        QTRY_VERIFY_WITH_TIMEOUT(processHasEnded(*keeper), 10'000);
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), QByteArray("copied later"));
    }

    // A clipboard manager takes the clipboard over from Qt as the application ends: no keeper competes
    // with it.
    void withAClipboardManagerNoKeeperStarts()
    {
        const ClipboardManagerStandIn manager;
        QVERIFY(manager.ownsTheSelection());
        QVERIFY(putOnClipboard(u"UTF8_STRING"_s, "copied before"));
        LogCapture logs;
        DictationClipboardPaster::Options options;
        options.restoreDelay = std::chrono::milliseconds(60'000);
        auto paster = std::make_unique<DictationClipboardPaster>(logs.logger(), options);
        paster->paste(u"dictated "_s, std::nullopt);
        paster.reset();

        const ClipboardOwnerQuery query;
        QVERIFY(query.isOpen());
        QVERIFY(isWindowOfThisProcess(query.owner()));
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), QByteArray("copied before"));
    }

    void secondPasteWhileTheRestoreIsPendingKeepsTheUsersClipboard()
    {
        QVERIFY(putImageOnClipboard());
        PasteTargetProcess target;
        QVERIFY2(target.start(), qPrintable(target.errorString()));
        const RunningApplication application { target.window(), std::nullopt, {}, {} };

        LogCapture logs;
        DictationClipboardPaster::Options options;
        // Long enough that the target has read the first text before the second paste.
        options.restoreDelay = std::chrono::milliseconds(3000);
        DictationClipboardPaster paster(logs.logger(), options);
        QSignalSpy restored(&paster, &DictationClipboardPaster::pasteboardRestored);
        paster.paste(u"one "_s, application);
        QTRY_COMPARE(target.text(), u"one "_s);
        QCOMPARE(restored.count(), 0);
        // The clipboard now holds the first text: that must not become what is put back.
        paster.paste(u"two "_s, application);
        QTRY_COMPARE(target.text(), u"one two "_s);
        QTRY_COMPARE(restored.count(), 1);
        QCOMPARE(clipboardAs(u"image/png"_s), m_png);
    }

    // Typed while the user still holds a modifier, Ctrl+V would arrive as another combination: the
    // keystroke waits for the release, and is given up when none comes.
    void aModifierHeldPastTheGraceKeepsTheKeystrokeBack()
    {
        QVERIFY(putImageOnClipboard());
        PasteTargetProcess target;
        QVERIFY2(target.start(), qPrintable(target.errorString()));
        XTestKeyboard keyboard(qgetenv("DISPLAY"));
        QVERIFY(keyboard.isOpen());
        keyboard.press(XK_Super_L);
        const auto release = qScopeGuard([&keyboard] { keyboard.release(XK_Super_L); });

        LogCapture logs;
        DictationClipboardPaster::Options options;
        options.keyReleaseGrace = std::chrono::milliseconds(200);
        DictationClipboardPaster paster(logs.logger(), options);
        QSignalSpy posted(&paster, &DictationClipboardPaster::pasteShortcutPosted);
        QSignalSpy restored(&paster, &DictationClipboardPaster::pasteboardRestored);
        paster.paste(u"held back "_s, RunningApplication { target.window(), std::nullopt, {}, {} });

        QTRY_COMPARE(posted.count(), 1);
        QCOMPARE(posted.constFirst().constFirst().toBool(), false);
        QCOMPARE(logs.entriesWith(u"Dictation paste keystroke not sent: keys still held"_s).size(), std::size_t(1));
        QTRY_COMPARE(restored.count(), 1);
        QCOMPARE(clipboardAs(u"image/png"_s), m_png);
        QCOMPARE(target.text(), QString());
    }

    void withoutXTESTNothingIsPastedAndTheClipboardIsKept()
    {
        PrivateXServer withoutXTEST;
        QVERIFY2(withoutXTEST.start({ u"-extension"_s, u"XTEST"_s }), qPrintable(withoutXTEST.errorString()));
        QVERIFY(putImageOnClipboard());
        PasteTargetProcess target;
        QVERIFY2(target.start(), qPrintable(target.errorString()));

        LogCapture logs;
        DictationClipboardPaster::Options options;
        options.displayName = withoutXTEST.displayName();
        DictationClipboardPaster paster(logs.logger(), options);
        QSignalSpy posted(&paster, &DictationClipboardPaster::pasteShortcutPosted);
        try {
            paster.paste(u"secret words "_s, RunningApplication { target.window(), std::nullopt, {}, {} });
            QFAIL("the paste reported success without XTEST");
        } catch (const DictationPasteError &error) {
            QCOMPARE(error.kind(), DictationPasteError::Kind::keyboardAccessUnavailable);
            QVERIFY(!error.errorDescription().isEmpty());
        }
        QVERIFY(!paster.isRestorePending());
        QCOMPARE(clipboardAs(u"image/png"_s), m_png);
        QTest::qWait(200);
        QCOMPARE(posted.count(), 0);
        QCOMPARE(target.text(), QString());
        QCOMPARE(logs.entriesWith(u"Dictation paste skipped: no keyboard access"_s).size(), std::size_t(1));
        QVERIFY2(!logs.allText().contains(u"secret"_s), "pasted text reached the log");
    }

    void destroyedWhileTheRestoreIsPendingPutsTheClipboardBack()
    {
        QVERIFY(putImageOnClipboard());
        LogCapture logs;
        DictationClipboardPaster::Options options;
        options.restoreDelay = std::chrono::milliseconds(60'000);
        auto paster = std::make_unique<DictationClipboardPaster>(logs.logger(), options);
        paster->paste(u"late "_s, std::nullopt);
        QCOMPARE(clipboardAs(u"UTF8_STRING"_s), QByteArray("late "));
        paster.reset();
        QCOMPARE(clipboardAs(u"image/png"_s), m_png);
    }
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(DictationClipboardPasterTest)
#include "DictationClipboardPasterTest.moc"

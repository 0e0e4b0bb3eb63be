/*
 * Presses the paste shortcut with synthetic keys and checks what arrives in the text field of
 * another process. A key press passes from XTestKeyboard through the X server to the coordinator's
 * event tap, then to the dictation manager, which pastes the newest dictation through the real
 * DictationClipboardPaster. Each test first loads a history from a fake HTTP service and then
 * brings the target window to the front, since the paste goes wherever the focus is. The bus
 * serves the whole class; everything else is rebuilt for each test.
 */
#include "accounts/AuthViewModel.h"
#include "app/AppShortcutCoordinator.h"
#include "dictation/DictationAudioStreamer.h"
#include "dictation/DictationClipboardPaster.h"
#include "dictation/DictationManager.h"
#include "dictation/ShortcutSettingsStore.h"
#include "platform/x11/FrontmostApplication.h"
#include "recordingsession/RecordingViewModel.h"
#include "support/AccountsTestHarness.h"
#include "support/DictationManagerTestSupport.h"
#include "support/PasteTargetProcess.h"
#include "support/PrivateSystemBus.h"
#include "support/PrivateXServer.h"
#include "support/RecordingSessionFixture.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <X11/keysym.h>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// The history as the service lists it, newest first.
HttpResponse historyOf(const QStringList &transcripts)
{
    QJsonArray data;
    // Ids count down so that the first transcript is the newest. Three transcripts get the ids 3,
    // 2 and 1 and are dated 10:03, 10:02 and 10:01. The id doubles as the minute, so a list must
    // stay below 60 entries to keep the times valid.
    int id = int(transcripts.size());
    for (const QString &transcript : transcripts) {
        data.append(QJsonObject { { u"id"_s, id }, { u"duration"_s, 2000 }, { u"transcript"_s, transcript },
            { u"model"_s, u"soniox"_s },
            { u"created_at"_s, u"2025-03-01T10:%1:00.000Z"_s.arg(id, 2, 10, QChar(u'0')) } });
        --id;
    }
    // has_more is false, so the list is complete in one page and no further one is asked for.
    return HttpResponse::json(
        QJsonObject { { u"data"_s, data }, { u"meta"_s, QJsonObject { { u"has_more"_s, false } } } });
}

} // namespace

// The shortcuts as a user presses them, against the real clipboard paste: the whole process on a
// desktop of its own, the keys through XTEST, another program's text field in front.
class AppShortcutCoordinatorX11Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateSystemBus>();
        QVERIFY2(m_bus->start(), qPrintable(m_bus->errorString()));
    }

    void init()
    {
        m_fixture = std::make_unique<RecordingSessionFixture>(*m_bus);
        static_cast<void>(m_fixture->makeController());
        m_auth = m_harness.makeViewModel();
        m_dictation = std::make_unique<DictationManagerRig>();
        m_paster = std::make_shared<DictationClipboardPaster>(
            m_dictation->logs.logger(), DictationClipboardPaster::Options {});
        // Put in place before makeManager() so that the manager is built with the real paster. The
        // test keeps its own pointer to it for watching its signals.
        m_dictation->textPaster = m_paster;
        auto script = std::make_shared<MicrophoneScript>();
        m_dictation->makeManager(std::make_unique<DictationAudioStreamer>(m_dictation->logs.logger(),
            std::make_unique<ScriptedMicrophone>(script),
            [script] { return std::make_unique<ScriptedMicrophone>(script); }));

        AppShortcutCoordinator::Dependencies dependencies;
        dependencies.controller.shortcutSettingsStore
            = std::make_shared<ShortcutSettingsStore>(m_dictation->defaults, u"mac_shortcut_settings_v2"_s);
        dependencies.controller.appLogger = m_dictation->logs.logger();
        m_coordinator = std::make_unique<AppShortcutCoordinator>(
            *m_auth, *m_fixture->controller, *m_dictation->manager, std::move(dependencies));
        // No display name is set in the options, unlike in a test with a separate X server: the
        // tap has to listen on the same display where the keyboard below types and the target
        // window opens.
        m_coordinator->startShortcuts();
        QVERIFY(m_coordinator->shortcutController()->isEventTapRunning());
        m_keyboard = std::make_unique<XTestKeyboard>(qgetenv("DISPLAY"));
        QVERIFY(m_keyboard->isOpen());
    }

    // Runs against the order of construction: the keyboard first, then the coordinator, and only
    // then the manager, account model and recording that the coordinator refers to.
    void cleanup()
    {
        m_keyboard.reset();
        m_coordinator.reset();
        m_dictation.reset();
        m_paster.reset();
        m_auth.reset();
        m_fixture.reset();
    }

    void cleanupTestCase() { m_bus.reset(); }

    void pastingTheLastDictationTypesItIntoTheFocusedField_data()
    {
        QTest::addColumn<bool>("heldWhileHandled");
        QTest::newRow("keys tapped") << false;
        // As fingers do: the shortcut is still down when the paste begins.
        QTest::newRow("keys held while the paste begins") << true;
    }

    void pastingTheLastDictationTypesItIntoTheFocusedField()
    {
        QFETCH(bool, heldWhileHandled);
        QVERIFY(loadHistory({ u"Meeting moved to Friday"_s, u"Second"_s, u"First"_s }));
        PasteTargetProcess target;
        QVERIFY(focus(target));
        // Created before any key is pressed, so that the signal can't be missed however quickly
        // the paste finishes.
        QSignalSpy restored(m_paster.get(), &DictationClipboardPaster::pasteboardRestored);

        // Pressed in this order, modifiers first, and released in reverse, as a hand would do it.
        const QList<quint32> shortcut { XK_Control_L, XK_Super_L, XK_v };
        if (heldWhileHandled) {
            for (const quint32 key : shortcut) {
                m_keyboard->press(key);
            }
            // The text appears here while the keys are still down, which proves that the paste has
            // begun. It carries a trailing space that the transcript doesn't have, so that further
            // typing starts a new word.
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"Meeting moved to Friday "_s);
            // Held a moment longer than the paste waits before it types.
            QTest::qWait(300);
            for (auto key = shortcut.crbegin(); key != shortcut.crend(); ++key) {
                m_keyboard->release(*key);
            }
        } else {
            m_keyboard->tap(shortcut);
        }

        QTRY_COMPARE_WITH_TIMEOUT(target.text(), u"Meeting moved to Friday "_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 10000);
        // Compared again once the clipboard has been restored: a second paste, or one that
        // inserted the restored contents, would have changed the field by now.
        QCOMPARE(target.text(), u"Meeting moved to Friday "_s);
        QCOMPARE(m_dictation->manager->state(), DictationManager::State::idle);
        // What a user dictates is private and must stay out of the log. The word occurs in the
        // transcript that was pasted, so finding it would mean that the text leaked.
        QVERIFY2(!m_dictation->logs.allText().contains(u"Friday"_s), "the dictated text reached the log");
    }

    void withNothingToPasteTheLogSaysWhy()
    {
        // One dictation made of spaces alone. It counts as a dictation, hence the 1 in the log
        // entry, but has no text to paste, hence the reason noDictationWithText.
        QVERIFY(loadHistory({ u"   "_s }));
        PasteTargetProcess target;
        QVERIFY(focus(target));

        m_keyboard->tap({ XK_Control_L, XK_Super_L, XK_v });

        QVERIFY(m_dictation->waitForLog(u"Nothing to paste as the last dictated text"_s));
        const auto entries = m_dictation->logs.entriesWith(u"Nothing to paste as the last dictated text"_s);
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries.front().metadata.value(u"reason"_s), u"noDictationWithText"_s);
        QCOMPARE(entries.front().metadata.value(u"dictations"_s), u"1"_s);
        QCOMPARE(target.text(), QString());
    }

private:
    // Returns true when the repository holds as many dictations as were served, so a failed fetch
    // stops the test here and not at a paste that finds nothing.
    [[nodiscard]] bool loadHistory(const QStringList &transcripts)
    {
        m_dictation->env.http.route("GET", u"/api/dictations"_s).respond(historyOf(transcripts));
        waitForTask(m_dictation->repository->fetchDictations(true));
        return m_dictation->repository->dictations().size() == transcripts.size();
    }

    // Starts the target and waits up to ten seconds until its window is the frontmost one. Keys
    // sent earlier could paste into whatever had the focus before. A failed start is printed and
    // reported as false.
    [[nodiscard]] static bool focus(PasteTargetProcess &target)
    {
        if (!target.start()) {
            qWarning("%s", qPrintable(target.errorString()));
            return false;
        }
        return QTest::qWaitFor(
            [&target] {
                const std::optional<RunningApplication> active = frontmostApplication();
                return active && active->window == target.window();
            },
            10000);
    }

    std::unique_ptr<PrivateSystemBus> m_bus;
    AuthHarness m_harness;
    std::unique_ptr<AuthViewModel> m_auth;
    std::unique_ptr<RecordingSessionFixture> m_fixture;
    std::unique_ptr<DictationManagerRig> m_dictation;
    std::shared_ptr<DictationClipboardPaster> m_paster;
    std::unique_ptr<AppShortcutCoordinator> m_coordinator;
    std::unique_ptr<XTestKeyboard> m_keyboard;
};

KESTRELUNE_TEST_CLASS_ON_OWN_DISPLAY(AppShortcutCoordinatorX11Test)
#include "AppShortcutCoordinatorX11Test.moc"

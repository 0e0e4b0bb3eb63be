/*
 * Clicks the note screen's copy-link control and checks the link status, the clipboard texts and
 * the callback count that follow. A click hands a note, the share model and a display state to the
 * controller; the model copies into a plain string list here, and publishing reaches the test
 * service as a PATCH. The success period runs on a manual clock that the test moves itself, while
 * answers of the service arrive in real time and are awaited with the QTRY macros. The controller
 * and model are built anew for each test, on top of the fixture's service and repository.
 */
#include "support/RecordingsRepositoryFixture.h"

#include "notes/MacNotesDetailShareController.h"
#include "notes/MacShareMenuViewModel.h"
#include "support/ManualClock.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = MacNotesDetailShareLinkStatus;
using State = MacNotesDetailShareDisplayState;

// The local id local-1 differs from the service id rec-1, so a link or path built from the wrong
// one fails the comparisons.
Recording sharedNote(bool published, std::optional<QString> slug)
{
    Recording recording(u"local-1"_s, QDateTime(QDate(2024, 6, 1), QTime(9, 0), Qt::UTC));
    recording.recordingId = u"rec-1"_s;
    recording.isPublished = published;
    recording.publicSlug = std::move(slug);
    recording.publicSlugKey = u"key-1"_s;
    return recording;
}

// The slug is put in unchecked. A slug of one space thus gives a well-formed, successful answer
// from which no link can be made, and the failure test relies on that.
QByteArray publicAnswer(const QString &slug)
{
    QJsonObject detail = detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s);
    detail.insert(u"is_published"_s, true);
    detail.insert(u"public_slug"_s, slug);
    detail.insert(u"public_slug_key"_s, u"key-1"_s);
    return QJsonDocument(QJsonObject { { u"recording"_s, detail } }).toJson(QJsonDocument::Compact);
}

} // namespace

// The note screen's copy-link clicks through the real share model, repository and recording service.
class MacNotesDetailShareControllerTest : public QObject, public RecordingsRepositoryFixture {
    Q_OBJECT

private:
    // Holds each copied text in order, so comparing the whole list also catches a second copy.
    QStringList m_clipboard;
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<MacShareMenuViewModel> m_model;
    std::unique_ptr<MacNotesDetailShareController> m_controller;
    int m_copied = 0;

    // A note never published, for which the user picked everyone access: the next copy publishes it.
    Recording pickedPublic()
    {
        Recording recording = sharedNote(false, std::nullopt);
        // sharedNote gives its notes a slug key, which a note never published does not have yet.
        recording.publicSlugKey.reset();
        // Both tasks run to their end here, the load before the choice, so the click that follows
        // starts from a settled access mode.
        waitForTask(m_model->loadPublicShareState(recording));
        waitForTask(m_model->selectAccessMode(MacShareMenuViewModel::AccessMode::everyone));
        return recording;
    }

    void click(const Recording &recording, State state)
    {
        m_controller->copyPublicLink(recording, *m_model, state, true, [this] { ++m_copied; });
    }

private Q_SLOTS:
    void init()
    {
        setUpFixture();
        m_clipboard.clear();
        m_copied = 0;
        m_clock = std::make_shared<ManualClock>();
        // The service and repository come from setUpFixture, which therefore has to run first.
        m_model = std::make_unique<MacShareMenuViewModel>(
            u"https://app.example"_s, [this](const QString &text) { m_clipboard.append(text); },
            MacShareMenuViewModel::Services { m_service, m_repository });
        m_controller = std::make_unique<MacNotesDetailShareController>(m_clock);
    }

    void cleanup()
    {
        // Taken down in the reverse order of init: the controller, then the model, then the
        // fixture whose service and repository the model was given.
        m_controller.reset();
        m_model.reset();
        tearDownFixture();
    }

    void aCopyShowsSuccessForTwoSeconds()
    {
        click(sharedNote(true, u"slug-1"_s), State::public_);
        QTRY_COMPARE(m_controller->linkStatus(), Status::success);
        QCOMPARE(m_clipboard, QStringList { u"https://app.example/s/slug-1"_s });
        QCOMPARE(m_copied, 1);
        // Checks both sides of the limit: at 1999 ms the status is still success, at 2000 ms it is
        // idle and the request id is gone.
        m_clock->advance(2s - 1ms);
        QCOMPARE(m_controller->linkStatus(), Status::success);
        m_clock->advance(1ms);
        QCOMPARE(m_controller->linkStatus(), Status::idle);
        QCOMPARE(m_controller->activeCopyRequestId(), std::nullopt);
    }

    void aClickWithinTheSuccessPeriodStartsANewOne()
    {
        click(sharedNote(true, u"slug-1"_s), State::public_);
        QTRY_COMPARE(m_controller->linkStatus(), Status::success);
        m_clock->advance(1500ms);
        click(sharedNote(true, u"slug-1"_s), State::public_);
        // The status is still success from the first click, so waiting for it would pass at once.
        // The count of 2 shows that the second copy is done.
        QTRY_COMPARE(m_copied, 2);
        // Now at 3.0 s. The first period would have ended at 2.0 s; the second began at 1.5 s and
        // runs to 3.5 s.
        m_clock->advance(1500ms);
        QCOMPARE(m_controller->linkStatus(), Status::success);
        m_clock->advance(500ms);
        QCOMPARE(m_controller->linkStatus(), Status::idle);
    }

    void publishingShowsLoadingUntilTheAnswer()
    {
        // The delay of 50 ms leaves time to see the loading status and to click again before the
        // answer.
        m_api->route("PATCH", u"/api/recordings/rec-1/public"_s)
            .respond(jsonBody(publicAnswer(u"slug-7"_s)).withDelay(50ms));
        const Recording recording = pickedPublic();
        click(recording, State::public_);
        QCOMPARE(m_controller->linkStatus(), Status::loading);
        // Clicks while loading are ignored.
        click(recording, State::public_);
        QTRY_COMPARE(m_controller->linkStatus(), Status::success);
        QCOMPARE(m_copied, 1);
        QCOMPARE(requests("PATCH", u"/api/recordings/rec-1/public"_s).size(), 1);
        QCOMPARE(m_clipboard, QStringList { u"https://app.example/s/slug-7"_s });
    }

    void aFailedCopyTakesOverTheModelsMessage()
    {
        // The answer is a success whose slug is blank, so the failure comes from the model and not
        // from the request.
        m_api->route("PATCH", u"/api/recordings/rec-1/public"_s).respond(jsonBody(publicAnswer(u" "_s)));
        click(pickedPublic(), State::public_);
        QTRY_COMPARE(m_controller->shareErrorMessage(), std::optional(u"Failed to generate public share link"_s));
        QCOMPARE(m_controller->linkStatus(), Status::idle);
        QCOMPARE(m_controller->activeCopyRequestId(), std::nullopt);
        QCOMPARE(m_copied, 0);
        QVERIFY(m_clipboard.isEmpty());
    }

    void aResetDropsTheRunningRequest()
    {
        m_api->route("PATCH", u"/api/recordings/rec-1/public"_s)
            .respond(jsonBody(publicAnswer(u"slug-7"_s)).withDelay(50ms));
        click(pickedPublic(), State::public_);
        QCOMPARE(m_controller->linkStatus(), Status::loading);
        m_controller->reset(m_model.get());
        QCOMPARE(m_controller->linkStatus(), Status::idle);
        // The reset drops the request for the screen only: the PATCH still reaches the service.
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/rec-1/public"_s).size(), 1);
        // Longer than the 50 ms delay, so the late answer has had its time to arrive before the
        // checks that it changed nothing.
        QTest::qWait(100);
        QCOMPARE(m_controller->linkStatus(), Status::idle);
        QCOMPARE(m_copied, 0);
        QCOMPARE(m_controller->shareErrorMessage(), std::nullopt);
    }

    void anInvitedOnlyNoteCopiesItsOwnLink()
    {
        // The old slug is still on the note, but the privateShared state decides: the link is
        // built from the service id, and nothing is asked of the service.
        click(sharedNote(false, u"old"_s), State::privateShared);
        QTRY_COMPARE(m_controller->linkStatus(), Status::success);
        QCOMPARE(m_clipboard, QStringList { u"https://app.example/notes/rec-1"_s });
        QVERIFY(m_api->requests().isEmpty());
    }

    void releasingTheControllerDuringSuccessIsHarmless()
    {
        click(sharedNote(true, u"slug-1"_s), State::public_);
        QTRY_COMPARE(m_controller->linkStatus(), Status::success);
        m_controller.reset();
        // Moves past the end of the 2 s period, whose sleep was still running when the controller
        // went.
        m_clock->advance(3s);
        QCOMPARE(m_clock->pendingSleeps(), 0);
    }

    void derivesTheDisplayState()
    {
        // Until the model has loaded, even a published note with a slug counts as unknown.
        QCOMPARE(shareDisplayState(*m_model, sharedNote(true, u"s"_s)), State::unknown);
        m_api->route("GET", u"/api/shared-users/rec-1"_s)
            .respond(jsonBody(R"({"users":[{"email":"a@x.io","status":"accepted"}]})"));
        waitForTask(m_model->load(sharedNote(true, u"s"_s), true));
        // With one accepted user, the published note is publicShared; the same user on an
        // unpublished note makes it privateShared.
        QCOMPARE(shareDisplayState(*m_model, sharedNote(true, u"s"_s)), State::publicShared);
        waitForTask(m_model->load(sharedNote(false, std::nullopt), true));
        QCOMPARE(shareDisplayState(*m_model, sharedNote(false, std::nullopt)), State::privateShared);
    }
};

KESTRELUNE_TEST_CLASS(MacNotesDetailShareControllerTest)
#include "MacNotesDetailShareControllerTest.moc"

/*
 * Drives the share model through its public calls and checks three results: what lands on a
 * captured clipboard, which HTTP requests went out, and the state the model then shows. A test
 * first registers the routes it needs, then binds a note by loading it, acts on the model, and
 * compares. Loading must come first, because later calls act on the note bound last. Delayed
 * answers hold a request open, so a test can look at the model while a change is pending or switch
 * notes before the answer arrives.
 */
#include "support/RecordingsRepositoryFixture.h"

#include "notes/MacShareMenuViewModel.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Mode = MacShareMenuViewModel::AccessMode;

// The local id ("local-rec-1") differs from the service id ("rec-1"), so a link or request path
// containing only "rec-1" proves that the service id was used.
Recording shareableNote(
    const QString &shareId, bool published, std::optional<QString> slug, std::optional<QString> slugKey)
{
    Recording recording(u"local-"_s + shareId, QDateTime(QDate(2024, 6, 1), QTime(9, 0), Qt::UTC));
    recording.recordingId = shareId;
    recording.isPublished = published;
    recording.publicSlug = std::move(slug);
    recording.publicSlugKey = std::move(slugKey);
    return recording;
}

// The id and slug key are fixed to "rec-1" and "key-1", so this answer fits only routes of that
// note; the caller varies the published flag and the slug.
QByteArray publicAnswer(bool published, const QString &slug)
{
    QJsonObject detail = detailJSON(u"rec-1"_s, u"2024-06-01T09:00:00Z"_s);
    detail.insert(u"is_published"_s, published);
    detail.insert(u"public_slug"_s, slug);
    detail.insert(u"public_slug_key"_s, u"key-1"_s);
    return QJsonDocument(QJsonObject { { u"recording"_s, detail } }).toJson(QJsonDocument::Compact);
}

QByteArray usersAnswer(const QStringList &emails)
{
    QJsonArray users;
    for (const QString &email : emails) {
        users.append(QJsonObject { { u"email"_s, email }, { u"status"_s, u"accepted"_s } });
    }
    return QJsonDocument(QJsonObject { { u"users"_s, users } }).toJson(QJsonDocument::Compact);
}

// Keeps the list's order, so comparisons on the result also check the order of the users.
QStringList emailsOf(const QList<SharedUser> &users)
{
    QStringList emails;
    for (const SharedUser &user : users) {
        emails.append(user.email);
    }
    return emails;
}

} // namespace

// The share model against the real recording service and repository over the loopback REST service.
class MacShareMenuSharingTest : public QObject, public RecordingsRepositoryFixture {
    Q_OBJECT

private:
    // Holds one entry per clipboard write, so comparing the whole list also catches a missing or
    // repeated copy.
    QStringList m_clipboard;
    std::unique_ptr<MacShareMenuViewModel> m_model;

private Q_SLOTS:
    void init()
    {
        // The fixture has to be set up first, because its service and repository are handed to the
        // model below.
        setUpFixture();
        // Qt Test runs the test functions on one object, so copies from the previous test would
        // otherwise still be listed.
        m_clipboard.clear();
        m_model = std::make_unique<MacShareMenuViewModel>(
            u"https://app.example"_s, [this](const QString &text) { m_clipboard.append(text); },
            MacShareMenuViewModel::Services { m_service, m_repository });
    }

    void cleanup()
    {
        // The model goes before the fixture, since it was built with the fixture's service and
        // repository.
        m_model.reset();
        tearDownFixture();
    }

    void copyingAPrivateNotesLinkNeverPublishesIt_data()
    {
        QTest::addColumn<std::optional<QString>>("slugKey");
        QTest::newRow("never published") << std::optional<QString>();
        // A slug key alone, without the published flag, must not change the mode or the link.
        QTest::newRow("published once") << std::optional(u"key-1"_s);
    }

    // Both rows expect the note link and an empty request list, which shows that neither loading
    // nor copying asks the server anything for a private note.
    void copyingAPrivateNotesLinkNeverPublishesIt()
    {
        QFETCH(std::optional<QString>, slugKey);
        waitForTask(m_model->loadPublicShareState(shareableNote(u"rec-1"_s, false, std::nullopt, slugKey)));
        QCOMPARE(m_model->currentAccessMode(), Mode::selectedUsers);
        QVERIFY(!m_model->isEveryoneAccessEffective());
        QVERIFY(m_model->canCopyLink());
        QVERIFY(waitForTask(m_model->copyLink()));
        QCOMPARE(m_clipboard, QStringList { u"https://app.example/notes/rec-1"_s });
        QVERIFY(m_api->requests().isEmpty());
    }

    // Without a slug key, choosing everyone changes only the model: the mode counts as effective
    // at once, but no request is sent. The copy then sends the PATCH, waits for the answer and
    // builds the link from the slug in it, so "slug-9" gives ".../s/slug-9".
    void pickingEveryoneWithoutSlugKeyPublishesAtTheNextCopy()
    {
        m_api->route("PATCH", u"/api/recordings/rec-1/public"_s).respond(jsonBody(publicAnswer(true, u"slug-9"_s)));
        waitForTask(m_model->loadPublicShareState(shareableNote(u"rec-1"_s, false, std::nullopt, std::nullopt)));
        waitForTask(m_model->selectAccessMode(Mode::everyone));
        QVERIFY(m_api->requests().isEmpty());
        QVERIFY(m_model->isEveryoneAccessEffective());
        // False here although the copy below succeeds: there is no public link yet, and copyLink()
        // obtains one first.
        QVERIFY(!m_model->canCopyLink());
        QVERIFY(waitForTask(m_model->copyLink()));
        const QList<RecordedRequest> sent = requests("PATCH", u"/api/recordings/rec-1/public"_s);
        QCOMPARE(sent.size(), 1);
        // The whole body is compared, so an extra field fails as well. The outer parentheses keep
        // the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(sent.first().jsonBody().object(),
            (QJsonObject { { u"status"_s, u"public"_s }, { u"include_audio_public"_s, true } }));
        QCOMPARE(m_clipboard, QStringList { u"https://app.example/s/slug-9"_s });
        QVERIFY(m_model->canCopyLink());
        QVERIFY(!m_model->isCopyingLink());
    }

    // Unlike choosing everyone without a slug key, this choice sends its request right away. The
    // 50 ms delay keeps the answer out long enough to check the pending state, in which the old
    // slug is already hidden and no link can be copied.
    void pickingSelectedUsersSendsPrivateAndConfirms()
    {
        m_api->route("PATCH", u"/api/recordings/rec-1/public"_s)
            .respond(jsonBody(publicAnswer(false, u"slug-1"_s)).withDelay(50ms));
        waitForTask(m_model->loadPublicShareState(shareableNote(u"rec-1"_s, true, u"slug-1"_s, u"key-1"_s)));
        QCOMPARE(m_model->currentAccessMode(), Mode::everyone);
        QCOMPARE(m_model->publicSlug(), std::optional(u"slug-1"_s));
        waitForTask(m_model->selectAccessMode(Mode::selectedUsers));
        // The task of selectAccessMode() ends before the server has answered, so waiting for it
        // does not mean the change is confirmed.
        QVERIFY(m_model->isAccessChangePending());
        QVERIFY(!m_model->canCopyLink());
        QCOMPARE(m_model->publicSlug(), std::nullopt);
        // A copy waits for the change and then copies the link of the mode it brought.
        QVERIFY(waitForTask(m_model->copyLink()));
        QCOMPARE(m_clipboard, QStringList { u"https://app.example/notes/rec-1"_s });
        const QList<RecordedRequest> sent = requests("PATCH", u"/api/recordings/rec-1/public"_s);
        // A single request shows that the copy joined the running change and did not send one of
        // its own.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().jsonBody().object().value(u"status"_s).toString(), u"private"_s);
        QVERIFY(!m_model->isAccessChangePending());
        QVERIFY(m_model->canCopyLink());
    }

    // The 500 answer must undo the choice completely: mode and slug return to their loaded values,
    // an error message is set, and copying works again.
    void aFailedAccessChangeShowsTheConfirmedModeAgain()
    {
        m_api->route("PATCH", u"/api/recordings/rec-1/public"_s).respond(HttpResponse::of(500));
        waitForTask(m_model->loadPublicShareState(shareableNote(u"rec-1"_s, true, u"slug-1"_s, u"key-1"_s)));
        waitForTask(m_model->selectAccessMode(Mode::selectedUsers));
        // Polls while running the event loop, because the failure arrives after the task of
        // selectAccessMode() has ended.
        QTRY_VERIFY(!m_model->isAccessChangePending());
        QCOMPARE(m_model->currentAccessMode(), Mode::everyone);
        QCOMPARE(m_model->publicSlug(), std::optional(u"slug-1"_s));
        QVERIFY(m_model->shareErrorMessage());
        QVERIFY(m_model->canCopyLink());
    }

    // Two loads overlap: the answer for rec-1 is held for 150 ms while rec-2 is loaded and
    // finished. The note bound last must win, whatever the order of the answers.
    void anAnswerForAnotherNoteIsDropped()
    {
        m_api->route("GET", u"/api/shared-users/rec-1"_s)
            .respond(jsonBody(usersAnswer({ u"old@example.com"_s })).withDelay(150ms));
        m_api->route("GET", u"/api/shared-users/rec-2"_s).respond(jsonBody(usersAnswer({ u"new@example.com"_s })));
        auto first = m_model->load(shareableNote(u"rec-1"_s, false, std::nullopt, std::nullopt), true);
        waitForTask(m_model->load(shareableNote(u"rec-2"_s, false, std::nullopt, std::nullopt), true));
        QCOMPARE(emailsOf(m_model->sharedUsers()), QStringList { u"new@example.com"_s });
        // Waiting here lets the late rec-1 load run to its end; without it, the checks below could
        // pass before the old answer had a chance to overwrite the list.
        waitForTask(std::move(first));
        QCOMPARE(m_model->currentRecordingId(), std::optional(u"rec-2"_s));
        QCOMPARE(emailsOf(m_model->sharedUsers()), QStringList { u"new@example.com"_s });
        QVERIFY(m_model->hasLoadedSharedUsers());
    }

    // The private answer for rec-1 arrives once rec-2 is bound. If it were applied, rec-2 would
    // lose its everyone mode and its slug.
    void anAccessAnswerForAnotherNoteIsDropped()
    {
        m_api->route("PATCH", u"/api/recordings/rec-1/public"_s)
            .respond(jsonBody(publicAnswer(false, u"slug-1"_s)).withDelay(50ms));
        waitForTask(m_model->loadPublicShareState(shareableNote(u"rec-1"_s, true, u"slug-1"_s, u"key-1"_s)));
        waitForTask(m_model->selectAccessMode(Mode::selectedUsers));
        waitForTask(m_model->loadPublicShareState(shareableNote(u"rec-2"_s, true, u"slug-2"_s, u"key-2"_s)));
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/rec-1/public"_s).size(), 1);
        // The expected result is that nothing changes, so there is no condition to poll for. 100
        // ms leaves room for the answer delayed by 50 ms.
        QTest::qWait(100);
        QCOMPARE(m_model->currentAccessMode(), Mode::everyone);
        QCOMPARE(m_model->publicSlug(), std::optional(u"slug-2"_s));
    }

    void invitesTheTypedAddresses()
    {
        m_api->route("POST", u"/api/recording/rec-1/share"_s).respond(HttpResponse::of(200, "{}", "application/json"));
        m_api->route("GET", u"/api/shared-users/rec-1"_s).respond(jsonBody(usersAnswer({ u"a@x.io"_s })));
        waitForTask(m_model->loadPublicShareState(shareableNote(u"rec-1"_s, false, std::nullopt, std::nullopt)));
        // Separators and white space alone yield no address, so the submit ends with a message and
        // no request.
        m_model->setEnteredEmails(u" ;, \n"_s);
        waitForTask(m_model->submitShare());
        QCOMPARE(m_model->shareErrorMessage(), std::optional(u"Enter at least one email"_s));
        QVERIFY(m_api->requests().isEmpty());

        m_model->setEnteredEmails(u" a@x.io; b@x.io,,c@x.io\n a@x.io "_s);
        waitForTask(m_model->submitShare());
        const QList<RecordedRequest> sent = requests("POST", u"/api/recording/rec-1/share"_s);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().jsonBody().object().value(u"emails"_s).toArray(),
            (QJsonArray { u"a@x.io"_s, u"b@x.io"_s, u"c@x.io"_s, u"a@x.io"_s }));
        QCOMPARE(m_model->enteredEmails(), QString());
        QCOMPARE(m_model->shareErrorMessage(), std::nullopt);
        // The list comes from the server's answer, which names one user, and not from the four
        // addresses sent.
        QCOMPARE(emailsOf(m_model->sharedUsers()), QStringList { u"a@x.io"_s });
        QVERIFY(!m_model->isSubmittingShare());
    }

    // After a failed revoke the error message is set and revokingEmail() is empty again, so the
    // row does not stay marked as in progress.
    void revokesByAddressAndReportsFailures()
    {
        m_api->route("POST", u"/api/recording/rec-1/revoke"_s).respond(HttpResponse::of(500));
        waitForTask(m_model->loadPublicShareState(shareableNote(u"rec-1"_s, false, std::nullopt, std::nullopt)));
        SharedUser user;
        user.email = u" Bob@x.io"_s;
        waitForTask(m_model->revoke(user));
        const QList<RecordedRequest> sent = requests("POST", u"/api/recording/rec-1/revoke"_s);
        QCOMPARE(sent.size(), 1);
        // The address goes out exactly as stored, with its leading space and capital letter.
        QCOMPARE(sent.first().jsonBody().object(), (QJsonObject { { u"email"_s, u" Bob@x.io"_s } }));
        QVERIFY(m_model->shareErrorMessage());
        QCOMPARE(m_model->revokingEmail(), std::nullopt);
    }

    // A service id of white space counts as none, and the local id is not used in its place. Even
    // a published note with a slug then leaves the model unbound and sends no request.
    void aBlankServiceIdBindsNothing()
    {
        Recording recording = shareableNote(u" "_s, true, u"slug"_s, u"key"_s);
        waitForTask(m_model->load(recording, true));
        QCOMPARE(m_model->currentRecordingId(), std::nullopt);
        QCOMPARE(m_model->shareErrorMessage(), std::optional(u"Recording ID not available"_s));
        QVERIFY(m_api->requests().isEmpty());
    }
};

// Q_OBJECT classes defined in a source file need their generated .moc included after the class, as
// done below.
KESTRELUNE_TEST_CLASS(MacShareMenuSharingTest)
#include "MacShareMenuSharingTest.moc"

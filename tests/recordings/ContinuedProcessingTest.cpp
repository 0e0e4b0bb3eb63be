#include "support/RecordingsRepositoryFixture.h"

#include "foundation/APIError.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

// A note the service saved without processing it.
QJsonObject unprocessedJSON(const QString &id, const QString &recordedAt)
{
    QJsonObject object = detailJSON(id, recordedAt, 19);
    object.insert(u"is_processed"_s, false);
    return object;
}

} // namespace

// Processing asked for later, for notes saved without it: what goes over the wire, what the list and
// the in-flight sessions show, and how a refused request is undone.
class ContinuedProcessingTest : public QObject, protected RecordingsRepositoryFixture {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        setUpFixture();
        m_pages.insert(1,
            page({ unprocessedJSON(u"saved"_s, u"2024-05-03T10:00:00Z"_s),
                     detailJSON(u"done"_s, u"2024-05-02T10:00:00Z"_s) },
                false, 1));
    }

    void cleanup() { tearDownFixture(); }

    void continuedProcessingIsTrackedAndRequested()
    {
        m_api->route("PATCH", u"/api/recordings/saved/continue"_s).respond(HttpResponse::json(QJsonObject {}));
        loadFirstPage();
        const Recording note = *repository().listedRecording(u"saved"_s);
        QVERIFY(!note.isProcessed);

        repository().trackContinuedProcessing(note);
        const auto session = m_sessions->session(u"saved"_s);
        QVERIFY(session);
        QVERIFY(session->isContinuedProcessing);
        QVERIFY(session->isExistingRecording);
        QVERIFY(session->uploadCompleted);
        QVERIFY(session->mergedAudioAvailable);
        QVERIFY(!session->processCompleted);
        QCOMPARE(session->summaryStage, std::optional(ActiveRecordingSummaryStage::transcribing));
        QCOMPARE(repository().listedRecording(u"saved"_s)->status,
            std::optional(FirebaseRecordingStatus::transcriptGenerationStarted));

        waitForTask(repository().continueProcessing(note));
        const auto sent = requests("PATCH", u"/api/recordings/saved/continue"_s);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(sent.at(0).body).object(),
            (QJsonObject { { u"is_retry"_s, true }, { u"is_transcript_only"_s, false } }));
        QVERIFY(m_service->activeRecordings().value().contains(u"saved"_s));
        QVERIFY(m_sessions->session(u"saved"_s));
    }

    // A refused request leaves the note as it was: no session, its former status, and nothing
    // following its processing that could put a status back over it.
    void refusedRequestRestoresTheNote()
    {
        m_api->route("PATCH", u"/api/recordings/saved/continue"_s).respond(HttpResponse::of(500));
        loadFirstPage();
        const Recording note = *repository().listedRecording(u"saved"_s);

        repository().trackContinuedProcessing(note);
        QVERIFY(failureOf<APIError>(repository().continueProcessing(note)));

        QVERIFY(!m_sessions->session(u"saved"_s));
        QCOMPARE(
            repository().listedRecording(u"saved"_s)->status, std::optional(FirebaseRecordingStatus::notProcessed));
        QVERIFY(!m_service->activeRecordings().value().contains(u"saved"_s));
    }

    void automaticProcessingAsksOnlyForUnprocessedNotes_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void automaticProcessingAsksOnlyForUnprocessedNotes()
    {
        QFETCH(bool, automatic);
        m_api->route("PATCH", u"/api/recordings/"_s, PathMatch::Prefix).respond(HttpResponse::json(QJsonObject {}));
        repository().setShouldAutoProcessUnprocessedRecordings(automatic);
        loadFirstPage();

        if (!automatic) {
            QTest::qWait(50);
            QVERIFY(m_api->requests().size() == 1);
            QVERIFY(!m_sessions->session(u"saved"_s));
            return;
        }
        QTRY_COMPARE(requests("PATCH", u"/api/recordings/saved/continue"_s).size(), 1);
        QVERIFY(requests("PATCH", u"/api/recordings/done/continue"_s).isEmpty());
        QVERIFY(m_sessions->session(u"saved"_s)->isContinuedProcessing);
    }
};

KESTRELUNE_TEST_CLASS(ContinuedProcessingTest)
#include "ContinuedProcessingTest.moc"

#include "support/TaskWaiting.h"

#include "recordings/ActiveRecordingSessionStore.h"
#include "recordings/RecordingService.h"
#include "recordings/RecordingUsageEventBus.h"
#include "recordings/RecordingsRepository.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

// Service records to list entries, and the clock texts of transcript lines. The repository is built
// without a network: these conversions never reach the service.
class RecordingsRepositoryConversionTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<ActiveRecordingSessionStore> m_sessions;
    std::shared_ptr<RecordingService> m_service;
    std::unique_ptr<RecordingsRepository> m_repository;
    QDateTime m_now;

    static RecordingDetail detail(const QString &id)
    {
        RecordingDetail record;
        record.id = id;
        record.created_at = u"2024-01-01T00:00:00Z"_s;
        return record;
    }

private Q_SLOTS:
    void init()
    {
        m_sessions = std::make_shared<ActiveRecordingSessionStore>();
        RecordingService::Dependencies serviceDependencies;
        serviceDependencies.activeRecordingSessionStore = m_sessions;
        serviceDependencies.recordingUsageEventBus = std::make_shared<RecordingUsageEventBus>();
        m_service = std::make_shared<RecordingService>(std::move(serviceDependencies));
        m_now = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
        RecordingsRepository::Dependencies dependencies;
        dependencies.recordingService = m_service;
        dependencies.activeRecordingSessionStore = m_sessions;
        dependencies.clock = [this] { return m_now; };
        m_repository = std::make_unique<RecordingsRepository>(std::move(dependencies));
    }

    void cleanup()
    {
        m_repository.reset();
        m_service.reset();
    }

    void statusTextIsParsed_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<FirebaseRecordingStatus>("expected");

        QTest::newRow("absent") << std::optional<QString>() << FirebaseRecordingStatus::processCompleted;
        QTest::newRow("empty") << std::optional<QString>(u""_s) << FirebaseRecordingStatus::processCompleted;
        QTest::newRow("15") << std::optional<QString>(u"15"_s) << FirebaseRecordingStatus::processCompleted;
        QTest::newRow("+15") << std::optional<QString>(u"+15"_s) << FirebaseRecordingStatus::processCompleted;
        QTest::newRow("7") << std::optional<QString>(u"7"_s) << FirebaseRecordingStatus::transcriptGenerated;
        QTest::newRow("0") << std::optional<QString>(u"0"_s) << FirebaseRecordingStatus::processingAudio;
        QTest::newRow("19") << std::optional<QString>(u"19"_s) << FirebaseRecordingStatus::notProcessed;
        QTest::newRow("20") << std::optional<QString>(u"20"_s) << FirebaseRecordingStatus::processCompleted;
        QTest::newRow("-1") << std::optional<QString>(u"-1"_s) << FirebaseRecordingStatus::processCompleted;
        QTest::newRow("letters") << std::optional<QString>(u"7a"_s) << FirebaseRecordingStatus::processCompleted;
        QTest::newRow("leading space") << std::optional<QString>(u" 7"_s) << FirebaseRecordingStatus::processCompleted;
        QTest::newRow("sign only") << std::optional<QString>(u"+"_s) << FirebaseRecordingStatus::processCompleted;
    }

    void statusTextIsParsed()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(FirebaseRecordingStatus, expected);
        QCOMPARE(recordingStatusFromText(text), expected);
        RecordingDetail record = detail(u"a"_s);
        record.status = text;
        QCOMPARE(m_repository->makeRecording(record).status, std::optional(expected));
    }

    void durationClock_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("expected");

        QTest::newRow("zero") << qint64(0) << u"00:00:00"_s;
        QTest::newRow("under a second") << qint64(999) << u"00:00:00"_s;
        QTest::newRow("one second") << qint64(1000) << u"00:00:01"_s;
        QTest::newRow("h m s") << qint64(3723000) << u"01:02:03"_s;
        QTest::newRow("hundred hours") << qint64(360000000) << u"100:00:00"_s;
        QTest::newRow("negative") << qint64(-5000) << u"00:00:00"_s;
    }

    void durationClock()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, expected);
        QCOMPARE(formatDurationClock(milliseconds), expected);
    }

    void transcriptSegmentLine_data()
    {
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<QString>("speaker");
        QTest::addColumn<QString>("expected");

        QTest::newRow("example") << qint64(83500) << u"2"_s << u"[00:01:23] Speaker 2: Hello"_s;
        QTest::newRow("hours") << qint64(3723000) << u"+3"_s << u"[01:02:03] Speaker 3: Hello"_s;
        QTest::newRow("empty speaker") << qint64(0) << u""_s << u"[00:00:00] Speaker 1: Hello"_s;
        QTest::newRow("not a number") << qint64(500) << u"spk"_s << u"[00:00:00] Speaker 1: Hello"_s;
        QTest::newRow("negative start") << qint64(-2000) << u"-4"_s << u"[00:00:00] Speaker -4: Hello"_s;
    }

    void transcriptSegmentLine()
    {
        QFETCH(qint64, startMs);
        QFETCH(QString, speaker);
        QFETCH(QString, expected);
        QCOMPARE(formatTranscriptSegmentLine(RecordingTranscriptSegment { u"Hello"_s, startMs, startMs + 10, speaker }),
            expected);
    }

    void datesAreReadWithAndWithoutFractionalSeconds_data()
    {
        QTest::addColumn<std::optional<QString>>("recordedAt");
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QDateTime>("expected");

        const QDateTime instant(QDate(2024, 5, 1), QTime(10, 15, 30, 123), Qt::UTC);
        const QDateTime whole(QDate(2024, 5, 1), QTime(10, 15, 30), Qt::UTC);
        QTest::newRow("fractional") << std::optional<QString>(u"2024-05-01T10:15:30.123Z"_s) << u"x"_s << instant;
        QTest::newRow("whole seconds") << std::optional<QString>(u"2024-05-01T10:15:30Z"_s) << u"x"_s << whole;
        QTest::newRow("created when not recorded")
            << std::optional<QString>() << u"2024-05-01T10:15:30.123456Z"_s << instant;
        QTest::newRow("unreadable gives now") << std::optional<QString>(u"yesterday"_s) << u"2024-05-01T10:15:30Z"_s
                                              << QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    }

    void datesAreReadWithAndWithoutFractionalSeconds()
    {
        QFETCH(std::optional<QString>, recordedAt);
        QFETCH(QString, createdAt);
        QFETCH(QDateTime, expected);
        RecordingDetail record = detail(u"a"_s);
        record.recorded_at = recordedAt;
        record.created_at = createdAt;
        QCOMPARE(m_repository->makeRecording(record).createdAt(), expected);
    }

    void flagsTagsAndInFlightType()
    {
        RecordingDetail record = detail(u"a"_s);
        record.duration = 1234.9;
        record.status = u"19"_s;
        record.is_published = 2;
        record.recording_type = 1;
        RecordingDetail::Tag wireTag;
        wireTag.id = 4;
        wireTag.name = u"Work"_s;
        wireTag.is_pinned = 1;
        wireTag.recordings_count = 12;
        wireTag.keywords = QStringList { u"k"_s };
        record.tags = QList<RecordingDetail::Tag> { wireTag };

        Recording entry = m_repository->makeRecording(record);
        QCOMPARE(entry.duration, qint64(1234));
        QCOMPARE(entry.recordingId, std::optional<QString>(u"a"_s));
        QCOMPARE(entry.audioURL, RecordingsRepository::placeholderAudioURL());
        QVERIFY(!entry.isProcessed);
        QVERIFY(!entry.isPublished);
        QCOMPARE(entry.recording_type, std::optional<qint64>(1));
        Tag expectedTag;
        expectedTag.id = 4;
        expectedTag.name = u"Work"_s;
        QCOMPARE(entry.tags, std::optional(QList<Tag> { expectedTag }));

        record.status = u"7"_s;
        record.is_published = 1;
        record.duration = std::numeric_limits<double>::infinity();
        ActiveRecordingSession session;
        session.localId = u"a"_s;
        session.recordingType = 2;
        m_sessions->insertSession(u"a"_s, session);
        entry = m_repository->makeRecording(record);
        QVERIFY(entry.isProcessed);
        QVERIFY(entry.isPublished);
        QCOMPARE(entry.duration, qint64(0));
        QCOMPARE(entry.recording_type, std::optional<qint64>(2));
    }
};

KESTRELUNE_TEST_CLASS(RecordingsRepositoryConversionTest)
#include "RecordingsRepositoryConversionTest.moc"

#include "model/FirebaseRecordingStatus.h"
#include "model/DecimalInteger.h"
#include "support/TestMain.h"

#include <QTest>

#include <limits>

using namespace kestrelune;
using namespace Qt::StringLiterals;

using OptionalStatus = std::optional<FirebaseRecordingStatus>;
using OptionalCode = std::optional<std::int64_t>;

class FirebaseRecordingStatusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyCodeRoundTripsThroughItsStatus()
    {
        for (std::int64_t code = 0; code <= 19; ++code) {
            const auto status = firebaseRecordingStatusFromCode(code);
            QVERIFY(status);
            QCOMPARE(rawValue(*status), code);
            QVERIFY(!displayText(*status).isEmpty());
        }
    }

    void makesStatusFromCode_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<OptionalStatus>("expected");
        QTest::newRow("0") << qint64(0) << OptionalStatus(FirebaseRecordingStatus::processingAudio);
        QTest::newRow("7") << qint64(7) << OptionalStatus(FirebaseRecordingStatus::transcriptGenerated);
        QTest::newRow("15") << qint64(15) << OptionalStatus(FirebaseRecordingStatus::processCompleted);
        QTest::newRow("17") << qint64(17) << OptionalStatus(FirebaseRecordingStatus::meetingStarted);
        QTest::newRow("19") << qint64(19) << OptionalStatus(FirebaseRecordingStatus::notProcessed);
        QTest::newRow("20") << qint64(20) << OptionalStatus();
        QTest::newRow("-1") << qint64(-1) << OptionalStatus();
        QTest::newRow("minimum") << std::numeric_limits<qint64>::min() << OptionalStatus();
        QTest::newRow("maximum") << std::numeric_limits<qint64>::max() << OptionalStatus();
    }

    void makesStatusFromCode()
    {
        QFETCH(qint64, code);
        QFETCH(OptionalStatus, expected);
        QCOMPARE(firebaseRecordingStatusFromCode(code), expected);
    }

    void makesStatusFromCodeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptionalStatus>("expected");
        const OptionalStatus seven(FirebaseRecordingStatus::transcriptGenerated);
        QTest::newRow("7") << u"7"_s << seven;
        QTest::newRow("leading zero") << u"07"_s << seven;
        QTest::newRow("plus sign") << u"+7"_s << seven;
        QTest::newRow("minus zero") << u"-0"_s << OptionalStatus(FirebaseRecordingStatus::processingAudio);
        QTest::newRow("leading space") << u" 7"_s << OptionalStatus();
        QTest::newRow("trailing space") << u"7 "_s << OptionalStatus();
        QTest::newRow("decimal point") << u"7.0"_s << OptionalStatus();
        QTest::newRow("empty") << QString() << OptionalStatus();
        QTest::newRow("negative") << u"-1"_s << OptionalStatus();
        QTest::newRow("display text") << u"Transcribing"_s << OptionalStatus();
        QTest::newRow("case name") << u"transcriptGenerated"_s << OptionalStatus();
        QTest::newRow("out of range") << u"99999999999999999999"_s << OptionalStatus();
    }

    void makesStatusFromCodeText()
    {
        QFETCH(QString, text);
        QFETCH(OptionalStatus, expected);
        QCOMPARE(firebaseRecordingStatusFromCodeText(text), expected);
    }

    void showsDisplayText_data()
    {
        QTest::addColumn<FirebaseRecordingStatus>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("uploadingAudio") << FirebaseRecordingStatus::uploadingAudio << u"Uploading"_s;
        QTest::newRow("uploadedFailed") << FirebaseRecordingStatus::uploadedFailed << u"Upload Failed"_s;
        QTest::newRow("generateTranscriptFailed")
            << FirebaseRecordingStatus::generateTranscriptFailed << u"Transcription Failed"_s;
        QTest::newRow("processCompleted") << FirebaseRecordingStatus::processCompleted << u"Transcribing"_s;
        QTest::newRow("summaryGenerated") << FirebaseRecordingStatus::summaryGenerated << u"Transcribing"_s;
        QTest::newRow("meetingCompleted") << FirebaseRecordingStatus::meetingCompleted << u"Meeting Completed"_s;
    }

    void showsDisplayText()
    {
        QFETCH(FirebaseRecordingStatus, status);
        QFETCH(QString, expected);
        QCOMPARE(displayText(status), expected);
    }

    void sixStatusesReadTranscribing()
    {
        QList<std::int64_t> codes;
        for (std::int64_t code = 0; code <= 19; ++code) {
            if (displayText(*firebaseRecordingStatusFromCode(code)) == u"Transcribing"_s) {
                codes.append(code);
            }
        }
        QCOMPARE(codes, (QList<std::int64_t> { 6, 7, 12, 13, 15, 16 }));
    }

    void readsDecimalIntegerText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptionalCode>("expected");
        QTest::newRow("maximum") << u"9223372036854775807"_s << OptionalCode(std::numeric_limits<qint64>::max());
        QTest::newRow("minimum") << u"-9223372036854775808"_s << OptionalCode(std::numeric_limits<qint64>::min());
        QTest::newRow("one past maximum") << u"9223372036854775808"_s << OptionalCode();
        QTest::newRow("one past minimum") << u"-9223372036854775809"_s << OptionalCode();
        QTest::newRow("many leading zeros") << u"-000000000000000000000042"_s << OptionalCode(-42);
        QTest::newRow("sign alone") << u"+"_s << OptionalCode();
        QTest::newRow("two signs") << u"+-3"_s << OptionalCode();
        QTest::newRow("non-ASCII digit") << u"٣"_s << OptionalCode();
        QTest::newRow("exponent") << u"3e2"_s << OptionalCode();
    }

    void readsDecimalIntegerText()
    {
        QFETCH(QString, text);
        QFETCH(OptionalCode, expected);
        QCOMPARE(parseDecimalInteger(text), expected);
    }
};

KESTRELUNE_TEST_CLASS(FirebaseRecordingStatusTest)

#include "FirebaseRecordingStatusTest.moc"

/*
 * Checks that describeError gives the same text for a failure whether it comes as an exception
 * pointer, a std::exception or an Error, and that what() carries this text in UTF-8. The failures
 * are made with make_exception_ptr, so the table needs no throwing code.
 */
#include "platform/Error.h"
#include "platform/media/MediaError.h"
#include "platform/sqlite/SqliteError.h"
#include "support/TestMain.h"

#include <QTest>

#include <stdexcept>

using namespace kestrelune;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::exception_ptr)

class ErrorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void describesAnyCaughtFailure_data()
    {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own error") << std::make_exception_ptr(MediaError(u"Could not decode “note.caf”"_s))
                                   << u"Could not decode “note.caf”"_s;
        // The description is put together from all three parts: the code 19, the message and the
        // statement that was running.
        QTest::newRow("own error of another component")
            << std::make_exception_ptr(SqliteError(19, u"UNIQUE constraint failed"_s, u"INSERT INTO notes"_s))
            << u"SQLite error 19: UNIQUE constraint failed - while executing `INSERT INTO notes`"_s;
        QTest::newRow("other exception") << std::make_exception_ptr(std::runtime_error("disk full")) << u"disk full"_s;
        // The pointer holds an int, which has no what() to ask, so a fixed text has to do.
        QTest::newRow("not an exception") << std::make_exception_ptr(42) << u"Unknown error"_s;
        // A null pointer means that nothing failed and gives an empty text, not “Unknown error”.
        // It must not be passed to std::rethrow_exception, which requires a pointer that is not
        // null.
        QTest::newRow("nothing") << std::exception_ptr() << QString();
    }

    void describesAnyCaughtFailure()
    {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, expected);
        QCOMPARE(describeError(failure), expected);
    }

    void readsTheSameWhateverTypeCatchesIt()
    {
        const MediaError error(u"Could not read “note.caf”"_s);
        // Both references name the same object; only the static type differs, and with it the way
        // describeError is called.
        const std::exception &asStandard = error;
        const Error &asOwn = error;
        QCOMPARE(describeError(asStandard), error.errorDescription());
        QCOMPARE(describeError(asOwn), error.errorDescription());
        QCOMPARE(describeError(std::make_exception_ptr(error)), error.errorDescription());
    }

    void whatIsTheDescriptionInUtf8()
    {
        const MediaError error(u"Could not read “note.caf”"_s);
        // Exceptions are copied when thrown or stored, so a copy has to bring its text along.
        const MediaError copy = error;
        QCOMPARE(QString::fromUtf8(error.what()), error.errorDescription());
        QCOMPARE(QString::fromUtf8(copy.what()), error.errorDescription());
        // The text stays where it is: callers may keep the pointer while the error lives.
        QVERIFY(error.what() == error.what());
    }
};

KESTRELUNE_TEST_CLASS(ErrorTest)
#include "ErrorTest.moc"

/*
 * Opens a real library, one that does not exist and a real one that lacks the wanted function, and
 * checks that the loaded flag, the error text and the function pointer agree in each case.
 */
#include "platform/SharedLibrary.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

// A library opened at its first use either gives every function it was named with, or none and says
// which library failed and why.
class SharedLibraryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensTheLibraryOrNamesWhatIsMissing_data()
    {
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("error");

        QTest::newRow("present") << "libm.so.6"_ba
                                 << "cos"_ba << true << QString();
        QTest::newRow("missing library") << "libkestrelune-absent.so.0"_ba
                                         << "cos"_ba << false
                                         << u"The library libkestrelune-absent.so.0 could not be opened"_s;
        QTest::newRow("missing function")
            << "libm.so.6"_ba
            << "kestrelune_absent"_ba << false << u"The library libm.so.6 has no function kestrelune_absent."_s;
    }

    void opensTheLibraryOrNamesWhatIsMissing()
    {
        QFETCH(QByteArray, fileName);
        QFETCH(QByteArray, function);
        QFETCH(bool, loaded);
        QFETCH(QString, error);

        // Both names are pointers into the byte arrays above, which outlive the library object.
        SharedLibrary library(fileName.constData(), { function.constData() });
        QCOMPARE(library.isLoaded(), loaded);
        // Only the beginning is compared, since the text may go on with the system's own reason.
        // The row that loads expects an empty beginning, which fits any text, so the next check is
        // the one that counts there.
        QVERIFY2(library.errorString().startsWith(error), qPrintable(library.errorString()));
        QCOMPARE(library.errorString().isEmpty(), loaded);
        QCOMPARE(library.function(function.constData()) != nullptr, loaded);
    }
};

KESTRELUNE_TEST_CLASS(SharedLibraryTest)
#include "SharedLibraryTest.moc"

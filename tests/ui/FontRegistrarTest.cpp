#include "ui/FontRegistrar.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "ui/DisplayFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

class FontRegistrarTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QFontDatabase::removeAllApplicationFonts(); }
    void cleanupTestCase() { QFontDatabase::removeAllApplicationFonts(); }

    void withoutTheFontTitlesUseTheSystemSerif()
    {
        const QFont font = instrumentSerifFont(40);
        QCOMPARE(font.pixelSize(), 40);
        QCOMPARE(font.weight(), QFont::Normal);
        QCOMPARE(font.styleHint(), QFont::Serif);
        QVERIFY(QFontInfo(font).family() != u"Instrument Serif"_s);
    }

    void registeredFontIsUsedAtTheRequestedSize()
    {
        if (!QFile::exists(FontRegistrar::bundledFontPath.toString())) {
            QSKIP("this build embeds no display font");
        }
        test::StdoutCapture output;
        FontRegistrar::registerFonts();
        QCOMPARE(output.lines(), QStringList());
        for (const double size : { 40.0, 32.0 }) {
            const QFont font = instrumentSerifFont(size);
            QCOMPARE(QFontInfo(font).family(), u"Instrument Serif"_s);
            QCOMPARE(font.pixelSize(), static_cast<int>(size));
        }
    }

    void registeringTwicePrintsNothing()
    {
        if (!QFile::exists(FontRegistrar::bundledFontPath.toString())) {
            QSKIP("this build embeds no display font");
        }
        FontRegistrar::registerFonts();
        const int families = QFontDatabase::families().count(u"Instrument Serif"_s);
        test::StdoutCapture output;
        FontRegistrar::registerFonts();
        QCOMPARE(output.lines(), QStringList());
        QCOMPARE(QFontDatabase::families().count(u"Instrument Serif"_s), families);
    }

    void missingFileIsReportedOnceAndTitlesFallBack()
    {
        test::StdoutCapture output;
        FontRegistrar::registerFonts(u":/fonts/Absent-Regular.ttf"_s);
        QCOMPARE(output.lines(), QStringList { u"InstrumentSerif-Regular.ttf not found in bundle."_s });
        QVERIFY(QFontInfo(instrumentSerifFont(40)).family() != u"Instrument Serif"_s);
    }

    void unreadableFileIsReportedAsARegistrationError()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"InstrumentSerif-Regular.ttf"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a font at all");
        file.close();

        test::StdoutCapture output;
        FontRegistrar::registerFonts(path);
        const QStringList lines = output.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(u"Error registering Instrument Serif: "_s), qPrintable(lines.first()));
    }
};

KESTRELUNE_TEST_CLASS(FontRegistrarTest)
#include "FontRegistrarTest.moc"

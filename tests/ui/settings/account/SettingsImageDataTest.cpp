/*
 * Writes small files into a temporary folder, hands their paths to the JPEG conversion and checks
 * what comes out of the task it returns. Usable pictures are decoded again and judged by size and
 * by sampled pixels, because JPEG is lossy and exact bytes would prove little. Bad input is
 * expected to fail the task with a typed error: one for content that is no image, another for a
 * file that can't be read.
 */
#include "ui/settings/account/SettingsImageData.h"
#include "foundation/APIError.h"
#include "foundation/FileReadError.h"
#include "support/TaskWaiting.h"
#include "support/TestMain.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

class SettingsImageDataTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_folder;

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        // Empty content passes as well: write returns 0, which equals the size, and the opened
        // file stays at zero bytes.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            qWarning("could not write the test file");
        }
        return path;
    }

private Q_SLOTS:
    // A camera-sized photo converts at its own size, and the window's event loop keeps turning
    // meanwhile: the conversion is still under way when the call returns.
    void convertsALargePhotoAtItsOwnSizeOffTheMainThread()
    {
        QImage photo(6000, 4000, QImage::Format_RGB32);
        photo.fill(QColor(0x3a, 0x6e, 0xa5));
        QPainter painter(&photo);
        painter.fillRect(QRect(1000, 1000, 2000, 1500), QColor(0xf2, 0xc1, 0x4e));
        painter.end();
        const QString path = m_folder.filePath(u"large.png"_s);
        QVERIFY(photo.save(path, "PNG"));

        QCoro::Task<QByteArray> conversion = SettingsImageData::jpegData(path);
        QVERIFY(!conversion.isReady());
        const QByteArray jpeg = waitForTask(std::move(conversion));

        QVERIFY(jpeg.startsWith("\xFF\xD8"));
        const QImage decoded = QImage::fromData(jpeg, "JPEG");
        QCOMPARE(decoded.size(), QSize(6000, 4000));
        // The sample lies well inside the painted rectangle, which covers x 1000 to 2999 and y
        // 1000 to 2499, so blurring at its edges can't reach it.
        const QColor inside = decoded.pixelColor(2000, 1700);
        QVERIFY(qAbs(inside.red() - 0xf2) < 12 && qAbs(inside.blue() - 0x4e) < 12);
    }

    // JPEG has no transparency; what was see-through comes out white rather than black.
    void transparentPartsBecomeWhite()
    {
        QImage picture(40, 40, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        const QString path = m_folder.filePath(u"clear.png"_s);
        QVERIFY(picture.save(path, "PNG"));

        // Qt::transparent is black with zero alpha, so merely dropping the alpha channel would
        // give lightness 0 here.
        const QImage decoded = QImage::fromData(waitForTask(SettingsImageData::jpegData(path)), "JPEG");

        QVERIFY(decoded.pixelColor(20, 20).lightness() > 245);
    }

    void refusesWhatIsNoImage_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("text named like a picture") << QByteArray("not a picture at all") << u"photo.png"_s;
        QTest::newRow("empty file") << QByteArray() << u"empty.jpg"_s;
        // The explicit length of 10 keeps the two trailing zero bytes; without it the array would
        // end before the first, at 8 bytes.
        QTest::newRow("truncated PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10) << u"cut.png"_s;
    }

    void refusesWhatIsNoImage()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, fileName);
        const QString path = writeFile(fileName, content);

        const auto failure = failureOf<APIError>(SettingsImageData::jpegData(path));

        QVERIFY(failure);
        QCOMPARE(failure->errorDescription(), u"Please choose a valid image file."_s);
    }

    void anUnreadableFileGivesTheReadError()
    {
        const QString path = m_folder.filePath(u"missing.png"_s);

        const auto failure = failureOf<FileReadError>(SettingsImageData::jpegData(path));

        QVERIFY(failure);
        QCOMPARE(failure->fileName(), path);
    }
};

KESTRELUNE_TEST_CLASS(SettingsImageDataTest)
#include "SettingsImageDataTest.moc"

/*
 * Checks that the media libraries are mapped into the process only once one of their functions is
 * called, and that asking for a function a library lacks throws a MediaError.
 */
#include "platform/media/FFmpegLibraries.h"
#include "platform/media/MediaError.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;

namespace {

// Searches the kernel's list of this process's mappings for part of a file name, so a version
// after “.so” does not matter. A list that cannot be opened counts as not mapped.
bool isMapped(const QByteArray &library)
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

// The media libraries, and the many libraries they bring along, are opened at their first use only.
class FFmpegLibrariesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theLibrariesOpenAtTheirFirstUse()
    {
        // These checks hold only while nothing in the process has used the two libraries, so they
        // must come before any call into them.
        QVERIFY(!isMapped("libavformat.so"));
        QVERIFY(!isMapped("libavcodec.so"));
        const AVOutputFormat *format = ffmpeg::av_guess_format("ipod", nullptr, nullptr);
        QVERIFY(format != nullptr);
        QCOMPARE(QByteArray(format->name), QByteArray("ipod"));
        QVERIFY(isMapped("libavformat.so"));
        QVERIFY(ffmpeg::avcodec_find_encoder_by_name("aac") != nullptr);
    }

    void aMissingFunctionIsAMediaError()
    {
        QVERIFY_THROWS_EXCEPTION(
            MediaError, static_cast<void>(ffmpeg::resolveFunction(ffmpeg::Library::avutil, "no_such_function")));
    }
};

KESTRELUNE_TEST_CLASS(FFmpegLibrariesTest)
#include "FFmpegLibrariesTest.moc"

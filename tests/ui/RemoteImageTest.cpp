/*
 * Checks the image loader, the image widget and the avatar built on them against HTTP services run
 * by the test itself. The first request for a key returns nothing and starts a download; the
 * outcome arrives as imageLoaded or imageFailed once the event loop runs, and later requests for a
 * loaded key are answered from memory or disk. Widgets show a placeholder or an initial until a
 * picture is there. Counting the requests the service saw is how the tests tell a cache hit, a
 * shared download or a refused address from a new download.
 */
#include "foundation/ServiceAddressRule.h"
#include "loopback/FakeHttpService.h"
#include "support/FloodingAnswer.h"
#include "support/HttpServiceThread.h"
#include "support/MainThreadWatch.h"
#include "support/ScreenRendering.h"
#include "support/TestMain.h"
#include "ui/MacCachedRemoteImage.h"
#include "ui/RemoteImageLoader.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A small portrait-like picture: a warm background with a lighter disc.
QByteArray photoBytes(QSize size = QSize(64, 48))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xd0, 0x7a, 0x4c));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xf6, 0xd8, 0xb8));
    painter.setPen(Qt::NoPen);
    // The disc is placed in fractions of the size: for 64 by 48 it starts at 19.2, 7.2 and
    // measures 25.6 by 24.
    painter.drawEllipse(QRectF(size.width() * 0.3, size.height() * 0.15, size.width() * 0.4, size.height() * 0.5));
    // The painter must let go of the image before it is saved, so that all drawing is finished and
    // the image is no longer in use.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Passed by address as the factory the image widget uses to make its placeholder. The label has no
// parent when it is returned.
QWidget *labelPlaceholder()
{
    return new QLabel(u"placeholder"_s);
}

} // namespace

class RemoteImageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // A new folder and service for each test function and data row, so caches start empty and
        // request counts start at zero.
        m_folder = std::make_unique<QTemporaryDir>();
        m_service = std::make_unique<test::FakeHttpService>();
        m_service->route("GET", u"/photos/anna.png"_s).respond(test::HttpResponse::of(200, photoBytes(), "image/png"));
    }

    void cleanup()
    {
        // The loaders are local to the test functions, so they are already gone when the folder
        // they cache in is deleted.
        m_service.reset();
        m_folder.reset();
    }

    void secondLoadOfAKeySendsNoRequest()
    {
        const QUrl url = m_service->url(u"/photos/anna.png"_s);
        const QString cache = m_folder->filePath(u"Images"_s);
        {
            // The inner scope destroys this loader before the next one opens the same folder, so
            // the second can only find the picture on disk and not in the first one's memory.
            RemoteImageLoader loader(cache);
            QSignalSpy loaded(&loader, &RemoteImageLoader::imageLoaded);
            QVERIFY(!loader.image(url, url.toString()));
            QVERIFY(loader.isLoading(url.toString()));
            QVERIFY(loaded.wait());
            // The signal carries the cache key first and then the picture. Here the key is the
            // address itself.
            QCOMPARE(loaded.first().at(0).toString(), url.toString());
            QCOMPARE(loaded.first().at(1).value<QImage>().size(), QSize(64, 48));
            QCOMPARE(m_service->requests().size(), 1);

            // Answered at once by the same call that came back empty before; the unchanged count
            // of 1 shows that nothing was fetched.
            const std::optional<QImage> again = loader.image(url, url.toString());
            QVERIFY(again);
            QCOMPARE(again->size(), QSize(64, 48));
            QCOMPARE(m_service->requests().size(), 1);
        }
        // A later start finds it on disk, under a folder only its owner may enter.
        RemoteImageLoader restarted(cache);
        QVERIFY(restarted.image(url, url.toString()));
        QCOMPARE(m_service->requests().size(), 1);
        // Keeps just the read bits of the group and of others; both must be clear.
        QCOMPARE(QFileInfo(cache).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    }

    void cacheKeyNotAddressIdentifiesTheImage()
    {
        RemoteImageLoader loader(m_folder->filePath(u"Images"_s));
        QSignalSpy loaded(&loader, &RemoteImageLoader::imageLoaded);
        QVERIFY(!loader.image(m_service->url(u"/photos/anna.png"_s), u"user-17"_s));
        QVERIFY(loaded.wait());
        // Another address under the same key is the same picture; no request goes out.
        QVERIFY(loader.image(m_service->url(u"/photos/anna.png?size=large"_s), u"user-17"_s));
        QCOMPARE(m_service->requests().size(), 1);
    }

    void twoAvatarsWithOneAddressShareOneDownload()
    {
        auto loader = std::make_shared<RemoteImageLoader>(m_folder->filePath(u"Images"_s));
        const QString address = m_service->url(u"/photos/anna.png"_s).toString();
        MacUserAvatar first(loader, u"Anna"_s, QString(), address, 32);
        // No event loop runs between the two constructors, so the first download is still under
        // way when this avatar asks for the same address, and it has to join it.
        MacUserAvatar second(loader, u"Anna"_s, QString(), address, 48);
        QVERIFY(first.remoteImage() && second.remoteImage());
        QCOMPARE(first.remoteImage()->imageSource(), address);
        QCOMPARE(second.remoteImage()->imageSource(), address);
        QTRY_VERIFY(first.remoteImage()->hasImage() && second.remoteImage()->hasImage());
        QCOMPARE(m_service->requests().size(), 1);
        QVERIFY(!first.initialsBadge()->isVisibleTo(&first));
        // Retried because having the picture and showing it at full opacity are separate steps,
        // and the second may take longer.
        QTRY_COMPARE(first.remoteImage()->imageOpacity(), 1.0);
    }

    void refusedAddressesAreNeverRequested_data()
    {
        // The rows break different parts of the rule. Plain http needs a loopback host, and
        // loopback alone does not make ftp acceptable; https still needs a host; file, data and
        // relative addresses have no place at all.
        QTest::addColumn<QString>("address");
        QTest::newRow("plain http to another host") << u"http://example.com/a.png"_s;
        QTest::newRow("local file") << u"file:///etc/passwd"_s;
        QTest::newRow("ftp on loopback") << u"ftp://127.0.0.1/a.png"_s;
        QTest::newRow("data") << u"data:image/png;base64,iVBORw0KGgo="_s;
        QTest::newRow("relative") << u"photos/anna.png"_s;
        QTest::newRow("https without a host") << u"https:///a.png"_s;
    }

    void refusedAddressesAreNeverRequested()
    {
        QFETCH(QString, address);
        const QUrl url(address);
        QVERIFY(!isAllowedRemoteURL(url));
        auto loader = std::make_shared<RemoteImageLoader>(m_folder->filePath(u"Images"_s));
        MacCachedRemoteImage image(
            loader, url, std::nullopt, MacCachedRemoteImage::ContentMode::fit, &labelPlaceholder);
        // Checked right after construction without waiting, so a refused address must be turned
        // down before any download is started.
        QVERIFY(!loader->isLoading(address));
        QVERIFY(!image.hasImage());
        QVERIFY(image.placeholder() != nullptr);
        QVERIFY(image.placeholder()->isVisibleTo(&image));
    }

    void allowedAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("https") << u"https://cdn.kestrelune.app/a.png"_s;
        // QUrl turns the scheme into lower case when it parses an address, so this must be treated
        // like the row before it. The rows after it cover three ways to write the loopback host.
        QTest::newRow("upper-case https") << u"HTTPS://cdn.kestrelune.app/a.png"_s;
        QTest::newRow("http to 127.0.0.1") << u"http://127.0.0.1:8080/a.png"_s;
        QTest::newRow("http to localhost") << u"http://localhost/a.png"_s;
        QTest::newRow("http to ::1") << u"http://[::1]/a.png"_s;
    }

    void allowedAddresses()
    {
        QFETCH(QString, address);
        QVERIFY(isAllowedRemoteURL(QUrl(address)));
    }

    void failedDownloadKeepsThePlaceholderAndIsNotCached_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not found") << 404 << QByteArray("missing");
        // The status reports success, so this failure can only be noticed when the body turns out
        // not to be a picture.
        QTest::newRow("not an image") << 200 << QByteArray("<html>sign in</html>");
    }

    void failedDownloadKeepsThePlaceholderAndIsNotCached()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_service->route("GET", u"/photos/broken.png"_s).respond(test::HttpResponse::of(status, body));
        auto loader = std::make_shared<RemoteImageLoader>(m_folder->filePath(u"Images"_s));
        QSignalSpy failed(loader.get(), &RemoteImageLoader::imageFailed);
        const QUrl url = m_service->url(u"/photos/broken.png"_s);
        MacCachedRemoteImage image(
            loader, url, std::nullopt, MacCachedRemoteImage::ContentMode::fill, &labelPlaceholder);
        QVERIFY(failed.wait());
        QVERIFY(!image.hasImage());
        QVERIFY(image.placeholder()->isVisibleTo(&image));
        // The next view of the address tries again.
        QVERIFY(!loader->image(url, url.toString()));
        QVERIFY(failed.wait());
        QCOMPARE(m_service->requests().size(), 2);
    }

    void oversizedBodyIsAbandoned()
    {
        RemoteImageLoader::Options options;
        // The fixed parts of a PNG already take 57 bytes (8 signature, 25 header, 12 around the
        // data, 12 end), so this picture with its data is sure to pass 64.
        options.maximumImageBytes = 64;
        RemoteImageLoader loader(m_folder->filePath(u"Images"_s), options);
        QSignalSpy failed(&loader, &RemoteImageLoader::imageFailed);
        const QUrl url = m_service->url(u"/photos/anna.png"_s);
        QVERIFY(!loader.image(url, url.toString()));
        QVERIFY(failed.wait());
        QVERIFY(!loader.isLoading(url.toString()));
        // Still empty after the failure: neither a cut-off body nor a part of it may be kept under
        // the key.
        QVERIFY(!loader.image(url, url.toString()));
    }

    // A picture sent without end, far faster than it is read, as a hostile server sends it: the
    // download is abandoned as soon as it passes the limit, never holding more, and the window stays
    // responsive meanwhile.
    void floodingBodyIsAbandonedAsItArrives()
    {
        // Declared before the service, whose setup captures it by reference, so it is destroyed
        // only after the service.
        const test::FloodingAnswer flood('1', "image/png");
        // The fake runs in a thread of its own. If it shared the main thread, its sending would
        // count towards the stalls measured here.
        const test::HttpServiceThread service([&flood](test::FakeHttpService &fake) {
            fake.route("GET", u"/photos/endless.png"_s).respond(flood.response());
            // Closing after this answer matters further down: a connection kept open for reuse
            // would stop the count of open connections from falling to 0.
            fake.route("GET", u"/photos/anna.png"_s)
                .respond(test::HttpResponse::of(200, photoBytes(), "image/png").withHeader("Connection", "close"));
        });
        RemoteImageLoader::Options options;
        // 4 MiB, or 4194304 bytes. This is the limit that the byte count and memory growth are
        // judged against.
        options.maximumImageBytes = 4LL * 1024 * 1024;
        RemoteImageLoader loader(m_folder->filePath(u"Images"_s), options);
        QSignalSpy loaded(&loader, &RemoteImageLoader::imageLoaded);
        QSignalSpy failed(&loader, &RemoteImageLoader::imageFailed);
        // The first download starts the network layer's threads; that cost is not the flood's.
        const QUrl photo = service.url(u"/photos/anna.png"_s);
        QVERIFY(!loader.image(photo, photo.toString()));
        QVERIFY(loaded.wait());

        // Started after the warm-up download, so stalls and memory growth are measured for the
        // endless picture alone.
        test::MainThreadWatch watch;
        QElapsedTimer clock;
        clock.start();
        const QUrl endless = service.url(u"/photos/endless.png"_s);
        QVERIFY(!loader.image(endless, endless.toString()));
        // A generous ceiling for slow machines. The time really taken is printed but not checked.
        QVERIFY(failed.wait(120000));
        const auto elapsed = std::chrono::milliseconds(clock.elapsed());
        // Once the loader has hung up the fake sends no more.
        QTRY_COMPARE_WITH_TIMEOUT(service.openConnectionCount(), 0, FloodingAnswer::hangUpPatienceMs);

        const qint64 growth = watch.residentGrowth();
        // The casts make the arguments match %lld exactly, which a variadic call needs, whatever
        // integer types lie behind qint64 and the durations.
        qInfo("abandoned after %lld KB in %lld ms, main thread stalled at most %lld ms, resident size grew %lld KB",
            static_cast<long long>(flood.bytesSent() / 1024), static_cast<long long>(elapsed.count()),
            static_cast<long long>(watch.longestStall().count()), static_cast<long long>(growth / 1024));
        // The picture's limit came, and what the connection holds beyond it, never the rest.
        QVERIFY(flood.bytesSent() < options.maximumImageBytes + test::FloodingAnswer::inFlight());
        QVERIFY(watch.longestStall() <= 100ms);
        // Well above the 4 MiB limit, to leave room for buffers, but far too little for a loader
        // that goes on collecting the body.
        QVERIFY(growth < 20LL * 1024 * 1024);
        QVERIFY(!loader.isLoading(endless.toString()));
    }

    void imageWithoutAddressShowsOnlyThePlaceholder()
    {
        auto loader = std::make_shared<RemoteImageLoader>(m_folder->filePath(u"Images"_s));
        // A key without an address: the key alone must not start anything.
        MacCachedRemoteImage image(
            loader, std::nullopt, u"key"_s, MacCachedRemoteImage::ContentMode::fit, &labelPlaceholder);
        QCOMPARE(image.imageSource(), std::nullopt);
        QVERIFY(image.placeholder()->isVisibleTo(&image));
        // Runs the event loop for a moment, so that a request started by mistake has a chance to
        // reach the service before the count is read.
        QTest::qWait(20);
        QVERIFY(m_service->requests().isEmpty());
    }

    void avatarInitial_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("initial");
        QTest::newRow("name") << u"anna"_s << u"x@example.com"_s << u"A"_s;
        QTest::newRow("leading spaces and line feeds") << u" \n  bob"_s << QString() << u"B"_s;
        QTest::newRow("blank name takes the fallback") << u"   "_s << u"carol@example.com"_s << u"C"_s;
        QTest::newRow("both blank") << QString() << QString() << u"?"_s;
        QTest::newRow("accented lower-case letter") << u"élodie"_s << QString() << u"É"_s;
        // Here the letter and its accent are two code units but one visible character; the emoji
        // in the next row takes five. Cutting after the first unit would break both, so the
        // initial has to be a whole visible character, in upper case where it has one.
        QTest::newRow("decomposed accent stays one character") << u"e\u0301lodie"_s << QString() << u"E\u0301"_s;
        QTest::newRow("emoji") << u"👩‍💻 dev"_s << QString() << u"👩‍💻"_s;
    }

    void avatarInitial()
    {
        QFETCH(QString, name);
        QFETCH(QString, fallback);
        QFETCH(QString, initial);
        QCOMPARE(MacUserAvatar::avatarInitial(name, fallback), initial);
    }

    void initialSizeFollowsTheAvatar_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("fontSize");
        // The rows fit 0.38 of the size, held between 9 and 14: 32 gives 12.16, 20 would give 7.6
        // and is raised to 9, and 48 would give 18.24 and is lowered to 14.
        QTest::newRow("32") << 32.0 << 12.16;
        QTest::newRow("20 raised to 9") << 20.0 << 9.0;
        QTest::newRow("48 lowered to 14") << 48.0 << 14.0;
    }

    void initialSizeFollowsTheAvatar()
    {
        QFETCH(double, size);
        QFETCH(double, fontSize);
        // Compared with a tiny tolerance, since a product such as 12.16 has no exact binary form.
        QVERIFY(qAbs(MacUserAvatar::initialFontSize(size) - fontSize) < 1e-9);
    }

    void avatarWithoutAUsablePhotoShowsTheBadge_data()
    {
        // The type is optional because a missing photo and an empty string are different inputs.
        // Both, like an address that cannot be parsed, must leave the avatar without a remote
        // image.
        QTest::addColumn<std::optional<QString>>("photo");
        QTest::newRow("none") << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(QString());
        QTest::newRow("not a URL") << std::optional<QString>(u"http://exa mple.com/%zz"_s);
    }

    void avatarWithoutAUsablePhotoShowsTheBadge()
    {
        QFETCH(std::optional<QString>, photo);
        auto loader = std::make_shared<RemoteImageLoader>(m_folder->filePath(u"Images"_s));
        MacUserAvatar avatar(loader, u"Anna"_s, QString(), photo, 32);
        QCOMPARE(avatar.remoteImage(), nullptr);
        QVERIFY(avatar.initialsBadge() != nullptr);
        QCOMPARE(avatar.initialsBadge()->geometry(), QRect(0, 0, 32, 32));
        // Half of 32, so an avatar given no corner radius is a full circle.
        QCOMPARE(avatar.cornerRadius(), 16.0);
        QTest::qWait(20);
        QVERIFY(m_service->requests().isEmpty());
    }

    void rendersBadgesAndPhotos_data()
    {
        QTest::addColumn<Appearance>("appearance");
        QTest::newRow("light") << Appearance::light;
        QTest::newRow("dark") << Appearance::dark;
    }

    void rendersBadgesAndPhotos()
    {
        QFETCH(Appearance, appearance);
        auto loader = std::make_shared<RemoteImageLoader>(m_folder->filePath(u"Images"_s));
        const QString photo = m_service->url(u"/photos/anna.png"_s).toString();
        QWidget screen;
        auto *row = new QHBoxLayout(&screen);
        row->setContentsMargins(40, 40, 40, 40);
        row->setSpacing(16);
        // Covers the ways an avatar can look: a photo, an initial from the name, one from the
        // fallback, a small size, a photo with its own corner radius of 8, and no name at all.
        std::vector<MacUserAvatar *> avatars {
            new MacUserAvatar(loader, u"Anna"_s, QString(), photo, 48),
            new MacUserAvatar(loader, u"bob"_s, QString(), std::nullopt, 48),
            new MacUserAvatar(loader, QString(), u"carol@example.com"_s, std::nullopt, 32),
            new MacUserAvatar(loader, u"élodie"_s, QString(), std::nullopt, 20),
            new MacUserAvatar(loader, u"Dan"_s, QString(), photo, 32, 8.0),
            new MacUserAvatar(loader, QString(), QString(), std::nullopt, 32),
        };
        for (MacUserAvatar *avatar : avatars) {
            // Adding an avatar to the row makes the screen its parent, so the vector's plain
            // pointers do not own anything.
            row->addWidget(avatar, 0, Qt::AlignTop);
        }
        row->addStretch();
        QTRY_VERIFY(avatars[0]->remoteImage()->hasImage());
        // A photo still fading in would be mixed with what lies behind it, so the picture is taken
        // once it is fully opaque.
        QTRY_COMPARE(avatars[0]->remoteImage()->imageOpacity(), 1.0);
        const QImage image = test::renderScreen(screen, appearance, u"avatars"_s);
        QVERIFY(!image.isNull());
        const QColor background = SemanticColors::forAppearance(appearance).windowBackground;
        const qreal ratio = image.devicePixelRatio();
        for (MacUserAvatar *avatar : avatars) {
            // Widget positions are logical while the picture has device pixels. At a ratio of 2,
            // the first avatar at 40, 40 with size 48 becomes a square of 96 at 80, 80.
            const QRect area = QRectF(QPointF(avatar->pos()) * ratio, QSizeF(avatar->size()) * ratio).toRect();
            QVERIFY2(test::drawnShare(image, background, area) > 0.1, qPrintable(avatar->accessibleName()));
        }
        // The photo is clipped to a circle: its corner shows the window, its middle the picture.
        const QPoint corner = (QPointF(avatars[0]->pos()) * ratio + QPointF(1, 1)).toPoint();
        QCOMPARE(image.pixelColor(corner), background);
        const QPoint middle = (QPointF(avatars[0]->geometry().center()) * ratio).toPoint();
        QVERIFY(image.pixelColor(middle) != background);
    }

private:
    // Both are made anew by init() and released by cleanup(), so no test sees the files or
    // requests of another.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<test::FakeHttpService> m_service;
};

KESTRELUNE_TEST_CLASS(RemoteImageTest)
#include "RemoteImageTest.moc"

#include "support/StdoutCapture.h"
#include "support/TaskWaiting.h"

#include "foundation/APIClient.h"
#include "foundation/FileReadError.h"
#include "foundation/ServiceAddressRule.h"
#include "foundation/TransportError.h"
#include "loopback/FakeHttpService.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

struct Created {
    qint64 id = 0;

    [[nodiscard]] static Created decode(const JSONObjectReader &reader)
    {
        return Created { reader.required<qint64>(u"id") };
    }

    bool operator==(const Created &) const = default;
};

const QRegularExpression multipartType(
    u"^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"_s);

} // namespace

// Multipart posts and the presigned storage upload, checked byte for byte on the wire.
class UploadsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeHttpService> m_service;
    std::unique_ptr<APIClient> m_client;
    std::unique_ptr<QTemporaryDir> m_folder;

    QString writeFile(const QByteArray &contents)
    {
        const QString path = m_folder->filePath(u"recording.m4a"_s);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
            qFatal("cannot write the test file");
        }
        return path;
    }

    // The boundary the request declared; empty when the content type is not the multipart one.
    static QString declaredBoundary(const RecordedRequest &request)
    {
        return multipartType.match(QString::fromLatin1(request.headers.value("Content-Type"))).captured(1);
    }

private Q_SLOTS:
    void init()
    {
        m_service = std::make_unique<FakeHttpService>();
        m_client
            = std::make_unique<APIClient>(m_service->apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
                []() -> QCoro::Task<std::optional<QString>> { co_return u"secret-token"_s; });
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    void buildsMultipartBodies_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("fileData");
        QTest::addColumn<std::optional<QString>>("fileName");
        QTest::addColumn<std::optional<QString>>("mimeType");
        QTest::addColumn<FormFields>("fields");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("nothing") << std::optional<QByteArray>() << std::optional<QString>() << std::optional<QString>()
                                 << FormFields() << QByteArray("--B--\r\n");
        QTest::newRow("file without content type")
            << std::optional<QByteArray>("bytes") << std::optional<QString>(u"a.png"_s) << std::optional<QString>()
            << FormFields() << QByteArray("--B--\r\n");
        QTest::newRow("two fields") << std::optional<QByteArray>() << std::optional<QString>()
                                    << std::optional<QString>()
                                    << FormFields { { u"a"_s, u"1"_s }, { u"b"_s, u"two\r\nlines"_s } }
                                    << QByteArray(
                                           "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                                           "--B\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\ntwo\r\nlines\r\n"
                                           "--B--\r\n");
        QTest::newRow("file then fields")
            << std::optional<QByteArray>(QByteArray("\x89PNG\0\r\n", 7)) << std::optional<QString>(u"pic.png"_s)
            << std::optional<QString>(u"image/png"_s) << FormFields { { u"team"_s, u"ü"_s } }
            << QByteArray("--B\r\nContent-Disposition: form-data; name=\"image\"; filename=\"pic.png\"\r\n"
                          "Content-Type: image/png\r\n\r\n")
                + QByteArray("\x89PNG\0\r\n", 7)
                + QByteArray("\r\n--B\r\nContent-Disposition: form-data; name=\"team\"\r\n\r\n\xc3\xbc\r\n--B--\r\n");
        QTest::newRow("names cannot break out of their header")
            << std::optional<QByteArray>("x") << std::optional<QString>(u"a\".png\r\nX-Evil: 1"_s)
            << std::optional<QString>(u"image/png\r\nX-Evil: 2"_s) << FormFields { { u"f\"\nX: y"_s, u"v"_s } }
            << QByteArray(
                   "--B\r\nContent-Disposition: form-data; name=\"image\"; filename=\"a%22.png%0D%0AX-Evil: 1\"\r\n"
                   "Content-Type: image/pngX-Evil: 2\r\n\r\nx\r\n"
                   "--B\r\nContent-Disposition: form-data; name=\"f%22%0AX: y\"\r\n\r\nv\r\n--B--\r\n");
    }

    void buildsMultipartBodies()
    {
        QFETCH(std::optional<QByteArray>, fileData);
        QFETCH(std::optional<QString>, fileName);
        QFETCH(std::optional<QString>, mimeType);
        QFETCH(FormFields, fields);
        QFETCH(QByteArray, body);
        QCOMPARE(APIClient::createMultipartBody(u"B"_s, fileData, fileName, mimeType, fields, u"image"_s), body);
    }

    void postsFormDataWithTheDeclaredBoundary()
    {
        m_service->route("POST", u"/api/recordings/new"_s)
            .respond(HttpResponse::json(QJsonObject { { u"id"_s, 42 } }, 201));
        const FormFields fields { { u"recording_id"_s, u"01HZ"_s }, { u"duration"_s, u"61000"_s } };

        QCOMPARE(waitForTask(m_client->uploadFormData<Created>(u"/recordings/new"_s, fields)), Created { 42 });
        waitForTask(m_client->uploadFormData<Created>(u"/recordings/new"_s, fields));

        QCOMPARE(m_service->requests().size(), 2);
        const auto &first = m_service->requests().at(0);
        const QString boundary = declaredBoundary(first);
        QVERIFY2(!boundary.isEmpty(), first.headers.value("Content-Type").constData());
        QCOMPARE(first.method, QByteArray("POST"));
        QCOMPARE(first.body,
            APIClient::createMultipartBody(boundary, std::nullopt, std::nullopt, std::nullopt, fields, u"audio"_s));
        QVERIFY(!first.body.contains("filename="));
        QCOMPARE(first.headers.value("Accept"), QByteArray("application/json"));
        QCOMPARE(first.headers.value("User-Agent"), QByteArray("Kestrelune-iOS/1.0"));
        QCOMPARE(first.headers.value("Authorization"), QByteArray("Bearer secret-token"));
        QCOMPARE(first.headers.values("Content-Type").size(), 1);
        QVERIFY(declaredBoundary(m_service->requests().at(1)) != boundary);
    }

    void postsOneFileFirst()
    {
        m_service->route("POST", u"/api/team/T1/icon"_s).respond(HttpResponse::json(QJsonObject { { u"id"_s, 3 } }));
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);

        QCOMPARE(waitForTask(m_client->uploadFile<Created>(u"/team/T1/icon"_s, png, u"icon.png"_s, u"image/png"_s,
                     FormFields { { u"name"_s, u"Team"_s } }, u"icon"_s)),
            Created { 3 });

        const auto &sent = m_service->requests().first();
        const QString boundary = declaredBoundary(sent);
        QVERIFY(!boundary.isEmpty());
        QVERIFY(sent.body.startsWith("--" + boundary.toLatin1()
            + "\r\nContent-Disposition: form-data; name=\"icon\"; filename=\"icon.png\"\r\nContent-Type: "
              "image/png\r\n\r\n"
            + png + "\r\n--" + boundary.toLatin1() + "\r\n"));
        QCOMPARE(sent.body,
            APIClient::createMultipartBody(
                boundary, png, u"icon.png"_s, u"image/png"_s, FormFields { { u"name"_s, u"Team"_s } }, u"icon"_s));
    }

    void multipartFailuresUseTheStatusRules()
    {
        m_service->route("POST", u"/api/settings/photo"_s)
            .respond(HttpResponse::of(422, R"({"errors":{"image":["The image must be smaller."]}})"));

        const auto error = failureOf<APIError>(
            m_client->uploadFile<Created>(u"/settings/photo"_s, "x", u"p.jpg"_s, u"image/jpeg"_s, {}, u"image"_s));

        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::validationError);
        QCOMPARE(error->errorDescription(), u"The image must be smaller."_s);
    }

    void formDataPrintsItsOwnDecodingLines_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("lines");
        const QString missing = u"The data couldn\u2019t be read because it is missing."_s;
        const QString wrongFormat = u"The data couldn\u2019t be read because it isn\u2019t in the correct format."_s;
        QTest::newRow("key not found") << QByteArray(R"({"ok":true})")
                                       << QStringList { u"❌ Form Data Decoding Error: "_s + missing,
                                              u"❌ Key 'id' not found: No value associated with key \"id\"."_s,
                                              uR"(📦 Raw JSON: {"ok":true})"_s };
        QTest::newRow("type mismatch")
            << QByteArray(R"({"id":"7"})")
            << QStringList { u"❌ Form Data Decoding Error: "_s + wrongFormat,
                   u"❌ Type mismatch for type 'Int': Expected to decode Int but found a string instead."_s,
                   uR"(📦 Raw JSON: {"id":"7"})"_s };
        QTest::newRow("value not found has no line of its own")
            << QByteArray(R"({"id":null})")
            << QStringList { u"❌ Form Data Decoding Error: "_s + missing, u"❌ Decoding error details: "_s + missing,
                   uR"(📦 Raw JSON: {"id":null})"_s };
        QTest::newRow("data corrupted") << QByteArray("oops")
                                        << QStringList { u"❌ Form Data Decoding Error: "_s + wrongFormat,
                                               u"❌ Data corrupted: The given data was not valid JSON."_s,
                                               u"📦 Raw JSON: oops"_s };
        QTest::newRow("not UTF-8") << QByteArray("\xc3(")
                                   << QStringList { u"❌ Form Data Decoding Error: "_s + wrongFormat,
                                          u"❌ Data corrupted: The given data was not valid JSON."_s,
                                          u"📦 Raw JSON: Unable to print"_s };
        QTest::newRow("token redacted") << QByteArray(R"({"upload_token":"s3cr3t"})")
                                        << QStringList { u"❌ Form Data Decoding Error: "_s + missing,
                                               u"❌ Key 'id' not found: No value associated with key \"id\"."_s,
                                               uR"(📦 Raw JSON: {"upload_token":"<redacted>"})"_s };
        QTest::newRow("e-mail addresses redacted")
            << QByteArray(R"({"email":"ada@example.com","note":"ask grace.hopper+ai@mail.example.org"})")
            << QStringList { u"❌ Form Data Decoding Error: "_s + missing,
                   u"❌ Key 'id' not found: No value associated with key \"id\"."_s,
                   uR"(📦 Raw JSON: {"email":"<redacted>","note":"ask <redacted>"})"_s };
    }

    void formDataPrintsItsOwnDecodingLines()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, lines);
        m_service->route("POST", u"/api/recordings/new"_s).respond(HttpResponse::of(200, body));
        StdoutCapture output;

        const auto error = failureOf<APIError>(m_client->uploadFormData<Created>(u"/recordings/new"_s, {}));

        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::decodingError);
        QCOMPARE(output.lines(), lines);
    }

    void fileUploadPrintsTwoLines()
    {
        m_service->route("POST", u"/api/settings/photo"_s).respond(HttpResponse::of(200, R"({"id":"x"})"));
        StdoutCapture output;

        const auto error = failureOf<APIError>(
            m_client->uploadFile<Created>(u"/settings/photo"_s, "x", u"p.jpg"_s, u"image/jpeg"_s, {}, u"image"_s));

        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::decodingError);
        QCOMPARE(output.lines(),
            (QStringList {
                u"❌ Upload Decoding Error: The data couldn\u2019t be read because it isn\u2019t in the correct format."_s,
                uR"(📦 Raw JSON: {"id":"x"})"_s }));
    }

    void putsTheFileToThePresignedAddress_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("deleteAfterUpload");
        QTest::addColumn<bool>("fileRemains");
        QTest::newRow("200, delete") << 200 << true << false;
        QTest::newRow("200, keep") << 200 << false << true;
        QTest::newRow("204, delete") << 204 << true << false;
        QTest::newRow("403 keeps the file") << 403 << true << true;
        QTest::newRow("500 keeps the file") << 500 << true << true;
    }

    void putsTheFileToThePresignedAddress()
    {
        QFETCH(int, status);
        QFETCH(bool, deleteAfterUpload);
        QFETCH(bool, fileRemains);
        QByteArray audio(300'000, '\0');
        for (qsizetype i = 0; i < audio.size(); ++i) {
            audio[i] = static_cast<char>(i * 31 % 251);
        }
        const QString path = writeFile(audio);
        m_service->route("PUT", u"/bucket/rec.m4a"_s).respond(HttpResponse::of(status, "<Error/>"));
        const QString presigned
            = m_service->url(u"/bucket/rec.m4a?X-Amz-Signature=abc%2Fdef&X-Amz-Expires=900"_s).toString();
        StdoutCapture output;

        const bool succeeded = status < 300;
        if (succeeded) {
            waitForTask(m_client->uploadToS3(presigned, path, u"audio/m4a"_s, deleteAfterUpload));
        } else {
            const auto error
                = failureOf<APIError>(m_client->uploadToS3(presigned, path, u"audio/m4a"_s, deleteAfterUpload));
            QVERIFY(error);
            QCOMPARE(error->kind(), APIError::Kind::serverError);
            QCOMPARE(error->errorDescription(), u"S3 upload failed with status "_s + QString::number(status));
        }

        QCOMPARE(output.lines(), QStringList { u"📤 S3 Upload Status: "_s + QString::number(status) });
        QCOMPARE(QFile::exists(path), fileRemains);
        QCOMPARE(m_service->requests().size(), 1);
        const auto &sent = m_service->requests().first();
        QCOMPARE(sent.method, QByteArray("PUT"));
        QCOMPARE(sent.rawQuery, QByteArray("X-Amz-Signature=abc%2Fdef&X-Amz-Expires=900"));
        QCOMPARE(sent.body, audio);
        QCOMPARE(sent.headers.value("Content-Type"), QByteArray("audio/m4a"));
        QCOMPARE(sent.headers.value("Connection").toLower(), QByteArray("keep-alive"));
        QVERIFY(!sent.headers.contains("Authorization"));
        QVERIFY(sent.headers.value("Accept") != "application/json");
        QVERIFY(sent.headers.value("User-Agent") != "Kestrelune-iOS/1.0");
    }

    void sendsUploadsOnlyToSafeAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << u"https://bucket.s3.amazonaws.com/a.m4a?X-Amz-Signature=x"_s << true;
        QTest::newRow("http to loopback") << u"http://127.0.0.1:9000/a"_s << true;
        QTest::newRow("http to localhost") << u"http://localhost:9000/a"_s << true;
        QTest::newRow("http elsewhere") << u"http://bucket.example.com/a"_s << false;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("ftp") << u"ftp://127.0.0.1/a"_s << false;
        QTest::newRow("no host") << u"https:///a"_s << false;
        QTest::newRow("not a URL") << u"https://bucket s3/a b"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void sendsUploadsOnlyToSafeAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(isAllowedRemoteURL(QUrl(address, QUrl::StrictMode)), allowed);
        if (allowed) {
            return;
        }
        const QString path = writeFile("audio");
        StdoutCapture output;

        const auto error = failureOf<APIError>(m_client->uploadToS3(address, path, u"audio/m4a"_s, true));

        QVERIFY(error);
        QCOMPARE(error->kind(), APIError::Kind::invalidURL);
        QVERIFY(QFile::exists(path));
        QVERIFY(output.lines().isEmpty());
    }

    void missingFileSendsNothing()
    {
        m_service->route("PUT", u"/bucket/a"_s).respond(HttpResponse::of(200));

        const auto error = failureOf<FileReadError>(m_client->uploadToS3(
            m_service->url(u"/bucket/a"_s).toString(), m_folder->filePath(u"gone.m4a"_s), u"audio/m4a"_s, true));

        QVERIFY(error);
        QVERIFY(m_service->requests().isEmpty());
    }

    void failedExchangeKeepsTheFile()
    {
        const QString path = writeFile("audio");
        m_service->route("PUT", u"/bucket/a"_s).respond(HttpResponse::dropConnection());

        const auto error = failureOf<TransportError>(
            m_client->uploadToS3(m_service->url(u"/bucket/a"_s).toString(), path, u"audio/m4a"_s, true));

        QVERIFY(error);
        QVERIFY(QFile::exists(path));
    }

    void largeFileArrivesWhole()
    {
        QByteArray block(1 << 20, '\0');
        for (qsizetype i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(i % 253);
        }
        const QString path = m_folder->filePath(u"large.m4a"_s);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int i = 0; i < 24; ++i) {
                QCOMPARE(file.write(block), block.size());
                hash.addData(block);
            }
        }
        m_service->route("PUT", u"/bucket/large"_s).storeBodiesUpTo(1024).respond(HttpResponse::of(200));
        StdoutCapture output;

        waitForTask(m_client->uploadToS3(m_service->url(u"/bucket/large"_s).toString(), path, u"audio/m4a"_s, false));

        const auto &sent = m_service->requests().first();
        QCOMPARE(sent.bodySize, 24 * block.size());
        QCOMPARE(sent.bodySha256, hash.result());
        QCOMPARE(sent.headers.value("Content-Length"), QByteArray::number(24 * block.size()));
    }
};

KESTRELUNE_TEST_CLASS(UploadsTest)

#include "UploadsTest.moc"

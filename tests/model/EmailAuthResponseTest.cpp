#include "model/EmailAuthResponse.h"
#include "DecodingFailureTable.h"
#include "support/TestMain.h"

#include <QTest>

using namespace kestrelune;
using namespace kestrelune::test;
using namespace Qt::StringLiterals;

namespace {

const RecordDecoders emailAuthDecoders {
    { u"EmailAuthResponse"_s, decodeAs<EmailAuthResponse> },
    { u"CheckEmailResponse"_s, decodeAs<CheckEmailResponse> },
    { u"VerifyEmailResponse"_s, decodeAs<VerifyEmailResponse> },
    { u"MessageResponse"_s, decodeAs<MessageResponse> },
};

} // namespace

class EmailAuthResponseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesSignInAnswer()
    {
        const auto answer = decodeJSON<EmailAuthResponse>(readFixture(u"auth-login.json"_s));
        QCOMPARE(answer.authorisation.token, u"41|kJ8sQ2mZpX0vR7tY3uW9aB4cD6eF1gH5iL2nO8qS"_s);
        User expected;
        expected.id = 4821;
        expected.name = u"Mira Okonkwo"_s;
        expected.email = u"mira@example.org"_s;
        UserSettings settings;
        settings.language = u"en"_s;
        settings.rememberWords = QStringList();
        expected.settings = settings;
        expected.isPasswordSet = true;
        expected.isEmailVerified = true;
        expected.isNewUser = false;
        expected.createdAt = u"2023-11-02T08:15:00.000000Z"_s;
        QCOMPARE(answer.user, expected);
    }

    void rejectsMalformedAnswers_data() { addDecodingFailureRows(u"auth-decoding-failures.json"_s); }

    void rejectsMalformedAnswers()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QCOMPARE(decodingOutcome(emailAuthDecoders, record, body, expected), expected);
    }

    void decodesCheckAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("exists");
        QTest::newRow("false") << R"({"exists":false})"_ba << false;
        QTest::newRow("true with other keys") << R"({"exists":true,"provider":"google"})"_ba << true;
    }

    void decodesCheckAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, exists);
        QCOMPARE(decodeJSON<CheckEmailResponse>(body).exists, exists);
    }

    void decodesVerifyAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<VerifyEmailResponse>("expected");
        QTest::newRow("empty object") << "{}"_ba << VerifyEmailResponse {};
        QTest::newRow("null message, code generated")
            << R"({"message":null,"otp_generated":true})"_ba << VerifyEmailResponse { std::nullopt, true };
        QTest::newRow("camel-case key is not the wire key") << R"({"message":"Code sent","otpGenerated":true})"_ba
                                                            << VerifyEmailResponse { u"Code sent"_s, std::nullopt };
        QTest::newRow("no code generated")
            << R"({"otp_generated":false})"_ba << VerifyEmailResponse { std::nullopt, false };
    }

    void decodesVerifyAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(VerifyEmailResponse, expected);
        QCOMPARE(decodeJSON<VerifyEmailResponse>(body), expected);
    }

    void decodesMessageAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty text") << R"({"message":""})"_ba << QString();
        QTest::newRow("text and other keys")
            << R"({"message":"Password changed","status":200})"_ba << u"Password changed"_s;
    }

    void decodesMessageAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(decodeJSON<MessageResponse>(body).message, message);
    }
};

KESTRELUNE_TEST_CLASS(EmailAuthResponseTest)

#include "EmailAuthResponseTest.moc"

#include "foundation/ClientDiagnostics.h"

#include "foundation/TokenRedaction.h"

#include <QStringDecoder>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace kestrelune::ClientDiagnostics {
namespace {

// The body as text with its tokens and e-mail addresses redacted, or nothing when it is not valid UTF-8.
std::optional<QString> printableBody(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(redactTokens(body));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return redactEmailAddresses(text);
}

QString rawJSONLine(const QByteArray &body)
{
    return u"📦 Raw JSON: "_s + printableBody(body).value_or(u"Unable to print"_s);
}

} // namespace

void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void printRequestFailure(const DecodingError &error, const QByteArray &body)
{
    printLine(u"❌ Decoding Error: "_s + error.description());
    const auto &context = error.context();
    const QString codingPathLine = u"   codingPath: "_s + context.codingPathText();
    switch (error.kind()) {
    case DecodingError::Kind::typeMismatch:
        printLine(u"❌ Type mismatch for type '"_s + error.expectedType() + u"': "_s + context.debugDescription);
        printLine(codingPathLine);
        break;
    case DecodingError::Kind::valueNotFound:
        printLine(u"❌ Value of type '"_s + error.expectedType() + u"' not found: "_s + context.debugDescription);
        printLine(codingPathLine);
        break;
    case DecodingError::Kind::keyNotFound:
        printLine(u"❌ Key '"_s + error.key() + u"' not found: "_s + context.debugDescription);
        printLine(codingPathLine);
        break;
    case DecodingError::Kind::dataCorrupted:
        printLine(u"❌ Data corrupted: "_s + context.debugDescription);
        printLine(codingPathLine);
        break;
    case DecodingError::Kind::other:
        printLine(u"❌ Unknown decoding error: "_s + error.description());
        break;
    }
    printLine(u"📦 Raw JSON that failed to decode:"_s);
    if (const auto text = printableBody(body)) {
        printLine(*text);
    }
}

void printFormDataFailure(const DecodingError &error, const QByteArray &body)
{
    printLine(u"❌ Form Data Decoding Error: "_s + error.description());
    const auto &context = error.context();
    switch (error.kind()) {
    case DecodingError::Kind::typeMismatch:
        printLine(u"❌ Type mismatch for type '"_s + error.expectedType() + u"': "_s + context.debugDescription);
        break;
    case DecodingError::Kind::keyNotFound:
        printLine(u"❌ Key '"_s + error.key() + u"' not found: "_s + context.debugDescription);
        break;
    case DecodingError::Kind::dataCorrupted:
        printLine(u"❌ Data corrupted: "_s + context.debugDescription);
        break;
    case DecodingError::Kind::valueNotFound:
    case DecodingError::Kind::other:
        printLine(u"❌ Decoding error details: "_s + error.description());
        break;
    }
    printLine(rawJSONLine(body));
}

void printFileUploadFailure(const DecodingError &error, const QByteArray &body)
{
    printLine(u"❌ Upload Decoding Error: "_s + error.description());
    printLine(rawJSONLine(body));
}

} // namespace kestrelune::ClientDiagnostics

#pragma once

#include "foundation/JSONDecoding.h"

#include <QByteArray>
#include <QString>

// The plain lines the REST client prints on the standard output: why an answer did not decode
// (each operation has its own set of lines) and the status of a presigned upload. Bodies are
// printed with their token values and e-mail addresses redacted.
namespace kestrelune::ClientDiagnostics {

// The generic JSON request: the failure, its kind with the coding path, then the raw body.
void printRequestFailure(const DecodingError &error, const QByteArray &body);
// The multipart form post of text fields.
void printFormDataFailure(const DecodingError &error, const QByteArray &body);
// The multipart post of one file.
void printFileUploadFailure(const DecodingError &error, const QByteArray &body);

// One line on the standard output, written through at once so it keeps its place among other output.
// Every console line of the application, not only the client's, is written here.
void printLine(const QString &line);

} // namespace kestrelune::ClientDiagnostics

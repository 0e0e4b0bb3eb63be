#pragma once

#include "loopback/FakeHttpService.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

// Reading requests and shaping answers, shared by the service's routes.
namespace kestrelune::devservice {

using test::HttpResponse;
using test::RecordedRequest;

HttpResponse message(const QString &text, int status = 200);

QString now();

QString randomHex(int bytes);

QJsonObject jsonBody(const RecordedRequest &request);

QString requiredText(const QJsonObject &body, const QString &key);

// The parts of a multipart/form-data body by name, as bytes (a file part is binary).
QHash<QString, QByteArray> formParts(const RecordedRequest &request);

} // namespace kestrelune::devservice

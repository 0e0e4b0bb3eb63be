#pragma once

#include "foundation/APIClientProtocol.h"

#include <QByteArray>

namespace kestrelune::bench {

// Answers every request at once with the body it holds, so a bench times the client's own work and
// none of the network's.
class InstantAPIClient final : public APIClientProtocol {
public:
    QByteArray body;

    QCoro::Task<void> uploadToS3(QString, QString, QString, bool, CancellationToken) override { co_return; }
    [[nodiscard]] QCoro::Task<PreparedRequest> streamRequest(
        QString, HTTPMethod, std::optional<QJsonObject>) const override
    {
        co_return {};
    }
    QCoro::Task<QByteArray> requestBody(
        QString, HTTPMethod, std::optional<QJsonObject>, bool, qint64, CancellationToken) override
    {
        // A copy: g++ 12 moves from a member named in co_return, which would empty the body after
        // the first answer.
        co_return QByteArray(body);
    }
    QCoro::Task<QByteArray> formDataBody(QString, FormFields, CancellationToken) override { co_return {}; }
    QCoro::Task<QByteArray> fileUploadBody(
        QString, QByteArray, QString, QString, FormFields, QString, CancellationToken) override
    {
        co_return {};
    }
};

} // namespace kestrelune::bench

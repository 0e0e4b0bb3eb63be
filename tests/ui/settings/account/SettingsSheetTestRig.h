/*
 * Builds the real settings stack on a fake HTTP service and keeps it alive for a test. A derived
 * rig scripts a route, puts a sheet on the repository and reads back the recorded requests.
 */
#pragma once

#include "foundation/APIClient.h"
#include "foundation/AppInfo.h"
#include "loopback/FakeHttpService.h"
#include "settings/service/SettingsRepository.h"
#include "settings/service/SettingsService.h"

#include <QJsonObject>

#include <memory>

namespace kestrelune::test {

// The settings repository over the real settings service and REST client, talking to a loopback
// service whose answers each test scripts.
class SettingsSheetTestRig {
public:
    // The client gets a fixed token, so no sign-in is needed.
    SettingsSheetTestRig()
        : client(std::make_shared<APIClient>(service.apiRoot(), HTTPSession::create(SessionConfiguration::standard()),
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token-1"); }))
        , repository(std::make_shared<SettingsRepository>(std::make_shared<SettingsService>(
              client, AppInfo::main().string(appinfokey::firstPasswordPlaceholder).value_or(QString()))))
    {
    }

    [[nodiscard]] QList<RecordedRequest> requestsTo(const QString &path) const { return service.requestsTo(path); }

    [[nodiscard]] static HttpResponse accepted(const QString &message)
    {
        return HttpResponse::json(QJsonObject { { QStringLiteral("message"), message } });
    }

    // Declared first because the client reads its root address and the repository is built on the
    // client; members are initialised in this order.
    FakeHttpService service;
    std::shared_ptr<APIClient> client;
    std::shared_ptr<SettingsRepository> repository;
};

} // namespace kestrelune::test

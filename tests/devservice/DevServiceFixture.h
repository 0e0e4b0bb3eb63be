#pragma once

#include "DevService.h"

#include "foundation/APIClient.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kestrelune::test {

// The local service in a temporary folder with a REST client of the app pointed at it; the lines
// it prints are kept, so a test reads the sign-in codes as a person reads the terminal.
class DevServiceFixture {
public:
    explicit DevServiceFixture(devservice::DevServiceOptions options = {});

    // A new service on the same folder, as after a restart.
    void restart();

    // The last sign-in code printed for the address.
    [[nodiscard]] std::optional<QString> codeFor(const QString &email) const;
    // The information file of the application built against the local service (beside the test
    // executables), pointed at this service's ports and compiled into `folder` as a resource file
    // for KESTRELUNE_LOCAL_INFO_RCC; nothing when it could not be made.
    [[nodiscard]] std::optional<QString> writeLocalAppInformation(const QString &folder) const;
    // Signs up (or in, when the account exists) and confirms with the printed code; the client then
    // carries the verified token.
    void signIn(const QString &email, const QString &password = QStringLiteral("local-password"));

    QTemporaryDir folder;
    devservice::DevServiceOptions options;
    QStringList console;
    std::unique_ptr<devservice::DevService> service;
    std::optional<QString> token;
    std::shared_ptr<APIClient> client;
};

} // namespace kestrelune::test

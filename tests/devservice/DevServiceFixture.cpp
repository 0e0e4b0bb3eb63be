/*
 * Hosts a local service inside the test process and supplies a client pointed at it. The
 * constructor completes the options and calls restart, which builds the service and then a client
 * from its address. signIn obtains the token that the client reads through a callback. Sign-in
 * codes arrive as console lines, which the fixture collects and codeFor searches. Options and
 * token outlast a restart.
 */
#include "DevServiceFixture.h"

#include "support/TaskWaiting.h"

#include "foundation/HTTPSession.h"
#include "model/EmailAuthResponse.h"
#include "model/User.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace kestrelune::test {

DevServiceFixture::DevServiceFixture(devservice::DevServiceOptions serviceOptions)
    : options(std::move(serviceOptions))
{
    // Service data goes into the fixture's own folder, so a restarted service finds what the
    // previous one stored.
    options.folder = folder.path() + u"/service"_s;
    options.console = [this](const QString &line) { console.append(line); };
    // Processing steps and answer pieces follow each other quickly: the tests wait for the end, not for the pace.
    options.stageInterval = std::chrono::milliseconds(20);
    options.answerInterval = std::chrono::milliseconds(5);
    restart();
}

void DevServiceFixture::restart()
{
    // Ends the old service first; assigning directly would construct the new one while the old one
    // still used the same folder.
    service.reset();
    service = std::make_unique<devservice::DevService>(options);
    client = std::make_shared<APIClient>(
        service->apiRoot().toString(), HTTPSession::create(SessionConfiguration::standard()), [this] { return token; });
}

// Searches from the newest line back, because one address may have been sent several codes.
std::optional<QString> DevServiceFixture::codeFor(const QString &email) const
{
    const QString prefix = u"Sign-in code for "_s + email + u": "_s;
    for (auto line = console.crbegin(); line != console.crend(); ++line) {
        if (line->startsWith(prefix)) {
            return line->mid(prefix.size());
        }
    }
    return std::nullopt;
}

std::optional<QString> DevServiceFixture::writeLocalAppInformation(const QString &folder) const
{
    QFile built(QCoreApplication::applicationDirPath() + u"/localapp/Info.json"_s);
    if (!built.open(QIODevice::ReadOnly) || !QDir().mkpath(folder)) {
        return std::nullopt;
    }
    QJsonObject info = QJsonDocument::fromJson(built.readAll()).object();
    // The build names the service's ports as one port and the two after it.
    const int builtPort = QUrl(info.value(u"APIRoot"_s).toString()).port();
    // The order matters: with a built port of 8000, a URL on 8002 gives index 2 and receives the
    // realtime database's port.
    const QList<int> ports { service->apiRoot().port(), service->proxyRoot().port(),
        service->realtimeDatabaseURL().port() };
    for (auto value = info.begin(); value != info.end(); ++value) {
        QUrl url(value->toString());
        const qsizetype which = url.port() - builtPort;
        // Values that are not URLs with a port are left alone. The port check also covers a
        // missing built port, where -1 minus -1 would give index 0.
        if (url.isValid() && url.port() > 0 && which >= 0 && which < ports.size()) {
            url.setPort(ports[which]);
            *value = url.toString();
        }
    }
    QFile file(folder + u"/Info.json"_s);
    QFile collection(folder + u"/info.qrc"_s);
    if (!file.open(QIODevice::WriteOnly) || !collection.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    file.write(QJsonDocument(info).toJson());
    // Both files are closed before rcc starts, so that it reads their complete contents.
    file.close();
    collection.write("<RCC><qresource prefix=\"/\"><file>Info.json</file></qresource></RCC>\n");
    collection.close();
    QProcess compiler;
    compiler.setWorkingDirectory(folder);
    compiler.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    compiler.start(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + u"/rcc"_s,
        { u"--binary"_s, u"-o"_s, u"info.rcc"_s, u"info.qrc"_s });
    // A compiler that cannot start, runs past 30 seconds, crashes or reports an error gives no
    // path.
    if (!compiler.waitForFinished(30'000) || compiler.exitStatus() != QProcess::NormalExit
        || compiler.exitCode() != 0) {
        return std::nullopt;
    }
    return folder + u"/info.rcc"_s;
}

void DevServiceFixture::signIn(const QString &email, const QString &password)
{
    // Drops the previous account's token, so the requests up to login or registration go out
    // without it.
    token.reset();
    const QJsonObject check { { u"email"_s, email } };
    const auto exists
        = waitForTask(client->request<CheckEmailResponse>(u"/auth/check-email"_s, HTTPMethod::post, check));
    const QJsonObject body { { u"name"_s, u"Local Person"_s }, { u"email"_s, email }, { u"password"_s, password },
        { u"source"_s, u"ios"_s } };
    const auto answer = waitForTask(client->request<EmailAuthResponse>(
        exists.exists ? u"/auth/login"_s : u"/auth/register"_s, HTTPMethod::post, body));
    // Must be set before the verification requests, which rely on it to identify the account.
    token = answer.authorisation.token;
    // The first call carries no code; the second returns the latest one printed for this address.
    waitForTask(client->request<VerifyEmailResponse>(u"/auth/verify-email"_s, HTTPMethod::post));
    const QJsonObject code { { u"otp"_s, codeFor(email).value_or(QString()) } };
    waitForTask(client->request<VerifyEmailResponse>(u"/auth/verify-email"_s, HTTPMethod::post, code));
}

} // namespace kestrelune::test

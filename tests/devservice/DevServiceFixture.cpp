#include "DevServiceFixture.h"

#include "support/TaskWaiting.h"

#include "foundation/HTTPSession.h"
#include "model/EmailAuthResponse.h"
#include "model/User.h"

using namespace Qt::StringLiterals;

namespace kestrelune::test {

DevServiceFixture::DevServiceFixture(devservice::DevServiceOptions serviceOptions)
    : options(std::move(serviceOptions))
{
    options.folder = folder.path() + u"/service"_s;
    options.console = [this](const QString &line) { console.append(line); };
    // Processing steps and answer pieces follow each other quickly: the tests wait for the end, not for the pace.
    options.stageInterval = std::chrono::milliseconds(20);
    options.answerInterval = std::chrono::milliseconds(5);
    restart();
}

void DevServiceFixture::restart()
{
    service.reset();
    service = std::make_unique<devservice::DevService>(options);
    client = std::make_shared<APIClient>(
        service->apiRoot().toString(), HTTPSession::create(SessionConfiguration::standard()), [this] { return token; });
}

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

void DevServiceFixture::signIn(const QString &email, const QString &password)
{
    token.reset();
    const QJsonObject check { { u"email"_s, email } };
    const auto exists
        = waitForTask(client->request<CheckEmailResponse>(u"/auth/check-email"_s, HTTPMethod::post, check));
    const QJsonObject body { { u"name"_s, u"Local Person"_s }, { u"email"_s, email }, { u"password"_s, password },
        { u"source"_s, u"ios"_s } };
    const auto answer = waitForTask(client->request<EmailAuthResponse>(
        exists.exists ? u"/auth/login"_s : u"/auth/register"_s, HTTPMethod::post, body));
    token = answer.authorisation.token;
    waitForTask(client->request<VerifyEmailResponse>(u"/auth/verify-email"_s, HTTPMethod::post));
    const QJsonObject code { { u"otp"_s, codeFor(email).value_or(QString()) } };
    waitForTask(client->request<VerifyEmailResponse>(u"/auth/verify-email"_s, HTTPMethod::post, code));
}

} // namespace kestrelune::test

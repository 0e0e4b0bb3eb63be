#include "platform/update/UpdateError.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

UpdateError::UpdateError(Kind kind, QString detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
{
}

QString UpdateError::errorDescription() const
{
    QString text;
    switch (m_kind) {
    case Kind::notConfigured:
        text = u"Updates are not set up for this build."_s;
        break;
    case Kind::invalidPublicKey:
        text = u"The update signing key of this build is not valid."_s;
        break;
    case Kind::insecureAddress:
        text = u"Updates are only loaded over a secure connection."_s;
        break;
    case Kind::feedUnavailable:
        text = u"The list of updates could not be loaded."_s;
        break;
    case Kind::invalidFeed:
        text = u"The list of updates could not be read."_s;
        break;
    case Kind::noUpdate:
        text = u"You have the newest version."_s;
        break;
    case Kind::notReady:
        text = u"The updater is busy or has not started."_s;
        break;
    case Kind::downloadFailed:
        text = u"The update could not be downloaded."_s;
        break;
    case Kind::invalidSignature:
        text = u"The update was refused because its signature is not valid."_s;
        break;
    case Kind::invalidArchive:
        text = u"The update could not be unpacked."_s;
        break;
    case Kind::downgrade:
        text = u"The update was refused because it is not newer than this version."_s;
        break;
    case Kind::installFailed:
        text = u"The update could not be installed."_s;
        break;
    }
    return m_detail.isEmpty() ? text : text + u" ("_s + m_detail + u')';
}

} // namespace kestrelune

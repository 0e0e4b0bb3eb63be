/*
 * Pairs each failure of the update process with a sentence for the user, chosen by the kind alone.
 */
#include "platform/update/UpdateError.h"

using namespace Qt::StringLiterals;

namespace kestrelune {

// The detail is kept apart from the description, so technical text such as the XML parser's
// message does not appear in the sentence shown.
UpdateError::UpdateError(Kind kind, QString detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
{
}

QString UpdateError::errorDescription() const
{
    // There is no default label, so a compiler with switch warnings enabled can point out a kind
    // added without a sentence.
    switch (m_kind) {
    case Kind::notConfigured:
        return u"Updates aren’t available for this copy of Kestrelune."_s;
    case Kind::invalidPublicKey:
        return u"This copy of Kestrelune can’t verify updates."_s;
    case Kind::insecureAddress:
        return u"Updates are only loaded over a secure connection."_s;
    case Kind::feedUnavailable:
        return u"The list of updates could not be loaded."_s;
    case Kind::invalidFeed:
        return u"The list of updates could not be read."_s;
    case Kind::noUpdate:
        return u"You have the newest version."_s;
    case Kind::notReady:
        return u"The updater is busy or has not started."_s;
    case Kind::downloadFailed:
        return u"The update could not be downloaded."_s;
    case Kind::invalidSignature:
        return u"The update was refused because its signature is not valid."_s;
    case Kind::invalidArchive:
        return u"The update could not be unpacked."_s;
    case Kind::downgrade:
        return u"The update was refused because it is not newer than this version."_s;
    case Kind::installFailed:
        return u"The update could not be installed."_s;
    }
    // Reached only by a value that no case names; the description is then empty.
    return {};
}

} // namespace kestrelune

#include "accounts/UserSessionManager.h"

#include "foundation/DefaultsKeys.h"

#include <QMutexLocker>

namespace kestrelune {

UserSessionManager::UserSessionManager(std::shared_ptr<UserDefaults> defaults)
    : m_defaults(std::move(defaults))
    , m_currentUserId(m_defaults->get(defaultskey::currentUserId))
{
}

std::optional<qint64> UserSessionManager::currentUserId() const
{
    const QMutexLocker lock(&m_mutex);
    return m_currentUserId;
}

void UserSessionManager::setCurrentUserId(std::optional<qint64> userId)
{
    {
        const QMutexLocker lock(&m_mutex);
        m_currentUserId = userId;
    }
    if (userId) {
        m_defaults->set(defaultskey::currentUserId, *userId);
    } else {
        m_defaults->remove(defaultskey::currentUserId);
    }
}

} // namespace kestrelune

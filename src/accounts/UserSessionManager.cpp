#include "accounts/UserSessionManager.h"

#include "foundation/UserDefaults.h"

#include <QMutexLocker>

namespace kestrelune {

UserSessionManager::UserSessionManager(std::shared_ptr<UserDefaults> defaults)
    : m_defaults(std::move(defaults))
    , m_currentUserId(m_defaults->integer(currentUserIdKey.toString()))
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
        m_defaults->set(currentUserIdKey.toString(), *userId);
    } else {
        m_defaults->remove(currentUserIdKey.toString());
    }
}

} // namespace kestrelune

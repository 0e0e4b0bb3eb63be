#include "foundation/ServiceContainer.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace kestrelune {
namespace {

std::string descriptionText(ServiceContainerError::Kind kind, const std::string &key)
{
    switch (kind) {
    case ServiceContainerError::Kind::notRegistered:
        return "No service is registered under the key \"" + key + "\".";
    case ServiceContainerError::Kind::alreadyRegistered:
        return "A service is already registered under the key \"" + key + "\".";
    case ServiceContainerError::Kind::typeMismatch:
        return "The service under the key \"" + key + "\" was asked for as another type than it was registered with.";
    case ServiceContainerError::Kind::cyclicResolution:
        return "Resolving the key \"" + key + "\" needs the key itself.";
    }
    return {};
}

// The keys the current thread is resolving, innermost last: a key met again while it is still being
// built can never finish, so it is reported instead of recursing or waiting on its own lock.
thread_local std::vector<const void *> resolutionsInProgress;

class ResolutionScope {
public:
    ResolutionScope(const void *registration, std::string_view key)
    {
        if (std::find(resolutionsInProgress.begin(), resolutionsInProgress.end(), registration)
            != resolutionsInProgress.end()) {
            throw ServiceContainerError(ServiceContainerError::Kind::cyclicResolution, std::string(key));
        }
        resolutionsInProgress.push_back(registration);
    }
    ~ResolutionScope() { resolutionsInProgress.pop_back(); }
    ResolutionScope(const ResolutionScope &) = delete;
    ResolutionScope &operator=(const ResolutionScope &) = delete;
};

bool isOffMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() != application->thread();
}

} // namespace

ServiceContainerError::ServiceContainerError(Kind kind, std::string key)
    : m_kind(kind)
    , m_key(std::move(key))
{
}

QString ServiceContainerError::errorDescription() const
{
    return QString::fromStdString(descriptionText(m_kind, m_key));
}

ServiceContainer &ServiceContainer::shared()
{
    // Never destroyed: its services live until the process ends, and tearing them down after the
    // application object is gone would run Qt objects without their event loop.
    static auto *container = new ServiceContainer;
    return *container;
}

bool ServiceContainer::isRegistered(std::string_view key) const
{
    const std::shared_lock lock(m_registrationsMutex);
    return m_registrations.find(key) != m_registrations.end();
}

void ServiceContainer::addRegistration(std::string_view key, std::type_index type, ServiceThread thread,
    ServiceLifetime lifetime, std::function<std::shared_ptr<void>()> build)
{
    auto registration = std::make_unique<Registration>(type, thread, lifetime, std::move(build));
    const std::unique_lock lock(m_registrationsMutex);
    if (!m_registrations.try_emplace(std::string(key), std::move(registration)).second) {
        throw ServiceContainerError(ServiceContainerError::Kind::alreadyRegistered, std::string(key));
    }
}

std::shared_ptr<void> ServiceContainer::resolveErased(std::string_view key, std::type_index type)
{
    Registration *registration = nullptr;
    {
        const std::shared_lock lock(m_registrationsMutex);
        const auto found = m_registrations.find(key);
        if (found == m_registrations.end()) {
            throw ServiceContainerError(ServiceContainerError::Kind::notRegistered, std::string(key));
        }
        // Registrations are never removed, so the pointer stays valid once the lock is released.
        registration = found->second.get();
    }
    if (registration->type != type) {
        throw ServiceContainerError(ServiceContainerError::Kind::typeMismatch, std::string(key));
    }
    if (registration->thread == ServiceThread::main && isOffMainThread()) {
        qWarning("Service \"%.*s\" is bound to the main thread but was resolved on another thread",
            static_cast<int>(key.size()), key.data());
        Q_ASSERT_X(false, "ServiceContainer::resolve", "main-thread key resolved off the main thread");
    }
    return build(key, *registration);
}

std::shared_ptr<void> ServiceContainer::build(std::string_view key, Registration &registration)
{
    const ResolutionScope scope(&registration, key);
    if (registration.lifetime == ServiceLifetime::newEachTime) {
        return registration.build();
    }
    const std::lock_guard lock(registration.buildMutex);
    if (!registration.instance) {
        registration.instance = registration.build();
    }
    return registration.instance;
}

} // namespace kestrelune

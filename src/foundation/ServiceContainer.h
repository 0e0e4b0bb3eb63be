#pragma once

#include "platform/Error.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>

namespace kestrelune {

enum class ServiceLifetime {
    newEachTime,
    onePerProcess,
};

// Which threads may resolve a key: main-bound keys are resolved, and built, on the main thread only.
enum class ServiceThread {
    main,
    any,
};

// A key name together with the type it resolves as, so callers cannot ask for the wrong type.
template <typename T> struct ServiceKey {
    std::string_view name;
};

class ServiceContainerError : public Error {
public:
    enum class Kind {
        notRegistered,
        alreadyRegistered,
        typeMismatch,
        cyclicResolution,
    };

    ServiceContainerError(Kind kind, std::string key);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::string &key() const { return m_key; }
    [[nodiscard]] QString errorDescription() const override;

private:
    Kind m_kind;
    std::string m_key;
};

// One registration per key; a one-per-process key is built at its first resolution, once even when
// threads race for it, and a build function may resolve other keys. Errors thrown by a build
// function reach the resolver and leave nothing stored, so a later resolution builds again.
class ServiceContainer {
public:
    ServiceContainer() = default;
    ServiceContainer(const ServiceContainer &) = delete;
    ServiceContainer &operator=(const ServiceContainer &) = delete;

    // The process-wide container the composition root fills.
    [[nodiscard]] static ServiceContainer &shared();

    // A second registration under the same key is refused. Without a lifetime every resolution builds anew.
    template <typename T>
    void registerService(std::string_view key, ServiceThread thread, std::function<std::shared_ptr<T>()> build,
        ServiceLifetime lifetime = ServiceLifetime::newEachTime)
    {
        addRegistration(key, std::type_index(typeid(T)), thread, lifetime,
            [build = std::move(build)]() -> std::shared_ptr<void> { return build(); });
    }

    template <typename T>
    void registerService(ServiceKey<T> key, ServiceThread thread,
        std::type_identity_t<std::function<std::shared_ptr<T>()>> build,
        ServiceLifetime lifetime = ServiceLifetime::newEachTime)
    {
        registerService<T>(key.name, thread, std::move(build), lifetime);
    }

    template <typename T> [[nodiscard]] std::shared_ptr<T> resolve(std::string_view key)
    {
        return std::static_pointer_cast<T>(resolveErased(key, std::type_index(typeid(T))));
    }

    template <typename T> [[nodiscard]] std::shared_ptr<T> resolve(ServiceKey<T> key) { return resolve<T>(key.name); }

    [[nodiscard]] bool isRegistered(std::string_view key) const;

private:
    struct Registration {
        Registration(std::type_index type, ServiceThread thread, ServiceLifetime lifetime,
            std::function<std::shared_ptr<void>()> build)
            : type(type)
            , thread(thread)
            , lifetime(lifetime)
            , build(std::move(build))
        {
        }

        std::type_index type;
        ServiceThread thread;
        ServiceLifetime lifetime;
        std::function<std::shared_ptr<void>()> build;
        // One lock per key rather than one for the container: the key graph has no cycles, so a
        // thread holding X's lock while waiting for Y's can never meet one holding Y's waiting for X's.
        std::mutex buildMutex;
        std::shared_ptr<void> instance;
    };

    void addRegistration(std::string_view key, std::type_index type, ServiceThread thread, ServiceLifetime lifetime,
        std::function<std::shared_ptr<void>()> build);
    std::shared_ptr<void> resolveErased(std::string_view key, std::type_index type);
    static std::shared_ptr<void> build(std::string_view key, Registration &registration);

    mutable std::shared_mutex m_registrationsMutex;
    std::map<std::string, std::unique_ptr<Registration>, std::less<>> m_registrations;
};

} // namespace kestrelune

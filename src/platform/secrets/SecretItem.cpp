#include "platform/secrets/SecretItem.h"

#include "platform/SharedLibrary.h"

#include <libsecret/secret.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

namespace kestrelune {
namespace keyring {

// The keyring client library and the GIO and GObject functions it brings, opened on the first call
// that needs the keyring. GLib itself is loaded with Qt and is linked.
#define KESTRELUNE_SECRET_FUNCTIONS(function)                                                                          \
    function(secret_error_get_quark) function(secret_password_clear_finish) function(secret_password_clearv)           \
        function(secret_password_lookup_binary_finish) function(secret_password_lookupv)                               \
            function(secret_password_search_finish) function(secret_password_searchv)                                  \
                function(secret_password_store_finish) function(secret_password_storev_binary)                         \
                    function(secret_service_disconnect) function(secret_value_get) function(secret_value_new)          \
                        function(secret_value_unref) function(g_cancellable_cancel) function(g_cancellable_new)        \
                            function(g_dbus_error_quark) function(g_io_error_quark) function(g_object_ref)             \
                                function(g_object_unref)

KESTRELUNE_SHARED_LIBRARY("libsecret-1.so.0", KESTRELUNE_SECRET_FUNCTIONS)

} // namespace keyring

namespace {

// A generic secret with two attributes. Items match on the attributes alone, not on the schema's
// name, so an item another client made with the same two attributes is the same item.
const SecretSchema itemSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct HashTableDeleter {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ErrorDeleter {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
    void operator()(SecretValue *value) const { keyring::secret_value_unref(value); }
};
using ValuePointer = std::unique_ptr<SecretValue, ValueDeleter>;

struct ObjectDeleter {
    void operator()(gpointer object) const { keyring::g_object_unref(object); }
};
template <typename Object> using ObjectPointer = std::unique_ptr<Object, ObjectDeleter>;

// One libsecret call under way, awaited by the coroutine that made it. GIO always calls back, a
// cancelled call too, and the callback holds a reference of its own: a call the caller stopped
// waiting for still finishes without touching anything that is gone.
class PendingCall {
public:
    explicit PendingCall(const std::stop_token &abandon)
        : m_state(std::make_shared<State>())
        , m_abandon(abandon, [state = m_state] { keyring::g_cancellable_cancel(state->cancellable.get()); })
    {
    }

    [[nodiscard]] GCancellable *cancellable() const { return m_state->cancellable.get(); }
    // The user data of the call, which `finished` takes over.
    [[nodiscard]] gpointer callbackData() const { return new std::shared_ptr<State>(m_state); }

    static void finished(GObject *, GAsyncResult *result, gpointer data)
    {
        const std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State> *>(data));
        (*state)->result.reset(static_cast<GAsyncResult *>((keyring::g_object_ref)(result)));
        // GIO calls back from the main context's dispatch, never from inside the call that started
        // the operation, so the awaiting coroutine can go on from here.
        if (const std::coroutine_handle<> awaiting = std::exchange((*state)->awaiting, {})) {
            awaiting.resume();
        }
    }

private:
    struct State {
        ObjectPointer<GCancellable> cancellable { keyring::g_cancellable_new() };
        ObjectPointer<GAsyncResult> result;
        std::coroutine_handle<> awaiting;
    };

public:
    // Gives the call's result, which stays valid as long as the call does.
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        [[nodiscard]] bool await_ready() const noexcept { return m_state->result != nullptr; }
        void await_suspend(std::coroutine_handle<> awaiting) { m_state->awaiting = awaiting; }
        [[nodiscard]] GAsyncResult *await_resume() const { return m_state->result.get(); }

    private:
        std::shared_ptr<State> m_state;
    };

    [[nodiscard]] Awaiter operator co_await() const { return Awaiter(m_state); }

private:
    std::shared_ptr<State> m_state;
    std::stop_callback<std::function<void()>> m_abandon;
};

Attributes attributesOf(const QString &service, const QString &account)
{
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return attributes;
}

SecretStatus statusOf(const GError *error)
{
    // Only an abandoned call is cancelled.
    if (g_error_matches(error, keyring::g_io_error_quark(), G_IO_ERROR_CANCELLED) != FALSE) {
        return SecretStatus::noAnswer;
    }
    if (error->domain == keyring::secret_error_get_quark() && error->code == SECRET_ERROR_IS_LOCKED) {
        return SecretStatus::locked;
    }
    if (error->domain == keyring::secret_error_get_quark() && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
        return SecretStatus::itemNotFound;
    }
    // Bus errors (no owner of the service's name, nothing to activate) and failures to reach the
    // bus itself (no socket, refused, no address) all mean nobody can keep the secret.
    if (error->domain == keyring::g_dbus_error_quark() || error->domain == keyring::g_io_error_quark()) {
        return SecretStatus::serviceUnavailable;
    }
    return SecretStatus::failed;
}

// Why a lookup gave no secret. libsecret answers "nothing" alike for an item that does not exist and
// for one whose collection stayed locked (its unlock prompt dismissed, or no prompt possible); a
// search that unlocks nothing tells the two apart, as it lists locked items too.
QCoro::Task<SecretStatus> statusWithoutSecret(GHashTable *attributes, std::stop_token abandon)
{
    PendingCall call(abandon);
    keyring::secret_password_searchv(
        &itemSchema, attributes, SECRET_SEARCH_NONE, call.cancellable(), &PendingCall::finished, call.callbackData());
    GAsyncResult *result = co_await call;
    GError *rawError = nullptr;
    GList *found = keyring::secret_password_search_finish(result, &rawError);
    const ErrorPointer error(rawError);
    if (error) {
        co_return statusOf(error.get());
    }
    const bool exists = found != nullptr;
    g_list_free_full(found, keyring::g_object_unref);
    co_return exists ? SecretStatus::locked : SecretStatus::itemNotFound;
}

QCoro::Task<SecretStatus> storeOnce(
    QString service, QString account, QByteArray secret, QString label, std::stop_token abandon)
{
    const Attributes attributes = attributesOf(service, account);
    // The value keeps its exact bytes, a NUL included; it is marked as text for keyring managers.
    const ValuePointer value(keyring::secret_value_new(secret.constData(), secret.size(), "text/plain"));
    PendingCall call(abandon);
    keyring::secret_password_storev_binary(&itemSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
        label.toUtf8().constData(), value.get(), call.cancellable(), &PendingCall::finished, call.callbackData());
    GAsyncResult *result = co_await call;
    GError *rawError = nullptr;
    const gboolean stored = keyring::secret_password_store_finish(result, &rawError);
    const ErrorPointer error(rawError);
    if (error) {
        co_return statusOf(error.get());
    }
    co_return stored != FALSE ? SecretStatus::success : SecretStatus::failed;
}

QCoro::Task<SecretLookup> lookupOnce(QString service, QString account, std::stop_token abandon)
{
    const Attributes attributes = attributesOf(service, account);
    PendingCall call(abandon);
    keyring::secret_password_lookupv(
        &itemSchema, attributes.get(), call.cancellable(), &PendingCall::finished, call.callbackData());
    GAsyncResult *result = co_await call;
    GError *rawError = nullptr;
    const ValuePointer value(keyring::secret_password_lookup_binary_finish(result, &rawError));
    const ErrorPointer error(rawError);
    if (error) {
        co_return SecretLookup { statusOf(error.get()), std::nullopt };
    }
    if (!value) {
        auto asking = statusWithoutSecret(attributes.get(), abandon);
        const SecretStatus status = co_await std::move(asking);
        co_return SecretLookup { status, std::nullopt };
    }
    gsize length = 0;
    const gchar *bytes = keyring::secret_value_get(value.get(), &length);
    co_return SecretLookup { SecretStatus::success, QByteArray(bytes, static_cast<qsizetype>(length)) };
}

QCoro::Task<SecretStatus> clearOnce(QString service, QString account, std::stop_token abandon)
{
    const Attributes attributes = attributesOf(service, account);
    PendingCall call(abandon);
    keyring::secret_password_clearv(
        &itemSchema, attributes.get(), call.cancellable(), &PendingCall::finished, call.callbackData());
    GAsyncResult *result = co_await call;
    GError *rawError = nullptr;
    const gboolean removed = keyring::secret_password_clear_finish(result, &rawError);
    const ErrorPointer error(rawError);
    if (error) {
        co_return statusOf(error.get());
    }
    co_return removed != FALSE ? SecretStatus::success : SecretStatus::itemNotFound;
}

// libsecret keeps one connection to the Secret Service for the whole process, bound to the keyring
// daemon that answered it first: once that daemon is gone (restarted, say), every call on it fails as
// though there were no keyring at all, even with a new daemon in its place. A call that finds no
// keyring drops that connection, so that asking once more reaches whichever keyring is there now.
bool reconnectsAfter(SecretStatus status, const std::stop_token &abandon)
{
    if (status != SecretStatus::serviceUnavailable || abandon.stop_requested()) {
        return false;
    }
    keyring::secret_service_disconnect();
    return true;
}

} // namespace

int secretStatusCode(SecretStatus status)
{
    switch (status) {
    case SecretStatus::success:
        return 0;
    case SecretStatus::itemNotFound:
        return -1;
    case SecretStatus::serviceUnavailable:
        return -2;
    case SecretStatus::locked:
        return -3;
    case SecretStatus::failed:
        return -4;
    case SecretStatus::noAnswer:
        return -5;
    }
    return -4;
}

SecretItem::SecretItem(QString service, QString account)
    : m_service(std::move(service))
    , m_account(std::move(account))
{
}

QCoro::Task<SecretStatus> SecretItem::store(QByteArray secret, QString label, std::stop_token abandon) const
{
    if (!keyring::library().isLoaded()) {
        co_return SecretStatus::serviceUnavailable;
    }
    SecretStatus status = co_await storeOnce(m_service, m_account, secret, label, abandon);
    if (reconnectsAfter(status, abandon)) {
        status = co_await storeOnce(m_service, m_account, secret, label, abandon);
    }
    co_return status;
}

QCoro::Task<SecretLookup> SecretItem::lookup(std::stop_token abandon) const
{
    if (!keyring::library().isLoaded()) {
        co_return SecretLookup { SecretStatus::serviceUnavailable, std::nullopt };
    }
    SecretLookup result = co_await lookupOnce(m_service, m_account, abandon);
    if (reconnectsAfter(result.status, abandon)) {
        result = co_await lookupOnce(m_service, m_account, abandon);
    }
    co_return result;
}

QCoro::Task<SecretStatus> SecretItem::clear(std::stop_token abandon) const
{
    if (!keyring::library().isLoaded()) {
        co_return SecretStatus::serviceUnavailable;
    }
    SecretStatus status = co_await clearOnce(m_service, m_account, abandon);
    if (reconnectsAfter(status, abandon)) {
        status = co_await clearOnce(m_service, m_account, abandon);
    }
    co_return status;
}

} // namespace kestrelune

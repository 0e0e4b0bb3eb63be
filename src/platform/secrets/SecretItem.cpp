#include "platform/secrets/SecretItem.h"

#include <libsecret/secret.h>

#include <memory>

namespace kestrelune {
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
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ValuePointer = std::unique_ptr<SecretValue, ValueDeleter>;

Attributes attributesOf(const QString &service, const QString &account)
{
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return attributes;
}

SecretStatus statusOf(const GError *error)
{
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        return SecretStatus::locked;
    }
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
        return SecretStatus::itemNotFound;
    }
    // Bus errors (no owner of the service's name, nothing to activate) and failures to reach the
    // bus itself (no socket, refused, no address) all mean nobody can keep the secret.
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
        return SecretStatus::serviceUnavailable;
    }
    return SecretStatus::failed;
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
    }
    return -4;
}

SecretItem::SecretItem(QString service, QString account)
    : m_service(std::move(service))
    , m_account(std::move(account))
{
}

SecretStatus SecretItem::store(const QByteArray &secret, const QString &label) const
{
    const Attributes attributes = attributesOf(m_service, m_account);
    // The value keeps its exact bytes, a NUL included; it is marked as text for keyring managers.
    const ValuePointer value(secret_value_new(secret.constData(), secret.size(), "text/plain"));
    GError *rawError = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(&itemSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
        label.toUtf8().constData(), value.get(), nullptr, &rawError);
    const ErrorPointer error(rawError);
    if (error) {
        return statusOf(error.get());
    }
    return stored != FALSE ? SecretStatus::success : SecretStatus::failed;
}

SecretLookup SecretItem::lookup() const
{
    const Attributes attributes = attributesOf(m_service, m_account);
    GError *rawError = nullptr;
    const ValuePointer value(secret_password_lookupv_binary_sync(&itemSchema, attributes.get(), nullptr, &rawError));
    const ErrorPointer error(rawError);
    if (error) {
        return SecretLookup { statusOf(error.get()), std::nullopt };
    }
    if (!value) {
        return SecretLookup { SecretStatus::itemNotFound, std::nullopt };
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    return SecretLookup { SecretStatus::success, QByteArray(bytes, static_cast<qsizetype>(length)) };
}

SecretStatus SecretItem::clear() const
{
    const Attributes attributes = attributesOf(m_service, m_account);
    GError *rawError = nullptr;
    const gboolean removed = secret_password_clearv_sync(&itemSchema, attributes.get(), nullptr, &rawError);
    const ErrorPointer error(rawError);
    if (error) {
        return statusOf(error.get());
    }
    return removed != FALSE ? SecretStatus::success : SecretStatus::itemNotFound;
}

} // namespace kestrelune

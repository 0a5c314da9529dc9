/*
 * Stores, finds and deletes secrets through libsecret's synchronous calls, which block the calling
 * thread until the service answers. Each operation passes the same schema and the reference as its
 * one attribute, then hands any GError to a shared helper that turns it into an exception.
 */
#include "secrets/libsecret_store.h"

#include <libsecret/secret.h>

namespace {

const SecretSchema *schema()
{
    // Static because libsecret receives a pointer to it. The null name ends the attribute list.
    // The schema name takes part in matching, so changing it would make items stored earlier
    // unfindable.
    static const SecretSchema s = {
        "app.quorlin.Quorlin.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"ref", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Takes a GError out of libsecret and throws it as a SecretStoreError.
void throwIfError(GError *error)
{
    if (!error)
        return;
    // The message belongs to the error, so it is copied before the error is freed.
    const QString message = QString::fromUtf8(error->message);
    g_error_free(error);
    throw SecretStoreError(message);
}

} // namespace

QString LibsecretStore::name() const
{
    return QStringLiteral("Secret Service");
}

std::optional<QString> LibsecretStore::read(const QString &ref)
{
    GError *error = nullptr;
    const QByteArray r = ref.toUtf8();
    gchar *secret = secret_password_lookup_sync(schema(), nullptr, &error, "ref", r.constData(), nullptr);
    // A null secret can mean failure or no item, so the error has to be checked first.
    throwIfError(error);
    if (!secret)
        return std::nullopt;
    const QString value = QString::fromUtf8(secret);
    secret_password_free(secret);
    return value;
}

void LibsecretStore::write(const QString &ref, const QString &label, const QString &secret)
{
    GError *error = nullptr;
    // The named byte arrays keep the pointers valid during the call; the final nullptr ends the
    // attribute pairs.
    const QByteArray r = ref.toUtf8();
    const QByteArray l = label.toUtf8();
    const QByteArray s = secret.toUtf8();
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.constData(),
                                                   s.constData(), nullptr, &error, "ref", r.constData(),
                                                   nullptr);
    throwIfError(error);
    if (!ok)
        throw SecretStoreError(QStringLiteral("the secret was not stored"));
}

void LibsecretStore::remove(const QString &ref)
{
    GError *error = nullptr;
    const QByteArray r = ref.toUtf8();
    // The returned flag is ignored because false without an error just means nothing matched.
    secret_password_clear_sync(schema(), nullptr, &error, "ref", r.constData(), nullptr);
    throwIfError(error);
}

// Another source file defines this same function for builds without a store, so a program must
// link only one of them.
std::unique_ptr<SecretStore> createPlatformSecretStore()
{
    return std::make_unique<LibsecretStore>();
}

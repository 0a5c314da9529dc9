/*
 * Swaps secrets for references and back, on top of one process-wide store guarded by one mutex.
 * Sealing writes the secret under a new reference, reads it back and only then hands the reference
 * out; opening tries the cache before the store; discarding clears both. The first call that needs
 * the store picks it and probes it, and the answer stands until a store is installed or reset,
 * except that a failed seal turns it to unavailable.
 */
#include "secrets/secret_vault.h"

#include "common/common_util.h"

#include <QHash>
#include <QMutex>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcSecrets, "quorlin.secrets")

namespace {

// A reference is exactly 13 + 32 = 45 characters. Changing either constant makes references
// already saved in the settings read as plain secrets.
const QLatin1String Prefix("secret-store:");
constexpr qsizetype RefDigits = 32;

// NotAsked is kept apart from Unavailable so that a failed probe is remembered instead of being
// repeated on each call.
enum class Probe { NotAsked, Available, Unavailable };

// Functions whose names end in Locked expect the mutex to be held already. QMutex is not
// recursive, so locking it again inside them would deadlock.
struct Vault {
    QMutex mutex;
    // A null store is a valid choice, so the pointer alone cannot tell "none wanted" from "not
    // chosen yet".
    bool chosen = false;
    std::unique_ptr<SecretStore> store;
    Probe probe = Probe::NotAsked;
    bool unavailableLogged = false;
    QHash<QString, QString> cache; // reference → secret
};

Vault &vault()
{
    static Vault v;
    return v;
}

SecretStore *storeLocked(Vault &v)
{
    if (!v.chosen) {
        v.chosen = true;
        const bool disabled = qEnvironmentVariable("QUORLIN_SECRET_STORE") == QLatin1String("none")
            || QStandardPaths::isTestModeEnabled();
        v.store = disabled ? nullptr : createPlatformSecretStore();
    }
    return v.store.get();
}

void logUnavailableLocked(Vault &v, const QString &why)
{
    if (v.unavailableLogged)
        return;
    v.unavailableLogged = true;
    qCWarning(lcSecrets).noquote()
        << QStringLiteral("No secret store available (%1): API keys and the account session stay "
                          "enciphered in the settings file")
               .arg(why);
}

bool availableLocked(Vault &v)
{
    if (v.probe != Probe::NotAsked)
        return v.probe == Probe::Available;
    SecretStore *store = storeLocked(v);
    if (!store) {
        v.probe = Probe::Unavailable;
        logUnavailableLocked(v, QStringLiteral("none configured"));
        return false;
    }
    try {
        // Any lookup answers whether the service runs; this reference names no item.
        store->read(Prefix + QString(RefDigits, QLatin1Char('0')));
        // Reached even when the lookup found nothing; only an exception counts as not answering.
        v.probe = Probe::Available;
        qCInfo(lcSecrets).noquote() << QStringLiteral("Secrets are kept in the ") + store->name();
    } catch (const std::exception &e) {
        v.probe = Probe::Unavailable;
        logUnavailableLocked(v, store->name() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    return v.probe == Probe::Available;
}

} // namespace

bool SecretVault::isReference(const QString &value)
{
    // With the length settled first, the loop covers exactly the 32 digits. Uppercase A to F is
    // refused, so such a text is treated as a plain secret.
    if (value.size() != Prefix.size() + RefDigits || !value.startsWith(Prefix))
        return false;
    for (qsizetype i = Prefix.size(); i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

QString SecretVault::seal(const QString &secret, const QString &label)
{
    Vault &v = vault();
    QMutexLocker lock(&v.mutex);
    if (!availableLocked(v))
        return secret;
    // No search is made for an equal secret, so sealing the same text twice creates two items,
    // each with its own reference to discard.
    const QString ref = Prefix + CommonUtil::generateCompactUuid();
    try {
        v.store->write(ref, label, secret);
        // Only a secret read back intact may replace the copy in the settings.
        if (v.store->read(ref) != std::optional<QString>(secret))
            throw SecretStoreError(QStringLiteral("the stored secret did not read back"));
    } catch (const std::exception &e) {
        qCWarning(lcSecrets).noquote()
            << QStringLiteral("Secret could not be stored; it stays enciphered in the settings file: ")
                + QString::fromUtf8(e.what());
        try {
            // The write may have gone through before the failure, so the item is removed again. An
            // error here changes nothing for the caller, who gets the secret back either way.
            v.store->remove(ref);
        } catch (const std::exception &) {
        }
        // A store that refuses (a locked collection whose prompt was dismissed) is not
        // asked again in this process.
        v.probe = Probe::Unavailable;
        return secret;
    }
    v.cache.insert(ref, secret);
    return ref;
}

SecretVault::Lookup SecretVault::open(const QString &value)
{
    if (!isReference(value))
        return {Found::Secret, value};
    Vault &v = vault();
    QMutexLocker lock(&v.mutex);
    // Looked up before availability, so a secret sealed or read earlier still opens after a failed
    // seal has marked the store unavailable.
    const auto cached = v.cache.constFind(value);
    if (cached != v.cache.constEnd())
        return {Found::Secret, *cached};
    if (!availableLocked(v))
        return {Found::Unavailable, {}};
    try {
        const std::optional<QString> secret = v.store->read(value);
        if (!secret) {
            qCWarning(lcSecrets).noquote() << QStringLiteral("The secret store has no item ") + value;
            return {Found::Missing, {}};
        }
        v.cache.insert(value, *secret);
        return {Found::Secret, *secret};
    } catch (const std::exception &e) {
        qCWarning(lcSecrets).noquote()
            << QStringLiteral("Secret could not be read: ") + QString::fromUtf8(e.what());
        // Unlike a failed seal, a failed read leaves the probe alone, so the next call asks the
        // store again.
        return {Found::Unavailable, {}};
    }
}

void SecretVault::discard(const QString &value)
{
    if (!isReference(value))
        return;
    Vault &v = vault();
    QMutexLocker lock(&v.mutex);
    // Dropped first, so the secret leaves memory even when the store is unavailable or the removal
    // fails.
    v.cache.remove(value);
    if (!availableLocked(v))
        return;
    try {
        v.store->remove(value);
    } catch (const std::exception &e) {
        qCWarning(lcSecrets).noquote()
            << QStringLiteral("Secret could not be removed: ") + QString::fromUtf8(e.what());
    }
}

bool SecretVault::available()
{
    Vault &v = vault();
    QMutexLocker lock(&v.mutex);
    return availableLocked(v);
}

void SecretVault::setStore(std::unique_ptr<SecretStore> store)
{
    Vault &v = vault();
    QMutexLocker lock(&v.mutex);
    v.store = std::move(store);
    // Makes storeLocked() keep the given store even when it is null, instead of creating the
    // platform's.
    v.chosen = true;
    v.probe = Probe::NotAsked;
    v.unavailableLogged = false;
    v.cache.clear();
}

void SecretVault::resetStore()
{
    Vault &v = vault();
    QMutexLocker lock(&v.mutex);
    v.store.reset();
    // The default store is created at the next use, not here, and the environment variable is read
    // again then.
    v.chosen = false;
    v.probe = Probe::NotAsked;
    v.unavailableLogged = false;
    v.cache.clear();
}

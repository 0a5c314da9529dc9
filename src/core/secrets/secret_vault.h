#pragma once
// SecretVault: where the program keeps its secrets (the custom models' API keys, the account
// session). A secret goes to the system's secret store and the setting that used to hold it
// keeps only a reference ("secret-store:" and 32 hex digits). Where no store runs, sealing
// hands the secret back and the caller keeps it enciphered in its setting as before; the
// fallback is logged once per process. Nothing else in the program talks to the store.
//
// An item's secret never changes: a new secret gets a new reference, so the texts read
// are cached for the life of the process.
#include "secrets/secret_store.h"

#include <QLoggingCategory>
#include <QString>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcSecrets)

class SecretVault {
public:
    enum class Found { Secret, Missing, Unavailable };
    struct Lookup {
        Found found = Found::Missing;
        QString secret;
    };

    // True when `value` is a reference to an item of the secret store.
    static bool isReference(const QString &value);
    // Keeps `secret` in the secret store and returns its new reference; returns `secret`
    // itself when no store is available (the caller stores it enciphered).
    static QString seal(const QString &secret, const QString &label);
    // The secret behind `value`: the value itself when it is no reference, else the store's
    // item (Missing when the store has none, Unavailable when the store cannot answer).
    static Lookup open(const QString &value);
    // Removes the item behind a reference; does nothing for other values. Failures are logged.
    static void discard(const QString &value);
    // Whether a secret store answers; asked once per process (and again after setStore).
    static bool available();

    // The store in use: by default the platform's, none when the environment variable
    // QUORLIN_SECRET_STORE is "none" or when QStandardPaths' test mode is on (tests never
    // reach a user's keyring; they install their own store here).
    static void setStore(std::unique_ptr<SecretStore> store);
    // Back to the default choice, with the cache and the availability answer forgotten.
    static void resetStore();
};

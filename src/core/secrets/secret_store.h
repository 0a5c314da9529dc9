#pragma once
// SecretStore: the operating system's store of secrets (the Secret Service on Linux, the
// Keychain on macOS), reached through one small interface so that the rest of the program
// never depends on a platform library. Items are named by a reference text chosen by the
// caller; an item's secret is a text.
#include "common/quorlin_error.h"

#include <QString>
#include <memory>
#include <optional>

// The store could not be reached or refused the operation.
class SecretStoreError : public QuorlinError {
public:
    using QuorlinError::QuorlinError;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Name of the store for log lines ("Secret Service").
    virtual QString name() const = 0;
    // The secret kept under `ref`; nullopt when there is no such item. Throws
    // SecretStoreError when the store cannot answer.
    virtual std::optional<QString> read(const QString &ref) = 0;
    // Keeps `secret` under `ref`, replacing an item of that reference; `label` names the
    // item in the user's keyring tool. Throws SecretStoreError.
    virtual void write(const QString &ref, const QString &label, const QString &secret) = 0;
    // Removes the item of `ref`; no item is no failure. Throws SecretStoreError.
    virtual void remove(const QString &ref) = 0;
};

// The store of the platform this program was built for, or nullptr when the build has none.
std::unique_ptr<SecretStore> createPlatformSecretStore();

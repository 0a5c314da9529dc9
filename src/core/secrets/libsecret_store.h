#pragma once
// LibsecretStore: SecretStore over the freedesktop Secret Service (GNOME Keyring, KWallet,
// KeePassXC...) through libsecret. Items carry the schema "app.quorlin.Quorlin.Secret" and
// the attribute "ref"; they go to the user's default collection.
#include "secrets/secret_store.h"

class LibsecretStore : public SecretStore {
public:
    QString name() const override;
    std::optional<QString> read(const QString &ref) override;
    void write(const QString &ref, const QString &label, const QString &secret) override;
    void remove(const QString &ref) override;
};

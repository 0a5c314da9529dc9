#pragma once
// An in-memory SecretStore for tests. Its items live in a shared MemorySecretData, so a test
// keeps looking at them after handing the store to SecretVault, and can take the "service"
// down (every call fails as when no Secret Service runs) or make only writes fail.
#include "secrets/secret_store.h"

#include <QHash>
#include <memory>

struct MemorySecretData {
    QHash<QString, QString> items;  // reference → secret
    QHash<QString, QString> labels; // reference → label
    bool down = false;
    bool refuseWrites = false;
};

class MemorySecretStore : public SecretStore {
public:
    explicit MemorySecretStore(std::shared_ptr<MemorySecretData> data) : m_data(std::move(data)) {}

    QString name() const override { return QStringLiteral("memory store"); }
    std::optional<QString> read(const QString &ref) override
    {
        check();
        const auto it = m_data->items.constFind(ref);
        return it == m_data->items.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    void write(const QString &ref, const QString &label, const QString &secret) override
    {
        check();
        if (m_data->refuseWrites)
            throw SecretStoreError(QStringLiteral("the collection is locked"));
        m_data->items.insert(ref, secret);
        m_data->labels.insert(ref, label);
    }
    void remove(const QString &ref) override
    {
        check();
        m_data->items.remove(ref);
        m_data->labels.remove(ref);
    }

private:
    void check() const
    {
        if (m_data->down)
            throw SecretStoreError(QStringLiteral("The name org.freedesktop.secrets was not provided"));
    }
    std::shared_ptr<MemorySecretData> m_data;
};

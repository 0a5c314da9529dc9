#pragma once
// ModelsPageController: the logic behind the AI-models settings tab. Holds the page's working
// copies of the default and custom lists and the enabled flags as shown, and writes every
// change straight to the settings store, announcing it through notifyModelsChanged so the
// chat workspace's model picker follows.
#include "catalogue/ai_model.h"

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

// One list of models (default or custom) with the enabled flag of each row.
class ModelListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        ProductNameRole,
        ModelIdRole,
        PublisherRole,
        EnabledRole,
    };
    using EnabledLookup = std::function<bool(const QString &id)>;

    explicit ModelListModel(EnabledLookup enabled, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<AIModel> &models() const { return m_models; }
    void setModels(const QList<AIModel> &models);
    void append(const AIModel &model);
    void replaceAt(int row, const AIModel &model);
    void removeAt(int row);
    // Re-reads the enabled flag of every row.
    void refreshEnabled();

Q_SIGNALS:
    void countChanged();

private:
    EnabledLookup m_enabled;
    QList<AIModel> m_models;
};

class ModelsPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ModelListModel *defaultModels READ defaultModels CONSTANT)
    Q_PROPERTY(ModelListModel *customModels READ customModels CONSTANT)
    Q_PROPERTY(QStringList providerKinds READ providerKinds CONSTANT)
public:
    explicit ModelsPageController(QObject *parent = nullptr);

    ModelListModel *defaultModels() { return &m_default; }
    ModelListModel *customModels() { return &m_custom; }
    QStringList providerKinds() const;

    // Loads both lists and every enabled flag (default true) from the settings store.
    Q_INVOKABLE void loadAllModels();
    // The flag as shown: the loaded value, or on when the page has none for `id`.
    Q_INVOKABLE bool isEnabled(const QString &id) const;
    // Switches a model on or off. Turning off is refused (false) while at most one model is
    // enabled, so at least one always stays on.
    Q_INVOKABLE bool toggleModel(const QString &id, bool value);
    // Whether a custom model may be deleted: more than one model is enabled.
    Q_INVOKABLE bool canDelete() const;
    // Removes the custom model of that row and stores the list. False when refused.
    Q_INVOKABLE bool deleteCustomModel(int row);

    // The dialog's initial field texts for mode "add" (row ignored), "edit" or "duplicate":
    // productName, modelId, baseUrl, apiKey, temperature, maxTokens, type (bare kind name),
    // thinkingBudget ("" for none).
    Q_INVOKABLE QVariantMap dialogFields(const QString &mode, int row) const;
    // Field name → error key for every rule the fields break; empty when all hold.
    static QVariantMap validateFields(const QVariantMap &fields);
    Q_INVOKABLE QVariantMap validate(const QVariantMap &fields) const { return validateFields(fields); }
    // Validates and, when valid, adds ("add", "duplicate") or replaces ("edit", by row) the
    // custom model and stores the list. Returns the errors (empty on success).
    Q_INVOKABLE QVariantMap saveModel(const QString &mode, int row, const QVariantMap &fields);
    // The published example base URL of a provider kind (bare name).
    static QString exampleBaseUrl(const QString &kind);
    Q_INVOKABLE QString exampleUrl(const QString &kind) const { return exampleBaseUrl(kind); }

    // Text form of a temperature as the dialog shows it ("0.7", "1.0").
    static QString temperatureText(double value);
    // Test hook: the clock used for new ids (milliseconds since the epoch).
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    void modelsChanged();

private:
    int enabledCount() const;
    void saveCustomModels();
    QString newId() const;

    QHash<QString, bool> m_states;
    ModelListModel m_default;
    ModelListModel m_custom;
    std::function<qint64()> m_clock;
};

#pragma once
// AIModel: one catalogue entry, an immutable value. Every change builds a new record;
// equality and the hash cover every field, so the provider dispatch can tell whether it
// already holds a client for a model.
#include "catalogue/model_type.h"

#include <QMetaType>
#include <QString>
#include <nlohmann/json.hpp>

class AIModel {
public:
    using Json = nlohmann::ordered_json;

    static constexpr double DefaultTemperature = 0.7;
    static constexpr qint64 DefaultMaxTokens = 409600;

    AIModel() = default;
    AIModel(QString id, QString productName, QString modelId, QString baseUrl, QString publisher,
            QString apiKey, double temperature, qint64 maxTokens, ModelType type,
            qint64 feature = 0, qint64 limit = 0, qint64 sort = 0);

    const QString &id() const { return m_id; }
    const QString &productName() const { return m_productName; }
    const QString &modelId() const { return m_modelId; }
    const QString &baseUrl() const { return m_baseUrl; }
    const QString &publisher() const { return m_publisher; }
    const QString &apiKey() const { return m_apiKey; }
    double temperature() const { return m_temperature; }
    qint64 maxTokens() const { return m_maxTokens; }
    ModelType type() const { return m_type; }
    qint64 feature() const { return m_feature; }
    qint64 limit() const { return m_limit; }
    qint64 sort() const { return m_sort; }
    // Tokens an Anthropic model may think before it answers (extended thinking); 0: it is
    // not asked to think.
    qint64 thinkingBudget() const { return m_thinkingBudget; }
    static constexpr qint64 MinThinkingBudget = 1024; // the least Anthropic accepts

    // A copy with another provider key.
    AIModel withApiKey(const QString &apiKey) const;
    AIModel withThinkingBudget(qint64 tokens) const;

    // The JSON form: the twelve keys, in field order; `type` as its text form; then
    // `thinkingBudget` when there is one (a record without stays as it always was).
    Json toJson() const;
    // Builds a record from a JSON object with the forgiving conversions of stored and
    // downloaded lists (texts from numbers, temperature, maxTokens and thinkingBudget parsed
    // from text, unknown kinds as openai; a budget that is missing, negative or no number is 0). Throws QuorlinError when `json` is not an object or when
    // `feature`, `limit` or `sort` holds anything but an integer.
    static AIModel fromJson(const Json &json);

    bool operator==(const AIModel &other) const;
    bool operator!=(const AIModel &other) const { return !(*this == other); }

private:
    QString m_id;
    QString m_productName;
    QString m_modelId;
    QString m_baseUrl;
    QString m_publisher;
    QString m_apiKey;
    double m_temperature = DefaultTemperature;
    qint64 m_maxTokens = DefaultMaxTokens;
    ModelType m_type = ModelType::openai;
    qint64 m_feature = 0;
    qint64 m_limit = 0;
    qint64 m_sort = 0;
    qint64 m_thinkingBudget = 0;
};

size_t qHash(const AIModel &model, size_t seed = 0) noexcept;

template<>
struct std::hash<AIModel> {
    size_t operator()(const AIModel &model) const noexcept { return qHash(model); }
};

Q_DECLARE_METATYPE(AIModel)

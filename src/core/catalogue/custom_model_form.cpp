/*
 * Checks and converts the text fields of a user-defined model and builds the AIModel from them.
 * The caller picks the list of permitted kinds and passes it to validate(), which returns message
 * keys by field name, empty when all is well. build() then parses the same texts with the same
 * helpers but reports nothing, so validate() has to come first. newId() supplies the id that
 * build() expects.
 */
#include "catalogue/custom_model_form.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

namespace CustomModelForm {

const QList<ModelType> &pageKinds()
{
    static const QList<ModelType> kinds{ModelType::openai, ModelType::qwen, ModelType::claude,
                                        ModelType::gemini, ModelType::deepseek};
    return kinds;
}

const QList<ModelType> &commandLineKinds()
{
    // Starts from pageKinds(), so a kind added there is accepted here as well.
    static const QList<ModelType> kinds = [] {
        QList<ModelType> k = pageKinds();
        k.append(ModelType::openrouter);
        return k;
    }();
    return kinds;
}

std::optional<ModelType> kindNamed(const QString &name)
{
    // The match is exact and case-sensitive against ModelTypes::name().
    for (ModelType t : ModelTypes::all())
        if (ModelTypes::name(t) == name)
            return t;
    return std::nullopt;
}

std::optional<double> parseReal(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<qint64> parseInteger(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    // The pattern does not limit length, so a number beyond 64 bits, such as 9223372036854775808,
    // is caught here.
    if (!ok)
        return std::nullopt;
    return v;
}

bool isLocalAddress(const QString &url)
{
    const QUrl u(url.trimmed());
    const QString host = u.host().toLower();
    // Text without a scheme has no host: "localhost:8080" parses as scheme "localhost" and
    // therefore does not count as local.
    if (host.isEmpty())
        return false;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))
        || host.endsWith(QLatin1String(".local")) || host.endsWith(QLatin1String(".lan")))
        return true;
    QHostAddress address;
    // Names are never resolved, so a host that is neither a listed name nor a literal address
    // counts as remote.
    if (!address.setAddress(host))
        return false;
    if (address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast())
        return true;
    for (const auto &[net, bits] : {qMakePair(QStringLiteral("10.0.0.0"), 8), qMakePair(QStringLiteral("172.16.0.0"), 12),
                                    qMakePair(QStringLiteral("192.168.0.0"), 16)})
        if (address.isInSubnet(QHostAddress(net), bits))
            return true;
    return false;
}

Errors validate(const Fields &fields, const QList<ModelType> &kinds)
{
    Errors errors;
    const auto text = [&](const char *name) { return fields.value(QLatin1String(name)); };
    if (text("productName").isEmpty())
        errors["productName"] = QStringLiteral("settings.ai_models.model_info.display_name_error");
    if (text("modelId").isEmpty())
        errors["modelId"] = QStringLiteral("settings.ai_models.model_info.model_name_error");
    const QString url = text("baseUrl");
    if (url.isEmpty() || !QUrl(url, QUrl::StrictMode).isValid())
        errors["baseUrl"] = QStringLiteral("settings.ai_models.model_info.base_url_error");
    // A model server on the local network may go without a key. An empty URL is not local, so a
    // blank form reports both fields.
    if (text("apiKey").isEmpty() && !isLocalAddress(url))
        errors["apiKey"] = QStringLiteral("settings.ai_models.model_info.api_key_error");

    const QString required = QStringLiteral("common.errors.required");
    const QString temp = text("temperature");
    if (temp.isEmpty()) {
        errors["temperature"] = required;
    } else {
        const auto v = parseReal(temp);
        // Both ends are allowed: 0 and 1 pass, 1.1 does not.
        if (!v || *v < 0 || *v > 1)
            errors["temperature"] = QStringLiteral("settings.ai_models.model_info.temperature_error");
    }
    const QString tokens = text("maxTokens");
    if (tokens.isEmpty()) {
        errors["maxTokens"] = required;
    } else {
        const auto v = parseInteger(tokens);
        if (!v || *v < 1)
            errors["maxTokens"] = QStringLiteral("settings.ai_models.model_info.max_tokens_error");
    }
    const auto kind = kindNamed(text("type"));
    // A known kind can still be refused: openrouter fails with pageKinds() and passes with
    // commandLineKinds().
    if (!kind || !kinds.contains(*kind))
        errors["type"] = QStringLiteral("settings.ai_models.model_info.api_provider_error");
    // an Anthropic model's thinking budget: none, or at least the API's least and below the
    // token limit (the budget is part of it)
    const QString budget = text("thinkingBudget").trimmed();
    // Text left in the budget field is ignored for other kinds, and build() drops it likewise.
    if (kind == ModelType::claude && !budget.isEmpty()) {
        const auto v = parseInteger(budget);
        const auto limit = parseInteger(tokens);
        // With a token limit of 4096, budgets from 1024 to 4095 pass. If the limit does not parse,
        // only the lower bound applies, since maxTokens already has its own error.
        if (!v || *v < AIModel::MinThinkingBudget || (limit && *v >= *limit))
            errors["thinkingBudget"] = QStringLiteral("settings.ai_models.model_info.thinking_budget_error");
    }
    return errors;
}

AIModel build(const QString &id, const Fields &fields)
{
    const auto text = [&](const char *name) { return fields.value(QLatin1String(name)); };
    // Fallbacks cover only text that does not parse; a temperature of "5" is stored as 5. The
    // publisher is fixed, and feature, limit and sort keep their default of 0.
    return AIModel(id, text("productName"), text("modelId"), text("baseUrl"), QStringLiteral("Custom"),
                   text("apiKey"), parseReal(text("temperature")).value_or(AIModel::DefaultTemperature),
                   parseInteger(text("maxTokens")).value_or(AIModel::DefaultMaxTokens),
                   kindNamed(text("type")).value_or(ModelType::openai))
        .withThinkingBudget(kindNamed(text("type")) == ModelType::claude
                                ? parseInteger(text("thinkingBudget").trimmed()).value_or(0)
                                : 0);
}

// Counts upwards until taken() says no: with custom_1000 and custom_1001 in use, 1000 gives
// custom_1002. The id is not reserved, so the caller must store the model before asking for
// another.
QString newId(qint64 nowMs, const std::function<bool(const QString &)> &taken)
{
    // two saves within one millisecond would otherwise share an id
    while (taken(QStringLiteral("custom_") + QString::number(nowMs)))
        ++nowMs;
    return QStringLiteral("custom_") + QString::number(nowMs);
}

} // namespace CustomModelForm

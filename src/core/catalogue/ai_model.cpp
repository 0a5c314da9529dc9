/*
 * Converts catalogue entries between JSON and immutable AIModel values, and compares and hashes
 * them. Reading starts in fromJson(), which passes the object to one small reader per kind of
 * field; these all look keys up through field(), so a missing key and a null are treated alike.
 * Most unusable values fall back to a default, while integerOf() throws and so rejects the whole
 * record. A new member has to be added to toJson(), fromJson(), operator== and qHash() together,
 * or records stop surviving a round trip or comparing correctly.
 */
#include "ai_model.h"

#include "common/quorlin_error.h"

#include <QHashFunctions>
#include <cmath>
#include <limits>

namespace {

using Json = AIModel::Json;

// The pointer refers into obj, so it may be used only while obj is alive and unchanged.
const Json *field(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString text(const Json &obj, const char *key)
{
    const Json *v = field(obj, key);
    if (!v)
        return QString();
    if (v->is_string())
        return QString::fromStdString(v->get<std::string>());
    // Other kinds become their compact JSON text, so 42 reads as "42" and true as "true". The
    // replace handler substitutes invalid UTF-8 inside nested strings, where the default handler
    // would throw.
    return QString::fromStdString(v->dump(-1, ' ', false, Json::error_handler_t::replace));
}

double temperatureOf(const Json &obj)
{
    const Json *v = field(obj, "temperature");
    if (!v)
        return AIModel::DefaultTemperature;
    if (v->is_number())
        return v->get<double>();
    if (v->is_string()) {
        bool ok = false;
        // Spaces around the number are ignored: " 0.5 " gives 0.5, while "warm" leaves ok false
        // and yields the default.
        const double d = QString::fromStdString(v->get<std::string>()).trimmed().toDouble(&ok);
        return ok ? d : AIModel::DefaultTemperature;
    }
    return AIModel::DefaultTemperature;
}

qint64 maxTokensOf(const Json &obj)
{
    const Json *v = field(obj, "maxTokens");
    if (!v)
        return AIModel::DefaultMaxTokens;
    // is_number_integer() is also true for unsigned values, hence the second test. The JSON parser
    // stores non-negative integers as unsigned, so parsed text reaches this branch only with
    // negative numbers, which are kept as they are.
    if (v->is_number_integer() && !v->is_number_unsigned())
        return v->get<qint64>();
    if (v->is_number_unsigned()) {
        const quint64 u = v->get<quint64>();
        // Clamps instead of casting: 18446744073709551615 becomes 9223372036854775807, where a
        // plain conversion would wrap to -1.
        return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                : qint64(u);
    }
    if (v->is_number_float()) {
        // The fraction is dropped, so 4096.9 gives 4096. The bounds tested next lie just inside
        // the range of qint64 (about 9.22e18), which keeps the final cast defined.
        const double d = std::trunc(v->get<double>());
        // A real beyond the 64-bit range has no integer value to keep.
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18)
            return AIModel::DefaultMaxTokens;
        return qint64(d);
    }
    if (v->is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(v->get<std::string>()).trimmed().toLongLong(&ok, 10);
        return ok ? n : AIModel::DefaultMaxTokens;
    }
    return AIModel::DefaultMaxTokens;
}

qint64 thinkingBudgetOf(const Json &obj)
{
    const Json *v = field(obj, "thinkingBudget");
    if (!v)
        return 0;
    qint64 n = 0;
    if (v->is_number_integer() && !v->is_number_unsigned()) {
        n = v->get<qint64>();
    } else if (v->is_number_unsigned()) {
        // Unlike maxTokensOf(), a value too large for qint64 is not clamped but becomes 0, which
        // means no thinking.
        n = v->get<quint64>() > quint64(std::numeric_limits<qint64>::max()) ? 0 : qint64(v->get<quint64>());
    } else if (v->is_string()) {
        bool ok = false;
        n = QString::fromStdString(v->get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (!ok)
            n = 0;
    }
    return n > 0 ? n : 0;
}

// "string", "number" (a real), "boolean", "array", "object"
QString jsonTypeName(const Json &v)
{
    // The library's type_name() says "number" for integers and reals alike; naming reals apart
    // keeps the message from reading "expected an integer, got number" for 1.5.
    return v.is_number_float() ? QStringLiteral("real number") : QString::fromLatin1(v.type_name());
}

// Missing or null gives 0, but a string such as "3" or a real such as 3.0 throws; nothing is
// converted here.
qint64 integerOf(const Json &obj, const char *key)
{
    const Json *v = field(obj, key);
    if (!v)
        return 0;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned() && v->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            throw QuorlinError(QStringLiteral("Invalid model field %1: out of the integer range")
                                   .arg(QLatin1String(key)));
        return v->get<qint64>();
    }
    throw QuorlinError(QStringLiteral("Invalid model field %1: expected an integer, got %2")
                           .arg(QLatin1String(key), jsonTypeName(*v)));
}

} // namespace

// Stores the values as given, without range checks. The thinking budget is not a parameter and
// starts at 0; withThinkingBudget() sets it.
AIModel::AIModel(QString id, QString productName, QString modelId, QString baseUrl, QString publisher,
                 QString apiKey, double temperature, qint64 maxTokens, ModelType type, qint64 feature,
                 qint64 limit, qint64 sort)
    : m_id(std::move(id)), m_productName(std::move(productName)), m_modelId(std::move(modelId)),
      m_baseUrl(std::move(baseUrl)), m_publisher(std::move(publisher)), m_apiKey(std::move(apiKey)),
      m_temperature(temperature), m_maxTokens(maxTokens), m_type(type), m_feature(feature),
      m_limit(limit), m_sort(sort)
{
}

AIModel AIModel::withApiKey(const QString &apiKey) const
{
    // Copying the whole record carries the thinking budget along, which a call to the long
    // constructor would lose.
    AIModel copy = *this;
    copy.m_apiKey = apiKey;
    return copy;
}

AIModel AIModel::withThinkingBudget(qint64 tokens) const
{
    AIModel copy = *this;
    // Negative budgets are stored as 0, so "no thinking" has a single form for equality, the hash
    // and toJson().
    copy.m_thinkingBudget = tokens > 0 ? tokens : 0;
    return copy;
}

AIModel::Json AIModel::toJson() const
{
    Json j = Json::object();
    j["id"] = m_id.toStdString();
    j["productName"] = m_productName.toStdString();
    j["modelId"] = m_modelId.toStdString();
    j["baseUrl"] = m_baseUrl.toStdString();
    j["publisher"] = m_publisher.toStdString();
    j["apiKey"] = m_apiKey.toStdString();
    j["temperature"] = m_temperature;
    j["maxTokens"] = m_maxTokens;
    j["type"] = ModelTypes::toText(m_type).toStdString();
    j["feature"] = m_feature;
    j["limit"] = m_limit;
    j["sort"] = m_sort;
    // Leaving the key out loses nothing, because thinkingBudgetOf() reads a missing key as 0.
    if (m_thinkingBudget > 0)
        j["thinkingBudget"] = m_thinkingBudget;
    return j;
}

AIModel AIModel::fromJson(const Json &json)
{
    if (!json.is_object())
        throw QuorlinError(QStringLiteral("Invalid model record: expected an object, got %1")
                               .arg(jsonTypeName(json)));
    const Json *typeValue = field(json, "type");
    ModelType type = ModelType::openai;
    // A type that is not a string is treated like an unknown name and leaves openai in place.
    if (typeValue && typeValue->is_string())
        type = ModelTypes::fromText(QString::fromStdString(typeValue->get<std::string>()))
                   .value_or(ModelType::openai);
    return AIModel(text(json, "id"), text(json, "productName"), text(json, "modelId"),
                   text(json, "baseUrl"), text(json, "publisher"), text(json, "apiKey"),
                   temperatureOf(json), maxTokensOf(json), type, integerOf(json, "feature"),
                   integerOf(json, "limit"), integerOf(json, "sort"))
        .withThinkingBudget(thinkingBudgetOf(json));
}

bool AIModel::operator==(const AIModel &o) const
{
    // Temperatures are compared exactly, with no tolerance, so the smallest difference makes two
    // records unequal.
    return m_id == o.m_id && m_productName == o.m_productName && m_modelId == o.m_modelId
        && m_baseUrl == o.m_baseUrl && m_publisher == o.m_publisher && m_apiKey == o.m_apiKey
        && m_temperature == o.m_temperature && m_maxTokens == o.m_maxTokens && m_type == o.m_type
        && m_feature == o.m_feature && m_limit == o.m_limit && m_sort == o.m_sort
        && m_thinkingBudget == o.m_thinkingBudget;
}

size_t qHash(const AIModel &m, size_t seed) noexcept
{
    // 0.0 and -0.0 compare equal, so they must hash alike.
    const double temperature = m.temperature() == 0.0 ? 0.0 : m.temperature();
    return qHashMulti(seed, m.id(), m.productName(), m.modelId(), m.baseUrl(), m.publisher(), m.apiKey(),
                      temperature, m.maxTokens(), int(m.type()), m.feature(), m.limit(), m.sort(), m.thinkingBudget());
}

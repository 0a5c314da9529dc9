/*
 * Maps the provider kinds to their stored text and back. name holds the one table of bare names,
 * toText puts the prefix before it, and fromText has no table of its own but tries toText on each
 * kind in all(), so a kind missing from that list could be written but not read back.
 */
#include "model_type.h"

namespace ModelTypes {

const QList<ModelType> &all()
{
    static const QList<ModelType> kinds = {ModelType::openai,     ModelType::claude,   ModelType::qwen,
                                           ModelType::gemini,     ModelType::cloudflare,
                                           ModelType::deepseek,   ModelType::openrouter};
    return kinds;
}

QString name(ModelType type)
{
    switch (type) {
    case ModelType::openai: return QStringLiteral("openai");
    case ModelType::claude: return QStringLiteral("claude");
    case ModelType::qwen: return QStringLiteral("qwen");
    case ModelType::gemini: return QStringLiteral("gemini");
    case ModelType::cloudflare: return QStringLiteral("cloudflare");
    case ModelType::deepseek: return QStringLiteral("deepseek");
    case ModelType::openrouter: return QStringLiteral("openrouter");
    }
    // Reached only by a value outside the enumerators, which then reads as openai.
    return QStringLiteral("openai");
}

QString toText(ModelType type)
{
    return QStringLiteral("ModelType.") + name(type);
}

std::optional<ModelType> fromText(const QString &text)
{
    for (ModelType t : all()) {
        if (toText(t) == text)
            return t;
    }
    return std::nullopt;
}

} // namespace ModelTypes

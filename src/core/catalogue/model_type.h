#pragma once
// ModelType: the provider kind of a catalogue entry. The order is fixed: the provider
// dispatch switches on it, and the stored text form is "ModelType." followed by the name.
#include <QList>
#include <QString>
#include <optional>

enum class ModelType { openai = 0, claude, qwen, gemini, cloudflare, deepseek, openrouter };

namespace ModelTypes {
// Every kind in its fixed order.
const QList<ModelType> &all();
// The bare name ("gemini").
QString name(ModelType type);
// The stored text form ("ModelType.gemini").
QString toText(ModelType type);
// The kind whose text form equals `text` exactly; nothing for a bare name or any other text.
std::optional<ModelType> fromText(const QString &text);
} // namespace ModelTypes

#pragma once
// CustomModelForm: the rules a user-defined model must meet, shared by the models page and
// the command line so both accept and store exactly the same records. Fields are texts as
// typed (productName, modelId, baseUrl, apiKey, temperature, maxTokens, type as the bare
// kind name, and for Claude an optional thinkingBudget); errors are translation keys by
// field name.
#include "catalogue/ai_model.h"

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace CustomModelForm {

using Fields = QMap<QString, QString>;
using Errors = QMap<QString, QString>;

// Kinds the models page offers, in its order.
const QList<ModelType> &pageKinds();
// Kinds the command line accepts: the page's and OpenRouter (an OpenAI-compatible API).
const QList<ModelType> &commandLineKinds();
std::optional<ModelType> kindNamed(const QString &name);

// A real number as a person types it ("0.7", ".5", "1e-1"); no "nan" or "inf".
std::optional<double> parseReal(const QString &text);
// A decimal integer, optional sign.
std::optional<qint64> parseInteger(const QString &text);

// True when the URL names this machine or a private network (loopback, 10/8, 172.16/12,
// 192.168/16, link-local, "localhost", a ".local" or ".lan" name): a server of the user's
// own that usually needs no key.
bool isLocalAddress(const QString &url);

// Every broken rule, field name -> error key; empty when the fields make a model. The key
// may be empty only for a server at a local address.
Errors validate(const Fields &fields, const QList<ModelType> &kinds = pageKinds());

// The record for valid fields: publisher "Custom", feature/limit/sort 0.
AIModel build(const QString &id, const Fields &fields);

// "custom_" and the clock's milliseconds, moved on while `taken` says the id is in use.
QString newId(qint64 nowMs, const std::function<bool(const QString &)> &taken);

} // namespace CustomModelForm

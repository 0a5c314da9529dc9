/*
 * Backs the models page with two list models, built-in and custom, and one map of enabled flags
 * that both read through isEnabled(). loadAllModels() fills all three from the catalogue and the
 * settings. Later changes go to the map or the custom list first, then to storage, and then out
 * through the catalogue's notification and modelsChanged(). The add, edit and duplicate dialogs
 * share dialogFields() for their starting values and saveModel() for the result.
 */
#include "settings/models_page_controller.h"

#include "catalogue/custom_model_form.h"
#include "catalogue/model_catalogue.h"
#include "catalogue/model_type.h"
#include "common/quorlin_error.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QDateTime>
#include <QUrl>

// The list holds no enabled flags; it asks the callback each time a view reads EnabledRole.
// Whoever changes a flag must therefore call refreshEnabled(), or views keep showing the old
// value.
ModelListModel::ModelListModel(EnabledLookup enabled, QObject *parent)
    : QAbstractListModel(parent), m_enabled(std::move(enabled))
{
}

int ModelListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_models.size());
}

QVariant ModelListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AIModel &m = m_models.at(index.row());
    switch (role) {
    case IdRole: return m.id();
    case Qt::DisplayRole:
    case ProductNameRole: return m.productName();
    case ModelIdRole: return m.modelId();
    case PublisherRole: return m.publisher();
    case EnabledRole: return m_enabled(m.id());
    default: return {};
    }
}

QHash<int, QByteArray> ModelListModel::roleNames() const
{
    return {{IdRole, "modelKey"},
            {ProductNameRole, "productName"},
            {ModelIdRole, "modelId"},
            {PublisherRole, "publisher"},
            {EnabledRole, "modelEnabled"}};
}

void ModelListModel::setModels(const QList<AIModel> &models)
{
    // Compared before the assignment below, after which both sizes would be equal.
    const bool sizeChanged = models.size() != m_models.size();
    beginResetModel();
    m_models = models;
    endResetModel();
    if (sizeChanged)
        Q_EMIT countChanged();
}

void ModelListModel::append(const AIModel &model)
{
    const int row = int(m_models.size());
    beginInsertRows({}, row, row);
    m_models.append(model);
    endInsertRows();
    Q_EMIT countChanged();
}

// The row must exist, as nothing is checked here; saveModel() tests the range before calling.
void ModelListModel::replaceAt(int row, const AIModel &model)
{
    m_models[row] = model;
    Q_EMIT dataChanged(index(row), index(row));
}

void ModelListModel::removeAt(int row)
{
    beginRemoveRows({}, row, row);
    m_models.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
}

void ModelListModel::refreshEnabled()
{
    // An empty list has no first or last index to signal. Naming only EnabledRole spares views
    // from reading the other roles again.
    if (!m_models.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_models.size()) - 1), {EnabledRole});
}

namespace {

// Turns each value into text, so numbers coming from QML reach the form's validation in the same
// shape as typed input.
CustomModelForm::Fields formFields(const QVariantMap &fields)
{
    CustomModelForm::Fields out;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

} // namespace

ModelsPageController::ModelsPageController(QObject *parent)
    : QObject(parent),
      m_default([this](const QString &id) { return isEnabled(id); }, this),
      m_custom([this](const QString &id) { return isEnabled(id); }, this),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

QStringList ModelsPageController::providerKinds() const
{
    QStringList out;
    for (ModelType t : CustomModelForm::pageKinds())
        out.append(ModelTypes::name(t));
    return out;
}

void ModelsPageController::loadAllModels()
{
    const QList<AIModel> defaults = ModelCatalogue::getDefaultModels();
    const QList<AIModel> customs = ModelCatalogue::getCustomModels();
    // Flags are rebuilt before the lists are set, because views read them through isEnabled() as
    // soon as a list resets. Clearing first drops ids that are no longer in the catalogue. A model
    // without a stored flag counts as enabled.
    m_states.clear();
    for (const auto *list : {&defaults, &customs})
        for (const AIModel &m : *list)
            m_states.insert(m.id(), AppSetting::getUserBoolConfig(m.id(), true));
    m_default.setModels(defaults);
    m_custom.setModels(customs);
}

bool ModelsPageController::isEnabled(const QString &id) const
{
    return m_states.value(id, true);
}

int ModelsPageController::enabledCount() const
{
    int n = 0;
    for (bool on : m_states)
        n += on ? 1 : 0;
    return n;
}

bool ModelsPageController::toggleModel(const QString &id, bool value)
{
    // Refuses to switch off the last enabled model: with two on, the count is 2 and the change
    // passes; with one on, it is 1 and the call returns false. Both lists count together.
    if (!value && enabledCount() <= 1) {
        // The switch was moved already: tell the views to show the flag again.
        m_default.refreshEnabled();
        m_custom.refreshEnabled();
        return false;
    }
    // The map changes before the refresh, since views answer the signal by reading the flag from
    // it.
    m_states.insert(id, value);
    m_default.refreshEnabled();
    m_custom.refreshEnabled();
    AppSetting::setUserBoolConfig(id, value);
    ModelCatalogue::notifyModelsChanged();
    Q_EMIT modelsChanged();
    return true;
}

bool ModelsPageController::canDelete() const
{
    return enabledCount() > 1;
}

bool ModelsPageController::deleteCustomModel(int row)
{
    if (!canDelete() || row < 0 || row >= m_custom.rowCount())
        return false;
    m_custom.removeAt(row);
    saveCustomModels();
    return true;
}

void ModelsPageController::saveCustomModels()
{
    // Stores the whole custom list, not just the changed row, and does so before notifying, so
    // that listeners who read the catalogue find the new list.
    ModelCatalogue::storeCustomModels(m_custom.models());
    ModelCatalogue::notifyModelsChanged();
    Q_EMIT modelsChanged();
}

QString ModelsPageController::temperatureText(double value)
{
    // Keeps a decimal point in whole numbers: 1 gives "1" and becomes "1.0", while 0.7 stays
    // "0.7". A value in exponent form such as "1e-05" is left alone, as a suffix would make it
    // unreadable as a number.
    QString text = QString::number(value, 'g', 15);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QVariantMap ModelsPageController::dialogFields(const QString &mode, int row) const
{
    // These are the starting values for "add", and also the answer when the row does not exist.
    // Otherwise the entries are overwritten from the custom model below.
    QVariantMap f{{"productName", QString()}, {"modelId", QString()}, {"baseUrl", QString()},
                  {"apiKey", QString()}, {"temperature", QStringLiteral("0.7")},
                  {"maxTokens", QStringLiteral("409600")}, {"type", QStringLiteral("openai")},
                  {"thinkingBudget", QString()}};
    if (mode == QLatin1String("add") || row < 0 || row >= m_custom.rowCount())
        return f;
    const AIModel &m = m_custom.models().at(row);
    f["productName"] = mode == QLatin1String("duplicate") ? m.productName() + QStringLiteral(" Copy")
                                                          : m.productName();
    f["modelId"] = m.modelId();
    f["baseUrl"] = m.baseUrl();
    f["apiKey"] = m.apiKey();
    f["temperature"] = temperatureText(m.temperature());
    f["maxTokens"] = QString::number(m.maxTokens());
    f["type"] = ModelTypes::name(m.type());
    // A budget of zero or less is shown as an empty field.
    f["thinkingBudget"] = m.thinkingBudget() > 0 ? QString::number(m.thinkingBudget()) : QString();
    return f;
}

QVariantMap ModelsPageController::validateFields(const QVariantMap &fields)
{
    QVariantMap errors;
    const CustomModelForm::Errors found = CustomModelForm::validate(formFields(fields));
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        errors.insert(it.key(), it.value());
    return errors;
}

QString ModelsPageController::newId() const
{
    // The callback answers whether an id is already taken, looking through both lists, since the
    // enabled flags of both share one map and one set of settings keys.
    return CustomModelForm::newId(m_clock(), [this](const QString &id) {
        for (const auto *list : {&m_default.models(), &m_custom.models()})
            for (const AIModel &m : *list)
                if (m.id() == id)
                    return true;
        return false;
    });
}

QVariantMap ModelsPageController::saveModel(const QString &mode, int row, const QVariantMap &fields)
{
    // The same map serves as the answer throughout: filled, it holds the errors by field and
    // nothing has been stored; empty, no field was refused.
    QVariantMap errors = validateFields(fields);
    if (!errors.isEmpty())
        return errors;
    const bool edit = mode == QLatin1String("edit");
    const bool isNew = mode == QLatin1String("add");
    if (edit && (row < 0 || row >= m_custom.rowCount()))
        return errors; // the edited model is gone: nothing to replace
    // An edit keeps its id, so the enabled flag stored under that id still applies. Both "add" and
    // "duplicate" get a new one.
    const QString id = edit ? m_custom.models().at(row).id() : newId();
    const AIModel model = CustomModelForm::build(id, formFields(fields));
    if (edit) {
        m_custom.replaceAt(row, model);
    } else {
        // enabledCount() counts map entries only, so without this one the new model would look
        // enabled but not be counted. It goes in before the row, which views read at once.
        m_states.insert(id, true);
        m_custom.append(model);
    }
    // Only "add" writes the flag to the settings; a duplicate has none there and is read as
    // enabled by default at the next load.
    if (isNew)
        AppSetting::setUserBoolConfig(id, true);
    saveCustomModels();
    return errors;
}

QString ModelsPageController::exampleBaseUrl(const QString &kind)
{
    // Each works as it stands: the Anthropic client adds "/v1/messages" itself, a Qwen address
    // other than DashScope's bare root is used as the whole request address, and the Gemini
    // client adds the model and its method.
    static const QHash<QString, QString> urls{
        {"openai", "https://api.openai.com/v1"},
        {"claude", "https://api.anthropic.com"},
        {"qwen", "https://dashscope-intl.aliyuncs.com/compatible-mode/v1/chat/completions"},
        {"gemini", "https://generativelanguage.googleapis.com/v1beta"},
        {"cloudflare", "https://api.cloudflare.com"},
        {"deepseek", "https://api.deepseek.com"},
        {"openrouter", "https://openrouter.ai/api/v1"},
    };
    // An unlisted kind gives an empty string.
    return urls.value(kind);
}

/*
 * Reads, merges and stores the lists of models and tells listeners when they change. A stored list
 * passes through decryption and JSON parsing, and custom models then have their secret store
 * references swapped for keys; storing runs the other way, sealing keys before the list is
 * encoded. The enabled list and the preferred model are worked out from the merged list and the
 * settings. Listeners share one process-wide list whose notification depth decides when entries
 * may be added or erased. Storing a list notifies nobody by itself: notifyModelsChanged is a
 * separate call.
 */
#include "model_catalogue.h"

#include "catalogue/encryption_util.h"
#include "catalogue/failure_text.h"
#include "common/bounded_json.h"
#include "common/quorlin_error.h"
#include "secrets/secret_vault.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcCatalogue, "quorlin.catalogue")

namespace {

using Json = AIModel::Json;

// Providers' published endpoints: OpenRouter's API base and the root of Cloudflare's API
// (the Workers AI client appends the account and model path).
const QString OpenRouterBaseUrl = QStringLiteral("https://openrouter.ai/api/v1");
const QString CloudflareApiRoot = QStringLiteral("https://api.cloudflare.com");

// Lets failures of decryption and parsing through; callers check that the setting exists first and
// decide what an unreadable list means to them.
QList<AIModel> readStoredList(const QString &key)
{
    const QString stored = AppSetting::getUserStringConfig(key, QString());
    return ModelCatalogue::decodeModels(EncryptionUtil::decryptAES(stored));
}

// Tells a real key still written in the list from the three values that need no sealing: an empty
// text, the placeholder "key" that default models carry, and a reference to the secret store.
bool holdsPlainKey(const AIModel &m)
{
    const QString &k = m.apiKey();
    return !k.isEmpty() && k != QLatin1String("key") && !SecretVault::isReference(k);
}

// Replaces each reference to the secret store by the key it stands for. A key the store
// cannot give keeps its reference, so that saving the list again loses nothing.
QList<AIModel> withKeysFromStore(QList<AIModel> models)
{
    for (AIModel &m : models) {
        if (!SecretVault::isReference(m.apiKey()))
            continue;
        const SecretVault::Lookup lookup = SecretVault::open(m.apiKey());
        if (lookup.found == SecretVault::Found::Secret)
            m = m.withApiKey(lookup.secret);
    }
    return models;
}

// `alive` turns false when a subscription ends; the entry itself may stay in place until tidy can
// erase it.
struct ListenerEntry {
    ModelCatalogue::ListenerId id;
    ModelCatalogue::Listener callback;
    bool alive;
};

struct Listeners {
    std::vector<ListenerEntry> entries;
    // Handles start at 1, which leaves 0 free to mean "no listener" in ModelsChangedSubscription.
    ModelCatalogue::ListenerId nextId = 1;
    int notifying = 0; // depth of nested notifications
    bool needsTidy = false;
};

// Created on first use, so a subscription made during static initialisation finds the list ready.
Listeners &listeners()
{
    static Listeners l;
    return l;
}

// Adding or erasing entries would move the vector under the loop in notifyModelsChanged, so both
// are refused at any notification depth above zero.
void refuseDuringNotification(const char *operation)
{
    if (listeners().notifying > 0)
        throw QuorlinError(QStringLiteral("Concurrent modification during iteration: %1 called while "
                                          "the models-changed listeners are being notified")
                               .arg(QLatin1String(operation)));
}

// Erases silenced entries once no notification runs. Calling it at other times is harmless: it
// returns at once while a loop is active or when nothing was silenced.
void tidy()
{
    Listeners &l = listeners();
    if (l.notifying > 0 || !l.needsTidy)
        return;
    std::erase_if(l.entries, [](const ListenerEntry &e) { return !e.alive; });
    l.needsTidy = false;
}

} // namespace

// The id of a row is also the name of the setting that holds its enabled flag, and the value
// remembered as the picked model. Changing an id therefore makes the model lose both choices and
// count as enabled again.
QList<AIModel> ModelCatalogue::builtInModels()
{
    struct Row {
        const char *id;
        const char *productName;
        const char *modelId;
        const char *publisher;
        ModelType type;
        qint64 maxTokens;
    };
    static const Row rows[] = {
        {"Claude Sonnet 5", "Claude Sonnet 5", "anthropic/claude-sonnet-5", "Anthropic", ModelType::openrouter, 409600},
        {"DeepSeek V4 Flash 0731", "DeepSeek V4 Flash", "deepseek/deepseek-v4-flash-0731", "DeepSeek", ModelType::openrouter, 409600},
        {"DeepSeek V4 Pro 0813", "DeepSeek V4 Pro", "deepseek/deepseek-v4-pro-0813", "DeepSeek", ModelType::openrouter, 409600},
        {"Gemini 3.7 Flash", "Gemini 3.7 Flash", "google/gemini-3.7-flash", "Google", ModelType::openrouter, 409600},
        {"Gemma 4 26B (Free)", "Gemma 4 26B", "google/gemma-4-26b-a4b-it:free", "Google", ModelType::openrouter, 409600},
        {"GLM 5.3", "GLM 5.3", "z-ai/glm-5.2:free", "Z.ai", ModelType::openrouter, 409600},
        {"GPT-5 Mini", "GPT-5 Mini", "openai/gpt-5-mini", "OpenAI", ModelType::openrouter, 409600},
        {"GPT-5.6 Luna Pro", "GPT-5.6 Luna Pro", "openai/gpt-5.6-luna-pro", "OpenAI", ModelType::openrouter, 409600},
        {"GPT-OSS 120B", "GPT-OSS 120B", "@cf/openai/gpt-oss-120b", "OpenAI", ModelType::cloudflare, 50000},
        {"GPT-OSS 20B", "GPT-OSS 20B", "openai/gpt-oss-20b", "OpenAI", ModelType::openrouter, 409600},
        {"Grok 4.6", "Grok 4.6", "x-ai/grok-4.6", "xAI", ModelType::openrouter, 409600},
        {"Kimi K2.6", "Kimi K2.6", "@cf/moonshotai/kimi-k2.6", "Moonshot AI", ModelType::cloudflare, 100000},
        {"Laguna S 2.1 (Free)", "Laguna S 2.1", "poolside/laguna-s-2.1:free", "Poolside", ModelType::openrouter, 409600},
        {"Ling-3.0-flash (Free)", "Ling-3.0 Flash", "inclusionai/ling-3.0-flash:free", "InclusionAI", ModelType::openrouter, 409600},
        {"Mistral Nemo", "Mistral Nemo", "mistralai/mistral-nemo", "Mistral AI", ModelType::openrouter, 409600},
        {"Mistral Small 3.1 24B", "Mistral Small 3.1", "@cf/mistralai/mistral-small-3.1-24b-instruct", "Mistral AI", ModelType::cloudflare, 50000},
        {"NVIDIA: Nemotron 3 Super (free)", "NVIDIA: Nemotron 3 Super", "nvidia/nemotron-3-super-120b-a12b:free", "NVIDIA", ModelType::openrouter, 409600},
        {"Nemotron 3 Ultra (Free)", "Nemotron 3 Ultra", "nvidia/nemotron-3-ultra-550b-a55b:free", "NVIDIA", ModelType::openrouter, 409600},
        {"Nemotron 3 Nano 30B (Free)", "Nemotron 3 Nano 30B", "nvidia/nemotron-3-nano-30b-a3b:free", "NVIDIA", ModelType::openrouter, 409600},
        {"North Mini Code (Free)", "North Mini Code", "cohere/north-mini-code:free", "Cohere", ModelType::openrouter, 409600},
        {"Qwen3 30B A3B", "Qwen3 30B A3B", "@cf/qwen/qwen3-30b-a3b-fp8", "Alibaba", ModelType::cloudflare, 12000},
        {"Solar Pro 4", "Solar Pro 4", "upstage/solar-pro4", "Upstage", ModelType::openrouter, 409600},
    };
    QList<AIModel> models;
    models.reserve(std::size(rows));
    for (const Row &r : rows) {
        // The table holds two kinds of model, and the kind alone decides the address: cloudflare
        // rows get the API root, the others the OpenRouter base.
        const QString baseUrl = r.type == ModelType::cloudflare ? CloudflareApiRoot : OpenRouterBaseUrl;
        models.append(AIModel(QString::fromUtf8(r.id), QString::fromUtf8(r.productName),
                              QString::fromUtf8(r.modelId), baseUrl, QString::fromUtf8(r.publisher),
                              QStringLiteral("key"), AIModel::DefaultTemperature, r.maxTokens, r.type));
    }
    return models;
}

// A stored list that reads well wins even when it is empty; the built-in list steps in for a
// missing or unreadable one.
QList<AIModel> ModelCatalogue::getDefaultModels()
{
    try {
        if (AppSetting::isConfigExist(SettingsKeys::KeyDefaultModels)) {
            QList<AIModel> models = readStoredList(SettingsKeys::KeyDefaultModels);
            // Whatever key the stored entry carries is overwritten, so default models look the
            // same from either source and holdsPlainKey does not take them for models with a
            // user's key.
            for (AIModel &m : models)
                m = m.withApiKey(QStringLiteral("key"));
            return models;
        }
    } catch (const std::exception &e) {
        qCDebug(lcCatalogue).noquote() << QStringLiteral("Error loading default models from file: ") + failureText(e);
    }
    return builtInModels();
}

QList<AIModel> ModelCatalogue::getCustomModels()
{
    QList<AIModel> stored;
    try {
        if (!AppSetting::isConfigExist(SettingsKeys::KeyCustomModels))
            return {};
        stored = readStoredList(SettingsKeys::KeyCustomModels);
    } catch (const std::exception &e) {
        qCDebug(lcCatalogue).noquote() << QStringLiteral("Error loading custom models from file: ") + failureText(e);
        return {};
    }
    // `stored` stays as read, since the test below needs it: in `models` the fetched keys are
    // plain text again, and testing that list would start a move at each reading.
    const QList<AIModel> models = withKeysFromStore(stored);
    // Keys written by an older version, or while no secret store ran, move into the store
    // the first time the list is read with one available.
    if (std::any_of(stored.cbegin(), stored.cend(), holdsPlainKey) && SecretVault::available()) {
        try {
            // The full list with fetched keys is handed over; storeCustomModels recognises the
            // unchanged ones and reuses their references. If the move fails, the caller still gets
            // the models and the next reading tries again.
            if (storeCustomModels(models))
                qCInfo(lcCatalogue).noquote() << "API keys of custom models moved to the secret store";
        } catch (const std::exception &e) {
            qCWarning(lcCatalogue).noquote() << "API keys could not be moved to the secret store: " + failureText(e);
        }
    }
    return models;
}

// Works in three steps: collect the old references, seal the keys that need it, then write the
// list and clean up. Old items are discarded after the write has succeeded, new ones when it
// fails, so the list that ends up in the settings keeps the items it refers to. Example: a model
// stored with reference A gets a new key, sealed as B. After a good write A is discarded; after a
// refused one B goes and the old list still finds A.
bool ModelCatalogue::storeCustomModels(const QList<AIModel> &models)
{
    // References of the list stored now, by model id: an unchanged key keeps its item.
    QHash<QString, QString> oldRefs;
    try {
        if (AppSetting::isConfigExist(SettingsKeys::KeyCustomModels))
            for (const AIModel &m : readStoredList(SettingsKeys::KeyCustomModels))
                if (SecretVault::isReference(m.apiKey()))
                    oldRefs.insert(m.id(), m.apiKey());
    } catch (const std::exception &) {
        // an unreadable list has no references to keep
    }

    QList<AIModel> sealed;
    // `kept` holds the references the new list uses, `created` those made in this call. They
    // differ when an old item is reused, and such an item must survive both kinds of clean-up.
    QSet<QString> kept;
    QStringList created;
    for (const AIModel &m : models) {
        QString key = m.apiKey();
        if (holdsPlainKey(m)) {
            const QString old = oldRefs.value(m.id());
            // A plain key equal to the one behind the old reference is an unchanged key. A new or
            // changed one, or one whose old item cannot be opened, is sealed afresh.
            const SecretVault::Lookup lookup = old.isEmpty() ? SecretVault::Lookup{} : SecretVault::open(old);
            if (lookup.found == SecretVault::Found::Secret && lookup.secret == key) {
                key = old;
            } else {
                key = SecretVault::seal(key, QStringLiteral("Quorlin API key: ") + m.productName());
                // seal may hand back something other than a reference, which leaves no item to
                // discard later.
                if (SecretVault::isReference(key))
                    created << key;
            }
        }
        // This also catches references that came in with the models, such as those
        // withKeysFromStore could not resolve, so their items are not discarded as unused.
        if (SecretVault::isReference(key))
            kept.insert(key);
        sealed.append(m.withApiKey(key));
    }

    bool stored = false;
    try {
        stored = AppSetting::setUserStringConfig(SettingsKeys::KeyCustomModels, encodeModels(sealed));
    } catch (...) {
        // Encoding or writing threw, so no new list refers to the items just created; they are
        // removed before the failure travels on.
        for (const QString &ref : std::as_const(created))
            SecretVault::discard(ref);
        throw;
    }
    if (stored) {
        // Covers removed models as well as changed keys: a reference of the old list that no model
        // of the new one carries has lost its last user here.
        for (const QString &ref : std::as_const(oldRefs))
            if (!kept.contains(ref))
                SecretVault::discard(ref);
    } else {
        for (const QString &ref : std::as_const(created))
            SecretVault::discard(ref);
    }
    return stored;
}

QList<AIModel> ModelCatalogue::getAllModels()
{
    QList<AIModel> all = getDefaultModels();
    all.append(getCustomModels());
    return all;
}

QList<AIModel> ModelCatalogue::getAllEnabledModels()
{
    QList<AIModel> enabled;
    for (const AIModel &m : getAllModels()) {
        // Models sharing an id also share this flag, so they are switched on and off together.
        if (AppSetting::getUserBoolConfig(m.id(), true))
            enabled.append(m);
    }
    return enabled;
}

// A picked model that has since been disabled or removed is passed over, though the setting stays
// untouched and counts again once the model is back. The fallback id is returned without being
// looked up in `enabled`.
QString ModelCatalogue::preferredModelId(const QList<AIModel> &enabled)
{
    const QString picked = AppSetting::getUserStringConfig(SettingsKeys::SelectedModelId, QString());
    if (!picked.isEmpty())
        for (const AIModel &m : enabled)
            if (m.id() == picked)
                return picked;
    const QString fallback = AppSetting::getUserStringConfig(
        SettingsKeys::DefaultModelId, SettingsKeys::defaultValue(SettingsKeys::DefaultModelId).toString());
    return AppSetting::getUserStringConfig(SettingsKeys::ModelId, fallback);
}

QList<AIModel> ModelCatalogue::decodeModels(const QString &json)
{
    // Keeps the bytes alive while the parser reads them through a string_view, which owns nothing.
    const QByteArray utf8 = json.toUtf8();
    const Json doc = BoundedJson::parse<Json>(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!doc.is_array())
        throw QuorlinError(QStringLiteral("the stored model list is not a JSON array"));
    QList<AIModel> models;
    models.reserve(qsizetype(doc.size()));
    // A failure in one entry ends the whole call, so callers get a complete list or none.
    for (const Json &entry : doc)
        models.append(AIModel::fromJson(entry));
    return models;
}

QString ModelCatalogue::encodeModels(const QList<AIModel> &models)
{
    Json array = Json::array();
    for (const AIModel &m : models)
        array.push_back(m.toJson());
    // Writes compact JSON with non-ASCII characters left as they are. Malformed UTF-8 is replaced
    // by U+FFFD, where the default handler would throw and block the saving of the whole list.
    return EncryptionUtil::encryptAES(
        QString::fromStdString(array.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

ModelCatalogue::ListenerId ModelCatalogue::addModelsChangedListener(Listener listener)
{
    refuseDuringNotification("addModelsChangedListener");
    Listeners &l = listeners();
    // Clears silenced entries first, so the list does not grow with dead ones.
    tidy();
    const ListenerId id = l.nextId++;
    l.entries.push_back({id, std::move(listener), true});
    return id;
}

void ModelCatalogue::removeModelsChangedListener(ListenerId id)
{
    refuseDuringNotification("removeModelsChangedListener");
    Listeners &l = listeners();
    tidy();
    const auto it = std::find_if(l.entries.begin(), l.entries.end(),
                                 [id](const ListenerEntry &e) { return e.id == id; });
    if (it != l.entries.end())
        l.entries.erase(it);
}

// Listeners may notify again from inside a callback. The depth then goes from 1 to 2 and back to
// 1, where tidy does nothing; the outer call brings it to 0 and erases what was silenced
// meanwhile.
void ModelCatalogue::notifyModelsChanged()
{
    Listeners &l = listeners();
    struct Depth {
        Listeners &l;
        explicit Depth(Listeners &x) : l(x) { ++l.notifying; }
        // Runs when a listener throws too. Without it the depth would stay above zero, and later
        // additions and removals would be refused for good.
        ~Depth()
        {
            --l.notifying;
            tidy();
        }
    } depth(l);
    // The vector cannot grow or shrink while notifying, so indexes stay valid; a listener
    // silenced by a destroyed subscription is skipped.
    const size_t count = l.entries.size();
    for (size_t i = 0; i < count; ++i) {
        // Tested just before each call, so a listener silenced by an earlier one in the same round
        // is not called. An empty callable is passed over, as calling it would throw.
        if (!l.entries[i].alive || !l.entries[i].callback)
            continue;
        const Listener callback = l.entries[i].callback;
        callback();
    }
}

// Counts live entries, not the vector's size, which may include silenced ones until the
// notification ends.
int ModelCatalogue::modelsChangedListenerCount()
{
    const Listeners &l = listeners();
    return int(std::count_if(l.entries.begin(), l.entries.end(), [](const ListenerEntry &e) { return e.alive; }));
}

// Throws when constructed during a notification, since adding a listener is refused then; no
// object exists in that case and nothing needs undoing.
ModelsChangedSubscription::ModelsChangedSubscription(ModelCatalogue::Listener listener)
    : m_id(ModelCatalogue::addModelsChangedListener(std::move(listener)))
{
}

ModelsChangedSubscription::~ModelsChangedSubscription()
{
    reset();
}

// Leaves 0 in the source, so its destructor does not silence the listener that now belongs here.
ModelsChangedSubscription::ModelsChangedSubscription(ModelsChangedSubscription &&other) noexcept
    : m_id(std::exchange(other.m_id, 0))
{
}

ModelsChangedSubscription &ModelsChangedSubscription::operator=(ModelsChangedSubscription &&other) noexcept
{
    // On self-assignment reset would end the very subscription that is to be kept.
    if (this != &other) {
        reset();
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

// Marks the entry instead of calling removeModelsChangedListener, which throws during a
// notification and would end the program from a noexcept method. Outside one, tidy erases the
// entry at once. The handle becomes 0, so a second call does nothing.
void ModelsChangedSubscription::reset() noexcept
{
    if (m_id == 0)
        return;
    Listeners &l = listeners();
    for (ListenerEntry &e : l.entries) {
        if (e.id == m_id) {
            e.alive = false;
            l.needsTidy = true;
        }
    }
    m_id = 0;
    tidy();
}

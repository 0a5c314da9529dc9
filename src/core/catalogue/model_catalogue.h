#pragma once
// ModelCatalogue: which models exist and which the user has enabled. The default half is
// the downloaded list stored enciphered under keyDefaultModels (the built-in list of 22
// while none can be read), the custom half is the user's list under keyCustomModels. Every
// call reads the settings afresh; the only state is the ordered list of models-changed
// listeners.
#include "catalogue/ai_model.h"

#include <QList>
#include <QLoggingCategory>
#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcCatalogue)

class ModelCatalogue {
public:
    using Listener = std::function<void()>;
    using ListenerId = quint64;

    // The downloaded default list, each entry with apiKey "key"; the built-in list when no
    // stored list exists or it cannot be read (logged). Never throws.
    static QList<AIModel> getDefaultModels();
    // The user's custom models with their own keys; empty when none are stored or they
    // cannot be read (logged). Never throws. Keys kept in the secret store are fetched from
    // it; keys still stored in the list move into the store when one is available.
    static QList<AIModel> getCustomModels();
    // Stores the user's custom models under keyCustomModels: each key goes to the secret
    // store, the enciphered list keeping its reference (or the key itself where no store
    // runs); items no longer referenced are removed. False when the settings store refused
    // the write; throws QuorlinError "Encryption failed: ..." on a cipher failure.
    static bool storeCustomModels(const QList<AIModel> &models);
    // Default models followed by custom models; duplicates are kept.
    static QList<AIModel> getAllModels();
    // The models of getAllModels whose enabled flag (the setting named by the id, default
    // true) is set, order kept.
    static QList<AIModel> getAllEnabledModels();

    // Id of the model to start with and to use for a conversation that names none: the
    // model the user picked last (`selected_model_id`) while it is among `enabled`, else
    // the setting `modelId`, whose default is `defaultModelId`.
    static QString preferredModelId(const QList<AIModel> &enabled);
    static QString preferredModelId() { return preferredModelId(getAllEnabledModels()); }

    // A fresh copy of the 22 built-in entries, in display order.
    static QList<AIModel> builtInModels();

    // The enciphered JSON array of `models`, the form stored under keyDefaultModels and
    // keyCustomModels. Throws QuorlinError "Encryption failed: ..." on a cipher failure.
    static QString encodeModels(const QList<AIModel> &models);
    // The reverse: the records of a JSON array of models; throws QuorlinError (or the JSON
    // parser's error) when the text is not such an array.
    static QList<AIModel> decodeModels(const QString &json);

    // Appends a listener and returns its handle; the same callable may be added twice.
    // Throws QuorlinError when called from inside a notification.
    static ListenerId addModelsChangedListener(Listener listener);
    // Removes the listener of that handle; an unknown handle does nothing. Throws
    // QuorlinError when called from inside a notification.
    static void removeModelsChangedListener(ListenerId id);
    // Calls every listener once, in registration order. A failure of a listener (including
    // an attempt to change the list) reaches the caller; the list stays intact.
    static void notifyModelsChanged();
    static int modelsChangedListenerCount();
};

// Keeps one listener registered for its own lifetime. Unlike removeModelsChangedListener,
// its destructor never throws: destroyed during a notification, it silences its listener
// at once and leaves the list to be tidied when the notification ends.
class ModelsChangedSubscription {
public:
    ModelsChangedSubscription() = default;
    explicit ModelsChangedSubscription(ModelCatalogue::Listener listener);
    ~ModelsChangedSubscription();
    ModelsChangedSubscription(ModelsChangedSubscription &&other) noexcept;
    ModelsChangedSubscription &operator=(ModelsChangedSubscription &&other) noexcept;
    ModelsChangedSubscription(const ModelsChangedSubscription &) = delete;
    ModelsChangedSubscription &operator=(const ModelsChangedSubscription &) = delete;

    void reset() noexcept;
    bool isActive() const { return m_id != 0; }

private:
    ModelCatalogue::ListenerId m_id = 0;
};

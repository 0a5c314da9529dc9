#pragma once
// TranslationController: decides the interface language at start, loads its translation
// file into the TranslationService and switches the language at run time. QML texts use
// qsTrId("dotted.key") (re-evaluated by the engine on every change) or translate(key) together
// with `revision`; `languages` is the language choice with names in the current language.
#include "i18n/translation_service.h"

#include <QLoggingCategory>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcTranslations)

class KeyTranslator;

class TranslationController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString currentLocale READ currentLocale NOTIFY currentLocaleChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(QVariantList languages READ languages NOTIFY languagesChanged)

public:
    // No default argument: QML must use create(), never build a second controller.
    explicit TranslationController(QObject *parent);
    ~TranslationController() override;

    static TranslationController *instance();
    // QML singleton factory: the process-wide controller; the engine is retranslated on
    // every language change.
    static TranslationController *create(QQmlEngine *engine, QJSEngine *);
    void attachEngine(QQmlEngine *engine);

    QString currentLocale() const { return m_currentLocale; }
    int revision() const { return TranslationService::instance()->revision(); }
    QVariantList languages() const;

    // The loaded tables by locale code (after a change only the current language's).
    const QMap<QString, TranslationService::Table> &translations() const { return m_translations; }

    // The text of a key by the lookup rule; bind with `revision` to follow changes.
    Q_INVOKABLE QString translate(const QString &key) const;
    // translate(key) with every "@" + name replaced by the parameter's value.
    Q_INVOKABLE QString translateParams(const QString &key, const QVariantMap &params) const;

    // Language at start: the stored app_language, or on the first start the device locale
    // (en_US when it has no translation file), stored for later starts.
    Q_INVOKABLE void initTranslations();
    // Loads and applies a language; a language whose file fails leaves everything as it
    // was. True when the language is now in force.
    Q_INVOKABLE bool changeLocale(const QString &code);

    void _loadLocale(const QString &code);

    // The device locale as (language, country); tests set it, empty restores the system's.
    static void setDeviceLocaleForTesting(std::optional<QPair<QString, QString>> locale);

Q_SIGNALS:
    void currentLocaleChanged();
    void revisionChanged();
    void languagesChanged();

private:
    static QPair<QString, QString> deviceLocale();
    void setCurrentLocale(const QString &code);
    void onServiceChanged();

    QMap<QString, TranslationService::Table> m_translations;
    QString m_currentLocale = QStringLiteral("en_US");
    KeyTranslator *m_translator = nullptr;
    QList<QPointer<QQmlEngine>> m_engines;
};

// AppTranslations: the translation provider of the root application; `keys` is the
// controller's own table map (not a copy), read from the process-wide controller.
struct AppTranslations {
    static const QMap<QString, TranslationService::Table> &keys()
    {
        return TranslationController::instance()->translations();
    }
};

/*
 * Chooses the interface language, loads its table and passes it to TranslationService, which does
 * the actual lookups. initTranslations() takes the stored code or derives one from the device,
 * while changeLocale() switches later on. Both load through _loadLocale() into m_translations
 * before calling the service's apply(). The service's changed signal leads to onServiceChanged(),
 * which refreshes the recorded QML engines and then the properties bound here.
 */
#include "translation_controller.h"

#include "common/install_defaults.h"
#include "common/quorlin_error.h"
#include "i18n/app_languages.h"
#include "i18n/key_translator.h"
#include "i18n/locale_files.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

Q_LOGGING_CATEGORY(lcTranslations, "quorlin.translations")

namespace {
std::optional<QPair<QString, QString>> &deviceLocaleOverride()
{
    // Empty means that deviceLocale() asks the system; a test can put a language and country pair
    // here.
    static std::optional<QPair<QString, QString>> value;
    return value;
}

// A locale code names a file inside the locales folder; anything else (a path, say, from
// an edited or remotely delivered setting) is refused before it reaches the file system.
bool isLocaleCode(const QString &code)
{
    // Accepts "en" or "zh_Hans_CN". Refuses "e", whose first part is too short, and "../en",
    // because dots and slashes match nowhere.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z]{2,8}(_[A-Za-z0-9]{2,8})*$"));
    return re.match(code).hasMatch();
}
} // namespace

TranslationController::TranslationController(QObject *parent) : QObject(parent)
{
    connect(TranslationService::instance(), &TranslationService::changed, this,
            &TranslationController::onServiceChanged);
    // A translator can only be installed on an existing application object, so without one
    // m_translator is not created.
    if (QCoreApplication::instance()) {
        m_translator = new KeyTranslator(this);
        QCoreApplication::installTranslator(m_translator);
    }
}

TranslationController::~TranslationController()
{
    // The application object may be gone before this controller, and then there is nothing left to
    // remove the translator from.
    if (m_translator && QCoreApplication::instance())
        QCoreApplication::removeTranslator(m_translator);
}

TranslationController *TranslationController::instance()
{
    static TranslationController *controller = new TranslationController(nullptr);
    return controller;
}

TranslationController *TranslationController::create(QQmlEngine *engine, QJSEngine *)
{
    TranslationController *c = instance();
    QJSEngine::setObjectOwnership(c, QJSEngine::CppOwnership);
    c->attachEngine(engine);
    return c;
}

void TranslationController::attachEngine(QQmlEngine *engine)
{
    // Each engine is recorded once, so a language change does not retranslate it twice.
    if (engine && !m_engines.contains(engine))
        m_engines.append(engine);
}

void TranslationController::onServiceChanged()
{
    for (const auto &engine : std::as_const(m_engines))
        if (engine)
            engine->retranslate();
    Q_EMIT revisionChanged();
    // The names in languages() are translated too, so the list changes with the language.
    Q_EMIT languagesChanged();
}

QVariantList TranslationController::languages() const
{
    QVariantList out;
    for (const auto &lang : AppLanguages::all()) {
        out.append(QVariantMap{{QStringLiteral("code"), lang.code},
                               {QStringLiteral("name"), translate(AppLanguages::nameKey(lang.code))},
                               {QStringLiteral("flag"), lang.flag},
                               {QStringLiteral("flagIcon"),
                                assetUrl(AppLanguages::flagIconPath(lang))}});
    }
    return out;
}

QString TranslationController::translate(const QString &key) const
{
    return TranslationService::instance()->translate(key);
}

QString TranslationController::translateParams(const QString &key, const QVariantMap &params) const
{
    TranslationService::Params list;
    // The map iterates in key order, so the service receives the parameters sorted by name, not in
    // the order the caller wrote them.
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        list.append({it.key(), it.value().toString()});
    return TranslationService::instance()->translateParams(key, list);
}

void TranslationController::setDeviceLocaleForTesting(std::optional<QPair<QString, QString>> locale)
{
    deviceLocaleOverride() = std::move(locale);
}

QPair<QString, QString> TranslationController::deviceLocale()
{
    if (deviceLocaleOverride())
        return *deviceLocaleOverride();
    const QLocale system = QLocale::system();
    const QString language = QLocale::languageToCode(system.language());
    const QString country = system.territory() == QLocale::AnyTerritory
        ? QString()
        : QLocale::territoryToCode(system.territory());
    return {language, country};
}

void TranslationController::setCurrentLocale(const QString &code)
{
    if (m_currentLocale == code)
        return;
    m_currentLocale = code;
    Q_EMIT currentLocaleChanged();
}

void TranslationController::initTranslations()
{
    auto *service = TranslationService::instance();
    service->setFallbackLocale(QString::fromLatin1(AppLanguages::FallbackLocale));
    try {
        QString code = AppSetting::getUserStringConfig(SettingsKeys::AppLanguage, QString());
        // Only a start without a stored language asks the device. The outcome is stored below, so
        // later starts no longer follow the device's locale.
        if (code.isEmpty()) {
            auto [language, country] = deviceLocale();
            // A device that reports "de" without a country gives "de_US", which is kept only if
            // its file can be read.
            if (country.isEmpty())
                country = QStringLiteral("US");
            code = language + QLatin1Char('_') + country;
            try {
                if (!isLocaleCode(code))
                    throw QuorlinError(QStringLiteral("Invalid locale code: ") + code);
                // The result is dropped, as the call only tests whether the code has a readable
                // file. A QuorlinError here selects the fallback before anything is stored.
                LocaleFiles::readFile(code);
            } catch (const QuorlinError &) {
                code = QString::fromLatin1(AppLanguages::FallbackLocale);
            }
            AppSetting::setUserStringConfig(SettingsKeys::AppLanguage, code);
        }
        _loadLocale(code);
        setCurrentLocale(code);
        const QStringList parts = code.split(QLatin1Char('_'));
        // The code "de" passes isLocaleCode() but splits into a single part, so it is refused
        // here, where both a language and a country are needed.
        if (parts.size() < 2 || parts[0].isEmpty() || parts[1].isEmpty())
            throw QuorlinError(QStringLiteral("Invalid locale code: ") + code);
        service->apply(m_translations, parts[0], parts[1]);
    } catch (const std::exception &e) {
        qCDebug(lcTranslations).noquote()
            << QStringLiteral("Error initializing translations: ") + QString::fromUtf8(e.what());
        // Whatever was loaded stays; a code that named no usable locale shows English.
        service->setTables(m_translations);
        // A locale that the service already has is kept, and only a service without one is set to
        // English.
        if (!service->hasLocale()) {
            setCurrentLocale(QString::fromLatin1(AppLanguages::FallbackLocale));
            service->setLocale(QStringLiteral("en"), QStringLiteral("US"));
        }
    }
}

void TranslationController::_loadLocale(const QString &code)
{
    try {
        if (!isLocaleCode(code))
            throw QuorlinError(QStringLiteral("Invalid locale code: ") + code);
        m_translations.insert(code, LocaleFiles::loadTable(code));
    } catch (const QuorlinError &e) {
        qCDebug(lcTranslations).noquote()
            << QStringLiteral("Error loading locale file ") + code + QStringLiteral(": ") + e.message();
        // The check ends the recursion: an unreadable "xx_YY" leads to one attempt at the
        // fallback, and a failure of the fallback itself is only logged.
        if (code != QLatin1String(AppLanguages::FallbackLocale))
            _loadLocale(QString::fromLatin1(AppLanguages::FallbackLocale));
    }
}

bool TranslationController::changeLocale(const QString &code)
{
    _loadLocale(code);
    // _loadLocale() reports no failure to its caller and may have loaded the fallback instead, so
    // the table of this very code is looked for. Returning here leaves the stored setting and the
    // shown language as they were.
    if (!m_translations.contains(code))
        return false;
    // Copied before setCurrentLocale() overwrites it, because the old table is removed at the end.
    const QString old = m_currentLocale;
    AppSetting::setUserStringConfig(SettingsKeys::AppLanguage, code);
    setCurrentLocale(code);
    // The service keeps only the new language's table.
    const QStringList parts = code.split(QLatin1Char('_'));
    // For a code with a single part, value(1) gives an empty country, where indexing would go out
    // of range.
    TranslationService::instance()->apply({{code, m_translations.value(code)}}, parts.value(0),
                                          parts.value(1));
    // When the current language is chosen again, old equals code, and removing it would discard
    // the table just loaded.
    if (old != code)
        m_translations.remove(old);
    return true;
}

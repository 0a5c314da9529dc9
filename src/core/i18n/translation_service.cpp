/*
 * Answers text lookups from tables held in memory and tells listeners when the answers may have
 * changed. The functions here that alter the tables or the locale finish with bump(), which raises
 * the revision before it emits changed(), so a listener already reads the new number. translate()
 * and contains() share find(), which returns a pointer into m_tables; use it before the tables
 * change.
 */
#include "translation_service.h"

TranslationService *TranslationService::instance()
{
    // Lives for the whole process, like the controllers that fill it.
    static TranslationService *service = new TranslationService();
    return service;
}

void TranslationService::setLocale(const QString &language, const QString &country)
{
    m_language = language;
    // An empty country leaves the bare language, so "de" with "" gives "de", not "de_".
    m_locale = country.isEmpty() ? language : language + QLatin1Char('_') + country;
    m_hasLocale = true;
    bump();
}

void TranslationService::apply(const QMap<QString, Table> &tables, const QString &language,
                               const QString &country)
{
    m_tables = tables;
    m_language = language;
    m_locale = country.isEmpty() ? language : language + QLatin1Char('_') + country;
    m_hasLocale = true;
    bump();
}

void TranslationService::clearLocale()
{
    m_hasLocale = false;
    m_locale.clear();
    m_language.clear();
    bump();
}

void TranslationService::clearTables()
{
    m_tables.clear();
    bump();
}

void TranslationService::setTable(const QString &code, const Table &table)
{
    m_tables.insert(code, table);
    bump();
}

void TranslationService::setTables(const QMap<QString, Table> &tables)
{
    m_tables = tables;
    bump();
}

static QString languageOf(const QString &code)
{
    return code.section(QLatin1Char('_'), 0, 0);
}

const QString *TranslationService::find(const QString &key) const
{
    auto lookIn = [&](const QString &code) -> const QString * {
        const auto t = m_tables.constFind(code);
        if (t == m_tables.cend())
            return nullptr;
        const auto v = t->constFind(key);
        return v == t->cend() ? nullptr : &v.value();
    };
    if (const QString *v = lookIn(m_locale))
        return v;
    // QMap iterates in key order: for locale "de_DE" with "de_AT" and "de_CH" also loaded, a key
    // missing from "de_DE" is taken from "de_AT" first.
    for (auto t = m_tables.cbegin(); t != m_tables.cend(); ++t) {
        if (languageOf(t.key()) != m_language)
            continue;
        const auto v = t->constFind(key);
        if (v != t->cend())
            return &v.value();
    }
    if (!m_fallback.isEmpty()) {
        if (const QString *v = lookIn(m_fallback))
            return v;
        if (const QString *v = lookIn(languageOf(m_fallback)))
            return v;
    }
    return nullptr;
}

bool TranslationService::contains(const QString &key) const
{
    return m_hasLocale && find(key);
}

QString TranslationService::translate(const QString &key) const
{
    if (!m_hasLocale)
        return key;
    const QString *v = find(key);
    return v ? *v : key;
}

QString TranslationService::replaceParams(QString text, const Params &params)
{
    // The order of the list matters: "@name" also matches the front of "@names", so the longer
    // name has to come first.
    for (const auto &p : params)
        text.replace(QLatin1Char('@') + p.first, p.second);
    return text;
}

QString TranslationService::translateParams(const QString &key, const Params &params) const
{
    return replaceParams(translate(key), params);
}

void TranslationService::bump()
{
    ++m_revision;
    Q_EMIT changed();
}

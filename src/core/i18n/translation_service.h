#pragma once
// TranslationService: the process-wide table of interface texts. It holds the loaded
// translation tables by locale code, the locale in force and the fallback locale, and
// turns a dotted key ("aichatpage.new_chat") into the text of the current language.
// The screens (through KeyTranslator and the TranslationController) and core services
// that build user-visible messages all look texts up here.
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

class TranslationService : public QObject {
    Q_OBJECT
public:
    using Table = QHash<QString, QString>;
    using Params = QList<QPair<QString, QString>>;

    static TranslationService *instance();

    // The locale in force, as language and country ("de", "DE" -> "de_DE"). Until one is
    // set every lookup answers the key itself.
    void setLocale(const QString &language, const QString &country);
    void clearLocale();
    bool hasLocale() const { return m_hasLocale; }
    QString localeCode() const { return m_locale; }
    QString language() const { return m_language; }

    void setFallbackLocale(const QString &code) { m_fallback = code; }
    QString fallbackLocale() const { return m_fallback; }

    // Tables by locale code; replacing them does not change the locale.
    void clearTables();
    void setTable(const QString &code, const Table &table);
    void setTables(const QMap<QString, Table> &tables);
    QMap<QString, Table> tables() const { return m_tables; }
    // Replaces the tables and sets the locale in one change (one redraw of the texts).
    void apply(const QMap<QString, Table> &tables, const QString &language, const QString &country);

    // The lookup rule:
    //   1. no locale yet: the key;  2. the table of the full locale code;
    //   3. any table of the same language (the part before "_");
    //   4. the fallback table, then the table named by the fallback's language;
    //   5. the key itself.
    QString translate(const QString &key) const;
    // True when one of steps 2-4 finds the key.
    bool contains(const QString &key) const;
    // translate(key), then every "@" + name replaced by its value, one parameter after another.
    QString translateParams(const QString &key, const Params &params) const;
    static QString replaceParams(QString text, const Params &params);

    // Increases on every change of locale or tables; views bind to it to re-read texts.
    int revision() const { return m_revision; }

Q_SIGNALS:
    void changed();

private:
    explicit TranslationService(QObject *parent = nullptr) : QObject(parent) {}
    const QString *find(const QString &key) const;
    void bump();

    QMap<QString, Table> m_tables;
    QString m_locale;
    QString m_language;
    QString m_fallback = QStringLiteral("en_US");
    bool m_hasLocale = false;
    int m_revision = 0;
};

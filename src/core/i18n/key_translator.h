#pragma once
// KeyTranslator: lets qsTrId("dotted.key") in QML (and QCoreApplication::translate in C++)
// answer from the TranslationService, so bound texts follow the language at run time.
#include <QTranslator>

class KeyTranslator : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;
    // The text for a found key; a null string otherwise, so Qt shows the key itself.
    // Only context-free lookups on the application's thread are answered.
    QString translate(const char *context, const char *sourceText,
                      const char *disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};

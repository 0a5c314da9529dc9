#include "key_translator.h"

#include "i18n/translation_service.h"

QString KeyTranslator::translate(const char *, const char *sourceText, const char *, int) const
{
    if (!sourceText)
        return {};
    const QString key = QString::fromUtf8(sourceText);
    const auto *service = TranslationService::instance();
    return service->contains(key) ? service->translate(key) : QString();
}

#include "key_translator.h"

#include "i18n/translation_service.h"

#include <QCoreApplication>
#include <QThread>

QString KeyTranslator::translate(const char *context, const char *sourceText, const char *, int) const
{
    // Our keys come without a context (qsTrId, translate(nullptr, key)) and are looked up on
    // the event loop's thread only; Qt's own texts, which other threads may translate while
    // the tables change, are left alone.
    if (!sourceText || (context && *context))
        return {};
    const auto *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return {};
    const QString key = QString::fromUtf8(sourceText);
    const auto *service = TranslationService::instance();
    return service->contains(key) ? service->translate(key) : QString();
}

// The settings file as the store reads it at start-up: any bytes to the typed values.
#include "settings/app_setting.h"

#include <QVariant>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QMap<QString, QVariant> values;
    if (AppSetting::readStoreText(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), values)) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            (void)it.value().toString();
    }
    return 0;
}

// A model list as the catalogue reads it (the downloaded default list and the custom
// models, once deciphered): any text to model records and back to JSON.
#include "catalogue/model_catalogue.h"
#include "common/quorlin_error.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QList<AIModel> models = ModelCatalogue::decodeModels(text);
        for (const AIModel &m : models)
            (void)m.toJson().dump();
    } catch (const std::exception &) {
        // a refused list is the expected outcome of most inputs
    }
    return 0;
}

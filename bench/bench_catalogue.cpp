// Reading the model catalogue: the stored 22-entry default list is deciphered, parsed and
// converted on every call, and the enabled list reads one flag per model. Both run beside
// a baseline that only parses the same JSON text in the same process; the ratios are
// printed after the runs.
#include "catalogue/encryption_util.h"
#include "catalogue/model_catalogue.h"
#include "settings/app_setting.h"
#include "settings/settings_keys.h"
#include "ratio_reporter.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <map>

namespace {

// The settings file and the plain JSON share one lifetime: the temporary directory must outlive
// each read of the stored list, so the fixture is kept until the program exits.
struct Fixture {
    QTemporaryDir dir;
    std::string json;
    Fixture()
    {
        // The store is redirected before the two writes below, so they go to the temporary
        // directory.
        AppSetting::setStoreFile(dir.filePath(QStringLiteral("settings.json")));
        AIModel::Json array = AIModel::Json::array();
        for (const AIModel &m : ModelCatalogue::builtInModels())
            array.push_back(m.toJson());
        // The baseline parses exactly the text that is enciphered and stored here, so the ratios
        // compare work on the same bytes.
        json = array.dump();
        AppSetting::setUserStringConfig(SettingsKeys::KeyDefaultModels,
                                        EncryptionUtil::encryptAES(QString::fromStdString(json)));
        // One model is switched off, which is why 22 stored models give 21 enabled ones.
        AppSetting::setUserBoolConfig(QStringLiteral("GPT-5 Mini"), false);
    }
};

Fixture &fixture()
{
    // Built on the first call; later calls return the same object.
    static Fixture f;
    return f;
}

void BM_ParseJson_Baseline(benchmark::State &state)
{
    const std::string &json = fixture().json;
    for (auto _ : state)
        benchmark::DoNotOptimize(AIModel::Json::parse(json));
}

void BM_DecryptList(benchmark::State &state)
{
    // Read once, ahead of the loop, so the settings lookup is not part of the deciphering time.
    const QString stored = AppSetting::getUserStringConfig(SettingsKeys::KeyDefaultModels, QString());
    for (auto _ : state)
        benchmark::DoNotOptimize(EncryptionUtil::decryptAES(stored));
}

void BM_GetDefaultModels(benchmark::State &state)
{
    // Called for its side effect: the list must be stored before the timed loop starts.
    fixture();
    for (auto _ : state) {
        const auto models = ModelCatalogue::getDefaultModels();
        // Without this check a missing or unreadable list could pass as a very fast run.
        if (models.size() != 22)
            state.SkipWithError("stored list not read");
        benchmark::DoNotOptimize(models);
    }
}

void BM_GetAllEnabledModels(benchmark::State &state)
{
    fixture();
    for (auto _ : state) {
        const auto models = ModelCatalogue::getAllEnabledModels();
        if (models.size() != 21)
            state.SkipWithError("enabled flags not applied");
        benchmark::DoNotOptimize(models);
    }
}

} // namespace

BENCHMARK(BM_ParseJson_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecryptList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetDefaultModels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetAllEnabledModels)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // These strings must match the registered benchmark names exactly.
    reporter.addRatio("decipher list / JSON parse", "BM_DecryptList", "BM_ParseJson_Baseline");
    reporter.addRatio("getDefaultModels / JSON parse", "BM_GetDefaultModels", "BM_ParseJson_Baseline");
    reporter.addRatio("getAllEnabledModels / JSON parse", "BM_GetAllEnabledModels", "BM_ParseJson_Baseline");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}

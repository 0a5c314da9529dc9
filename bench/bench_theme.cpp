// Cost of building colour schemes. The baseline is the cheapest possible scheme: every role
// a fixed HSL lightness of the seed's hue (QColor::fromHslF), no perceptual solving. The
// generator runs beside it in the same process and the ratios are printed at the end.
#include "theme/app_theme.h"
#include "theme/scheme_generator.h"
#include "ratio_reporter.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

namespace {
constexpr double kBaselineLightness[] = {0.40, 1.00, 0.90, 0.10, 0.40, 1.00, 0.90, 0.10, 0.40, 1.00,
                                         0.90, 0.10, 0.40, 1.00, 0.90, 0.10, 0.98, 0.10, 0.98, 0.10,
                                         0.90, 0.30, 0.87, 0.98, 1.00, 0.96, 0.94, 0.92, 0.90, 0.50,
                                         0.80, 0.00, 0.00, 0.20, 0.95, 0.80, 0.40};

void BM_Baseline_HslScheme(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        const QColor seed = QColor::fromRgb(SchemeGenerator::seeds(ThemeScheme(i++ % 67)).primary);
        const float hue = std::max(0.0f, seed.hslHueF());
        ColorRoles r;
        QColor *fields[] = {&r.primary, &r.onPrimary, &r.primaryContainer, &r.onPrimaryContainer, &r.secondary,
                            &r.onSecondary, &r.secondaryContainer, &r.onSecondaryContainer, &r.tertiary,
                            &r.onTertiary, &r.tertiaryContainer, &r.onTertiaryContainer, &r.error, &r.onError,
                            &r.errorContainer, &r.onErrorContainer, &r.background, &r.onBackground, &r.surface,
                            &r.onSurface, &r.surfaceVariant, &r.onSurfaceVariant, &r.surfaceDim, &r.surfaceBright,
                            &r.surfaceContainerLowest, &r.surfaceContainerLow, &r.surfaceContainer,
                            &r.surfaceContainerHigh, &r.surfaceContainerHighest, &r.outline, &r.outlineVariant,
                            &r.shadow, &r.scrim, &r.inverseSurface, &r.onInverseSurface, &r.inversePrimary,
                            &r.surfaceTint};
        for (int k = 0; k < 37; ++k)
            *fields[k] = QColor::fromHslF(hue, 0.5f, float(kBaselineLightness[k]));
        benchmark::DoNotOptimize(r.primary);
    }
}

void BM_Generator_OneScheme(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        const auto r = SchemeGenerator::build(ThemeScheme(i % 67), (i & 1) != 0);
        ++i;
        benchmark::DoNotOptimize(r.primary);
    }
}

// What the controller does on every scheme or mode change: build, patch the text styles,
// and turn both into the maps QML reads.
void BM_Controller_ThemeChange(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        const AppTheme t = AppThemes::patchTheme(AppThemes::buildTheme(ThemeScheme(i % 67), (i & 1) != 0));
        ++i;
        benchmark::DoNotOptimize(t.colors.toVariantMap().size() + t.fontsMap().size());
    }
}

void BM_Generator_AllSchemesLightAndDark(benchmark::State &state)
{
    for (auto _ : state)
        for (int i = 0; i < 67; ++i) {
            benchmark::DoNotOptimize(SchemeGenerator::build(ThemeScheme(i), false).primary);
            benchmark::DoNotOptimize(SchemeGenerator::build(ThemeScheme(i), true).primary);
        }
}
} // namespace

BENCHMARK(BM_Baseline_HslScheme)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Generator_OneScheme)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Controller_ThemeChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Generator_AllSchemesLightAndDark)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // fonts of the text styles need a GUI application
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.addRatio("one scheme (generator / HSL baseline)", "BM_Generator_OneScheme", "BM_Baseline_HslScheme");
    reporter.addRatio("theme change (controller / HSL baseline)", "BM_Controller_ThemeChange", "BM_Baseline_HslScheme");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}

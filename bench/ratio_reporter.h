#pragma once
// Google Benchmark's console output followed by the ratios of chosen runs to the baselines
// measured beside them in the same process. CPU time by default (steady when the machine
// is shared); real time for runs that wait on something else, such as a frame on screen.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // After all runs prints "ratio <label>: <run / baseline>"; left out when either is missing.
    void addRatio(std::string label, std::string run, std::string baseline, bool realTime = false)
    {
        m_ratios.push_back({std::move(label), std::move(run), std::move(baseline), realTime});
    }
    // Seconds per iteration of a finished run (0 when it did not run).
    double seconds(const std::string &name, bool realTime = false) const
    {
        const auto &m = realTime ? m_real : m_cpu;
        const auto it = m.find(name);
        return it == m.end() ? 0.0 : it->second;
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            const double perSecond = benchmark::GetTimeUnitMultiplier(r.time_unit);
            m_cpu[r.benchmark_name()] = r.GetAdjustedCPUTime() / perSecond;
            m_real[r.benchmark_name()] = r.GetAdjustedRealTime() / perSecond;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Ratio &r : m_ratios) {
            const double a = seconds(r.run, r.realTime);
            const double b = seconds(r.baseline, r.realTime);
            if (a > 0 && b > 0)
                std::printf("ratio %s: %.2f\n", r.label.c_str(), a / b);
        }
    }

private:
    struct Ratio {
        std::string label, run, baseline;
        bool realTime;
    };
    std::vector<Ratio> m_ratios;
    std::map<std::string, double> m_cpu, m_real;
};

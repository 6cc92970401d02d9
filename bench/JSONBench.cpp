#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

static void jsonRoundTrip(benchmark::State& state)
{
    const std::string text = R"({"id":"ios:0000-1111","name":"iPhone","scale":3,"labels":["a","b"]})";
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value.dump());
    }
}
BENCHMARK(jsonRoundTrip);

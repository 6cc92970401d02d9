// Matching and choosing an element by query over a large screen tree.

#include "PexilCore/TargetResolver.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using pexil::core::TargetResolver;
using pexil::model::ElementRole;
using pexil::model::UIElement;

// 1,000 rows of five elements each (a cell holding a title, a detail, a switch and an icon): 5,001 nodes.
pexil::model::ElementSnapshot bigTree()
{
    pexil::model::ElementSnapshot snapshot;
    snapshot.snapshotID = "snap_bench";
    snapshot.root.id = "root";
    snapshot.root.role = ElementRole::application;
    snapshot.root.isVisible = true;
    for (int row = 0; row < 1000; ++row) {
        const double y = row / 1000.0;
        const auto make = [&](std::string id, ElementRole role, std::string label, double x) {
            UIElement element;
            element.id = std::move(id);
            element.role = role;
            element.label = std::move(label);
            element.frame = { { x, y }, { 0.2, 0.001 } };
            element.isVisible = true;
            return element;
        };
        const std::string n = std::to_string(row);
        UIElement cell = make("c" + n, ElementRole::cell, "Setting " + n, 0);
        cell.children.push_back(make("t" + n, ElementRole::text, "Setting " + n, 0.05));
        cell.children.push_back(make("d" + n, ElementRole::text, "Détail numéro " + n, 0.3));
        cell.children.push_back(make("s" + n, ElementRole::switchControl, "Enable " + n, 0.7));
        cell.children.push_back(make("i" + n, ElementRole::icon, "Icon " + n, 0.9));
        snapshot.root.children.push_back(std::move(cell));
    }
    return snapshot;
}

void run(benchmark::State& state, pexil::model::ElementQuery query)
{
    const auto snapshot = bigTree();
    for (auto _ : state) {
        auto found = TargetResolver::matches(query, snapshot, TargetResolver::Mode::lenient);
        benchmark::DoNotOptimize(TargetResolver::choose(found, query, snapshot));
    }
}

void exactText(benchmark::State& state)
{
    pexil::model::ElementQuery query;
    query.text = "Setting 777";
    run(state, query);
}

void containsText(benchmark::State& state)
{
    pexil::model::ElementQuery query;
    query.text = "numero 777";
    query.match = pexil::model::TextMatch::contains;
    run(state, query);
}

void describedText(benchmark::State& state)
{
    pexil::model::ElementQuery query;
    query.text = "Enable 777";
    query.description = "the enable 777 switch";
    run(state, query);
}

} // namespace

BENCHMARK(exactText)->Unit(benchmark::kMicrosecond);
BENCHMARK(containsText)->Unit(benchmark::kMicrosecond);
BENCHMARK(describedText)->Unit(benchmark::kMicrosecond);

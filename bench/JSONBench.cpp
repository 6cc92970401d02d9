#include "PexilPlatform/Date.h"
#include "PexilPlatform/JSON.h"
#include "PexilPlatform/UUID.h"

#include <benchmark/benchmark.h>

namespace pexil::bench {
namespace {

using platform::JSON;

/// A value of the kind the engine codes all day: an enumeration with payloads inside a structure with a
/// date, an identifier and an optional.
struct Action {
    struct Tap {
        static constexpr std::string_view caseName = "tap";
        double x;
        double y;
        static auto codingKeys() { return std::tuple { platform::field("x", &Tap::x), platform::field("y", &Tap::y) }; }
    };
    struct TypeText {
        static constexpr std::string_view caseName = "typeText";
        std::string text;
        static auto codingKeys() { return std::tuple { platform::field("_0", &TypeText::text) }; }
    };
    struct GoHome {
        static constexpr std::string_view caseName = "goHome";
    };

    std::variant<Tap, TypeText, GoHome> value;
};

void to_json(JSON& json, const Action& action)
{
    json = platform::encodeCases(action.value);
}
void from_json(const JSON& json, Action& action)
{
    action.value = platform::decodeCases<decltype(action.value)>(json);
}

struct Command {
    platform::UUID id;
    platform::Date issuedAt;
    Action action;
    std::optional<std::string> note;
};

void to_json(JSON& json, const Command& command)
{
    json = JSON::object();
    json["id"] = command.id;
    json["issuedAt"] = command.issuedAt;
    json["action"] = command.action;
    platform::writeOptional(json, "note", command.note);
}

void from_json(const JSON& json, Command& command)
{
    const platform::JSONReader reader(json);
    command.id = reader.required<platform::UUID>("id");
    command.issuedAt = reader.required<platform::Date>("issuedAt");
    command.action = reader.required<Action>("action");
    command.note = reader.optional<std::string>("note");
}

/// Value to text and back, as a command travels between the engine and a client.
void commandRoundTrip(benchmark::State& state)
{
    const Command command {
        platform::UUID::random(),
        platform::Date::fromTimeIntervalSinceReferenceDate(760'000'000.25),
        Action { Action::Tap { 120.5, 640 } },
        "login button",
    };
    for (auto _ : state) {
        const std::string text = JSON(command).dump();
        auto decoded = platform::decodeJSON<Command>(text);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(commandRoundTrip);

} // namespace
} // namespace pexil::bench

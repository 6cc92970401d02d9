#include "PexilPlatform/JSON.h"

#include "PexilPlatform/Date.h"
#include "PexilPlatform/Task.h"
#include "PexilPlatform/UUID.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace pexil::platform {
namespace {

using Kind = DecodingError::Kind;

// A small model in the shapes later modules use: a raw-value enumeration, an enumeration with payloads coded
// through field tables, a structure coded by hand through the reader, and one coded by its field table.

enum class Gesture { tap, longPress };

constexpr auto gestureRawValues
    = rawValueTable<Gesture>("Gesture", { { Gesture::tap, "tap" }, { Gesture::longPress, "long_press" } });

void to_json(JSON& json, Gesture gesture)
{
    json = gestureRawValues.encode(gesture);
}
void from_json(const JSON& json, Gesture& gesture)
{
    gesture = gestureRawValues.decode(json);
}

struct Target {
    struct Element { // case element(id: String)
        static constexpr std::string_view caseName = "element";
        std::string id;
        static auto codingKeys() { return std::tuple { field("id", &Element::id) }; }
        bool operator==(const Element&) const = default;
    };
    struct Point { // case point(Double, Double)
        static constexpr std::string_view caseName = "point";
        double x = 0;
        double y = 0;
        static auto codingKeys() { return std::tuple { field("_0", &Point::x), field("_1", &Point::y) }; }
        bool operator==(const Point&) const = default;
    };
    struct Screen { // case screen
        static constexpr std::string_view caseName = "screen";
        bool operator==(const Screen&) const = default;
    };

    std::variant<Element, Point, Screen> value;

    static Target element(std::string id) { return { Element { std::move(id) } }; }
    static Target point(double x, double y) { return { Point { x, y } }; }
    static Target screen() { return { Screen {} }; }
    bool operator==(const Target&) const = default;
};

void to_json(JSON& json, const Target& target)
{
    json = encodeCases(target.value);
}
void from_json(const JSON& json, Target& target)
{
    target.value = decodeCases<decltype(target.value)>(json);
}

struct Step {
    Gesture gesture = Gesture::tap;
    Target target;
    std::optional<std::string> note;
    std::optional<Date> deadline;
    bool operator==(const Step&) const = default;
};

void to_json(JSON& json, const Step& step)
{
    json = JSON::object();
    json["gesture"] = step.gesture;
    json["target"] = step.target;
    writeOptional(json, "note", step.note);
    writeOptional(json, "deadline", step.deadline, encodeDateISO8601Fractional);
}

void from_json(const JSON& json, Step& step)
{
    const JSONReader reader(json);
    step.gesture = reader.required<Gesture>("gesture");
    step.target = reader.required<Target>("target");
    step.note = reader.optional<std::string>("note");
    step.deadline = reader.optional("deadline", decodeDateISO8601);
}

struct Plan {
    UUID id;
    Date created;
    std::vector<Step> steps;
    std::optional<Bytes> attachment;
    std::map<std::string, int> limits;
    bool operator==(const Plan&) const = default;

    static auto codingKeys()
    {
        return std::tuple { field("id", &Plan::id), field("created", &Plan::created), field("steps", &Plan::steps),
            field("attachment", &Plan::attachment, encodeBytesBase64, decodeBytesBase64),
            field("limits", &Plan::limits) };
    }
};

void to_json(JSON& json, const Plan& plan)
{
    encodeFields(json, plan);
}
void from_json(const JSON& json, Plan& plan)
{
    decodeFields(json, plan);
}

const Plan samplePlan {
    *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
    Date::fromTimeIntervalSinceReferenceDate(1.5),
    {
        { Gesture::tap, Target::element("login"), "first", Date::fromTimeIntervalSinceReferenceDate(0.25) },
        { Gesture::longPress, Target::point(10, 20.5), std::nullopt, std::nullopt },
        { Gesture::tap, Target::screen(), std::nullopt, std::nullopt },
    },
    bytesFromString("foobar"),
    { { "retries", 3 } },
};

// Keys in declaration order, optionals left out, enumeration cases in Swift's synthesized form.
constexpr std::string_view samplePlanText = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","created":1.5,)"
                                            R"("steps":[{"gesture":"tap","target":{"element":{"id":"login"}},)"
                                            R"("note":"first","deadline":"2001-01-01T00:00:00.250Z"},)"
                                            R"({"gesture":"long_press","target":{"point":{"_0":10.0,"_1":20.5}}},)"
                                            R"({"gesture":"tap","target":{"screen":{}}}],)"
                                            R"("attachment":"Zm9vYmFy","limits":{"retries":3}})";

/// The DecodingError `decode` throws; fails the test if it throws none.
DecodingError decodingError(const std::function<void()>& decode)
{
    try {
        decode();
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "decoded without an error";
    return DecodingError(Kind::dataCorrupted, {}, "none");
}

TEST(JSON, WritesFieldsInDeclarationOrderAndLeavesOutAbsentOptionals)
{
    EXPECT_EQ(JSON(samplePlan).dump(), samplePlanText);
    Plan plan = samplePlan;
    plan.attachment.reset();
    EXPECT_FALSE(JSON(plan).contains("attachment"));
}

TEST(JSON, RoundTripsThroughText)
{
    EXPECT_EQ(decodeJSON<Plan>(samplePlanText), samplePlan);
    EXPECT_EQ(decodeJSON<Plan>(JSON(samplePlan).dump()), samplePlan);
}

TEST(JSON, EnumerationCasesTakeSwiftsSynthesizedShape)
{
    EXPECT_EQ(JSON(Target::element("a")).dump(), R"({"element":{"id":"a"}})");
    EXPECT_EQ(JSON(Target::point(1.5, -2)).dump(), R"({"point":{"_0":1.5,"_1":-2.0}})");
    EXPECT_EQ(JSON(Target::screen()).dump(), R"({"screen":{}})");
    // Reading ignores keys it does not know inside a payload, as Swift does.
    EXPECT_EQ(decodeJSON<Target>(R"({"screen":{"extra":1}})"), Target::screen());
    EXPECT_EQ(decodeJSON<Target>(R"({"point":{"_1":2,"_0":1}})"), Target::point(1, 2));
    // Beside the one case key, keys that name no case are not counted.
    EXPECT_EQ(decodeJSON<Target>(R"({"note":1,"element":{"id":"b"}})"), Target::element("b"));
}

TEST(JSON, RawValuesCodeAsTheirStrings)
{
    EXPECT_EQ(gestureRawValues.rawValue(Gesture::longPress), "long_press");
    EXPECT_EQ(gestureRawValues.fromRaw("tap"), Gesture::tap);
    EXPECT_EQ(gestureRawValues.fromRaw("Tap"), std::nullopt);
    EXPECT_EQ(JSON(Gesture::longPress), "long_press");
    EXPECT_EQ(decodeJSON<Gesture>("\"long_press\""), Gesture::longPress);

    constexpr auto incomplete = rawValueTable<Gesture>("Gesture", { { Gesture::tap, "tap" } });
    EXPECT_THROW((void)incomplete.rawValue(Gesture::longPress), std::logic_error);
}

TEST(JSON, OptionalReadsTreatAbsentAndNullAlike)
{
    const JSON object = JSON::parse(R"({"present":"x","null":null,"number":1})");
    const JSONReader reader(object);
    EXPECT_EQ(reader.optional<std::string>("present"), "x");
    EXPECT_EQ(reader.optional<std::string>("null"), std::nullopt);
    EXPECT_EQ(reader.optional<std::string>("absent"), std::nullopt);
    EXPECT_EQ(decodingError([&] { (void)reader.optional<std::string>("number"); }).pathString(), "number");

    // A required optional: the key must be there, null is a value.
    EXPECT_EQ(reader.required<std::optional<std::string>>("null"), std::nullopt);
    EXPECT_EQ(
        decodingError([&] { (void)reader.required<std::optional<std::string>>("absent"); }).kind(), Kind::keyNotFound);

    EXPECT_TRUE(reader.contains("null"));
    EXPECT_FALSE(reader.contains("absent"));
}

struct DecodingErrorCase {
    std::string_view pointer; ///< where the sample plan is changed
    std::optional<std::string_view> replacement; ///< new JSON there, or nullopt to remove the member
    Kind kind;
    std::string_view path;
    std::string_view description;
};

const DecodingErrorCase decodingErrorCases[] = {
    { "/steps/1/target", std::nullopt, Kind::keyNotFound, "steps[1].target",
        "No value associated with key \"target\"." },
    { "/steps/1/target", "null", Kind::valueNotFound, "steps[1].target",
        "Expected Dictionary<String, Any> value but found null instead." },
    { "/steps/0/note", "7", Kind::typeMismatch, "steps[0].note",
        "Expected to decode String but found a number instead." },
    { "/steps/0/gesture", "\"swipe\"", Kind::dataCorrupted, "steps[0].gesture",
        "Cannot initialize Gesture from invalid String value swipe" },
    { "/steps/0/gesture", "true", Kind::typeMismatch, "steps[0].gesture",
        "Expected to decode String but found a bool instead." },
    { "/steps/2/target", R"({"screen":{},"point":{"_0":1,"_1":2}})", Kind::typeMismatch, "steps[2].target",
        "Invalid number of keys found, expected one." },
    { "/steps/2/target", "{}", Kind::typeMismatch, "steps[2].target", "Invalid number of keys found, expected one." },
    // Keys that name no case are not counted: an unknown case alone leaves none.
    { "/steps/2/target", R"({"swipe":{}})", Kind::typeMismatch, "steps[2].target",
        "Invalid number of keys found, expected one." },
    { "/steps/2/target", "\"screen\"", Kind::typeMismatch, "steps[2].target",
        "Expected to decode Dictionary<String, Any> but found a string instead." },
    { "/steps/2/target/screen", "[]", Kind::typeMismatch, "steps[2].target.screen",
        "Expected to decode Dictionary<String, Any> but found an array instead." },
    { "/steps/1/target/point/_1", std::nullopt, Kind::keyNotFound, "steps[1].target.point._1",
        "No value associated with key \"_1\"." },
    { "/steps/1/target/point/_0", "\"10\"", Kind::typeMismatch, "steps[1].target.point._0",
        "Expected to decode Double but found a string instead." },
    { "/steps/0/target/element/id", "null", Kind::valueNotFound, "steps[0].target.element.id",
        "Expected String value but found null instead." },
    { "/steps/0/deadline", "\"tomorrow\"", Kind::dataCorrupted, "steps[0].deadline",
        "Expected date string to be ISO8601-formatted." },
    { "/steps/2", "[]", Kind::typeMismatch, "steps[2]",
        "Expected to decode Dictionary<String, Any> but found an array instead." },
    { "/steps", "{}", Kind::typeMismatch, "steps", "Expected to decode Array<Any> but found a dictionary instead." },
    { "/id", "\"E621E1F8\"", Kind::dataCorrupted, "id", "Attempted to decode UUID from invalid UUID string." },
    { "/created", "\"2001-01-01T00:00:00Z\"", Kind::typeMismatch, "created",
        "Expected to decode Double but found a string instead." },
    { "/attachment", "\"Zm9vYmFy=\"", Kind::dataCorrupted, "attachment", "Encountered Data is not valid Base64." },
    { "/limits/retries", "2.5", Kind::dataCorrupted, "limits.retries",
        "Parsed JSON number <2.5> does not fit in Int32." },
    { "", "[]", Kind::typeMismatch, "", "Expected to decode Dictionary<String, Any> but found an array instead." },
};

TEST(JSON, DecodingErrorsNameTheirKindAndPath)
{
    for (const auto& c : decodingErrorCases) {
        SCOPED_TRACE(std::string(c.pointer) + " = " + std::string(c.replacement.value_or("(removed)")));
        JSON json = JSON::parse(samplePlanText);
        const JSON::json_pointer pointer { std::string(c.pointer) };
        if (c.replacement)
            json[pointer] = JSON::parse(*c.replacement);
        else
            json[pointer.parent_pointer()].erase(pointer.back());

        const DecodingError error = decodingError([&] { (void)JSONReader(json).as<Plan>(); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.pathString(), c.path);
        EXPECT_EQ(error.debugDescription(), c.description);
    }
}

TEST(JSON, DecodingErrorMessageIsOneLineNamingThePath)
{
    const DecodingError nested(Kind::typeMismatch, { "steps", std::size_t { 3 }, "target" },
        "Expected to decode Int but found a string instead.");
    EXPECT_STREQ(nested.what(), "Type mismatch at steps[3].target: Expected to decode Int but found a string instead.");
    EXPECT_STREQ(DecodingError(Kind::dataCorrupted, {}, "The given data was not valid JSON.").what(),
        "Data corrupted at the top level: The given data was not valid JSON.");

    const DecodingError moved = nested.prefixed({ "plans", std::size_t { 0 } });
    EXPECT_EQ(moved.pathString(), "plans[0].steps[3].target");
    EXPECT_EQ(moved.codingPath(), (CodingPath { "plans", std::size_t { 0 }, "steps", std::size_t { 3 }, "target" }));
    EXPECT_STREQ(
        moved.what(), "Type mismatch at plans[0].steps[3].target: Expected to decode Int but found a string instead.");
    EXPECT_EQ(renderCodingPath({ std::size_t { 1 }, std::size_t { 2 }, "a", "b" }), "[1][2].a.b");
}

using Decode = void (*)(const JSONReader&);
template <class T> void decodeAs(const JSONReader& reader)
{
    (void)reader.as<T>();
}

struct PrimitiveCase {
    std::string_view json;
    Decode decode;
    Kind kind;
    std::string_view description;
};

const PrimitiveCase refusedPrimitives[] = {
    { "\"1\"", decodeAs<int>, Kind::typeMismatch, "Expected to decode Int32 but found a string instead." },
    { "true", decodeAs<std::int64_t>, Kind::typeMismatch, "Expected to decode Int but found a bool instead." },
    { "1.5", decodeAs<int>, Kind::dataCorrupted, "Parsed JSON number <1.5> does not fit in Int32." },
    { "128", decodeAs<std::int8_t>, Kind::dataCorrupted, "Parsed JSON number <128> does not fit in Int8." },
    { "-129", decodeAs<std::int8_t>, Kind::dataCorrupted, "Parsed JSON number <-129> does not fit in Int8." },
    { "-1", decodeAs<std::uint64_t>, Kind::dataCorrupted, "Parsed JSON number <-1> does not fit in UInt." },
    { "256.0", decodeAs<std::uint8_t>, Kind::dataCorrupted, "Parsed JSON number <256.0> does not fit in UInt8." },
    { "9223372036854775808", decodeAs<std::int64_t>, Kind::dataCorrupted,
        "Parsed JSON number <9223372036854775808> does not fit in Int." },
    { "1e19", decodeAs<std::int64_t>, Kind::dataCorrupted, "Parsed JSON number <1e+19> does not fit in Int." },
    { "1e300", decodeAs<float>, Kind::dataCorrupted, "Parsed JSON number <1e+300> does not fit in Float." },
    { "\"1\"", decodeAs<double>, Kind::typeMismatch, "Expected to decode Double but found a string instead." },
    { "1", decodeAs<bool>, Kind::typeMismatch, "Expected to decode Bool but found a number instead." },
    { "\"true\"", decodeAs<bool>, Kind::typeMismatch, "Expected to decode Bool but found a string instead." },
    { "1", decodeAs<std::string>, Kind::typeMismatch, "Expected to decode String but found a number instead." },
    { "null", decodeAs<int>, Kind::valueNotFound, "Expected Int32 value but found null instead." },
    { "[1]", decodeAs<std::map<std::string, int>>, Kind::typeMismatch,
        "Expected to decode Dictionary<String, Any> but found an array instead." },
};

TEST(JSON, PrimitiveReadsRefuseConversions)
{
    for (const auto& c : refusedPrimitives) {
        SCOPED_TRACE(c.json);
        const JSON json = JSON::parse(c.json);
        const DecodingError error = decodingError([&] { c.decode(JSONReader(json)); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.debugDescription(), c.description);
    }
}

template <class T> T read(std::string_view text)
{
    const JSON json = JSON::parse(text);
    return JSONReader(json).as<T>();
}

TEST(JSON, PrimitiveReadsAcceptExactValues)
{
    EXPECT_EQ(read<int>("2.0"), 2);
    EXPECT_EQ(read<int>("-3e2"), -300);
    EXPECT_EQ(read<std::int8_t>("-128"), -128);
    EXPECT_EQ(read<std::uint8_t>("255"), 255);
    EXPECT_EQ(read<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(read<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(read<double>("1"), 1.0);
    EXPECT_EQ(read<float>("0.5"), 0.5f);
    EXPECT_EQ(read<bool>("false"), false);
    EXPECT_EQ(read<std::string>("\"é\""), "é");
    EXPECT_EQ(read<JSON>(R"({"b":1,"a":null})").dump(), R"({"b":1,"a":null})");
    EXPECT_EQ(read<std::set<int>>("[3,1,3]"), (std::set<int> { 1, 3 }));
}

TEST(JSON, ContainerElementsCarryTheirIndexOrKey)
{
    EXPECT_EQ(decodingError([] { read<std::vector<int>>("[1,2,\"3\"]"); }).pathString(), "[2]");
    EXPECT_EQ(decodingError([] { read<std::vector<std::vector<int>>>("[[1],[2,null]]"); }).pathString(), "[1][1]");
    EXPECT_EQ(decodingError([] { read<std::map<std::string, int>>(R"({"a":1,"b":true})"); }).pathString(), "b");
    EXPECT_EQ(decodingError([] { read<std::optional<std::vector<int>>>("[null]"); }).kind(), Kind::valueNotFound);
    EXPECT_EQ(read<std::vector<std::optional<int>>>("[null,1]"), (std::vector<std::optional<int>> { std::nullopt, 1 }));
}

TEST(JSON, NestedReadersAndElementsExtendThePath)
{
    const JSON json = JSON::parse(R"({"outer":{"list":[{"n":1},{"n":"two"}]},"scalar":1})");
    const JSONReader outer = JSONReader(json).nested("outer");
    const auto elements = outer.at("list").elements();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].required<int>("n"), 1);
    EXPECT_EQ(decodingError([&] { (void)elements[1].required<int>("n"); }).pathString(), "outer.list[1].n");
    EXPECT_EQ(decodingError([&] { (void)JSONReader(json).nested("scalar"); }).pathString(), "scalar");
    EXPECT_EQ(decodingError([&] { (void)outer.elements(); }).kind(), Kind::typeMismatch);
}

// A type whose from_json uses nlohmann's own accessors still reports where it failed.
struct Legacy {
    int count = 0;
};
void from_json(const JSON& json, Legacy& legacy)
{
    legacy.count = json.at("count").get<int>();
}

TEST(JSON, LibraryErrorsInsideFromJSONGainThePath)
{
    const auto missing = decodingError([] { read<std::vector<Legacy>>(R"([{"count":1},{}])"); });
    EXPECT_EQ(missing.kind(), Kind::keyNotFound);
    EXPECT_EQ(missing.pathString(), "[1]");
    EXPECT_EQ(missing.debugDescription(), "key 'count' not found");

    const auto mistyped = decodingError([] { read<std::vector<Legacy>>(R"([{"count":"1"}])"); });
    EXPECT_EQ(mistyped.kind(), Kind::typeMismatch);
    EXPECT_EQ(mistyped.pathString(), "[0]");
}

TEST(JSON, InvalidTextIsDataCorrupted)
{
    for (const auto text : { "", "{", "{\"a\":1,}", "[1] 2", "1e400", "\"\xff\"" }) {
        const auto error = decodingError([&] { (void)parseJSON(text); });
        EXPECT_EQ(error.kind(), Kind::dataCorrupted) << text;
        EXPECT_TRUE(error.debugDescription().starts_with("The given data was not valid JSON")) << text;
    }
}

std::string nested(std::size_t depth, std::string_view open, std::string_view close)
{
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + 1);
    for (std::size_t level = 0; level < depth; ++level)
        text += open;
    text += '1';
    for (std::size_t level = 0; level < depth; ++level)
        text += close;
    return text;
}

// Everything that walks a parsed document recurses, so a deep one from a peer must not get past the parser.
// Run on a task's thread, whose stack is where a peer's document is read in the engine.
TEST(JSON, DocumentsNestedTooDeeplyAreRefusedWhileParsing)
{
    struct Case {
        const char* name;
        std::size_t depth;
        std::string_view open;
        std::string_view close;
    };
    const Case cases[] = {
        { "arrays one level too deep", maximumJSONDepth + 1, "[", "]" },
        { "objects one level too deep", maximumJSONDepth + 1, R"({"a":)", "}" },
        { "100,000 arrays", 100'000, "[", "]" },
        { "100,000 objects and arrays", 100'000, R"([{"a":)", "}]" },
    };
    for (const auto& [name, depth, open, close] : cases) {
        const std::string text = nested(depth, open, close);
        Task task([&] {
            const auto parse = decodingError([&] { (void)parseJSON(text); });
            const auto decode = decodingError([&] { (void)decodeJSON<JSON>(text); });
            return std::pair(parse, decode);
        });
        const auto [parse, decode] = task.value();
        for (const auto& error : { parse, decode }) {
            EXPECT_EQ(error.kind(), Kind::dataCorrupted) << name;
            EXPECT_TRUE(error.debugDescription().starts_with("The given data was not valid JSON")) << name;
            EXPECT_NE(error.debugDescription().find("nested"), std::string::npos) << error.debugDescription();
        }
    }

    // The deepest document allowed still goes through everything that recurses.
    const std::string deepest = nested(maximumJSONDepth / 2, R"([{"a":)", "}]");
    Task walk([&] {
        const JSON json = decodeJSON<JSON>(deepest);
        return std::pair(json.dump(), dumpSortedKeys(json));
    });
    EXPECT_EQ(walk.value(), std::pair(deepest, deepest));
}

TEST(JSON, SortedDumpOrdersEveryObjectsKeys)
{
    const JSON json = JSON::parse(R"({"b":1,"a":{"z":[{"d":1,"c":2}],"y":null},"B":true})");
    EXPECT_EQ(dumpSortedKeys(json), R"({"B":true,"a":{"y":null,"z":[{"c":2,"d":1}]},"b":1})");
    EXPECT_EQ(json.dump(), R"({"b":1,"a":{"z":[{"d":1,"c":2}],"y":null},"B":true})");
    EXPECT_EQ(dumpSortedKeys(json, 1),
        "{\n \"B\": true,\n \"a\": {\n  \"y\": null,\n  \"z\": [\n   {\n    \"c\": 2,\n"
        "    \"d\": 1\n   }\n  ]\n },\n \"b\": 1\n}");
}

TEST(JSON, NonFiniteNumbersAreRefusedWhenEncoding)
{
    struct Series {
        std::vector<double> samples;
        std::optional<double> limit;
        static auto codingKeys()
        {
            return std::tuple { field("samples", &Series::samples), field("limit", &Series::limit) };
        }
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::function<JSON()> encode;
        std::string path;
        std::string description;
    };
    const Case cases[] = {
        { [&] { return JSON(Target::point(1, nan)); }, "point._1", "Unable to encode Double.nan directly in JSON." },
        { [&] { return JSON(Target::point(infinity, 0)); }, "point._0",
            "Unable to encode Double.infinity directly in JSON." },
        { [&] {
             JSON json;
             encodeFields(json, Series { { 1, 2, -infinity }, std::nullopt });
             return json;
         },
            "samples[2]", "Unable to encode -Double.infinity directly in JSON." },
        { [&] {
             JSON json;
             encodeFields(json, Series { {}, nan });
             return json;
         },
            "limit", "Unable to encode Double.nan directly in JSON." },
        { [&] {
             JSON json = JSON::object();
             writeOptional(json, "when", std::optional(Date::fromTimeIntervalSinceReferenceDate(nan)));
             return json;
         },
            "when", "Unable to encode Double.nan directly in JSON." },
        { [&] { return encodeDateSecondsSince1970(Date::fromTimeIntervalSinceReferenceDate(infinity)); }, "",
            "Unable to encode Double.infinity directly in JSON." },
        { [&] { return encodeDateISO8601(Date::fromTimeIntervalSinceReferenceDate(nan)); }, "", "" },
    };
    for (const auto& [encode, path, description] : cases) {
        try {
            const JSON json = encode();
            ADD_FAILURE() << "encoded as " << json.dump();
        } catch (const EncodingError& error) {
            EXPECT_EQ(error.pathString(), path);
            if (!description.empty()) {
                EXPECT_EQ(error.debugDescription(), description);
            }
            EXPECT_NE(std::string(error.what()).find("Invalid value"), std::string::npos) << error.what();
        }
    }
}

TEST(JSON, NonFiniteNumbersAreRefusedWhenDecoding)
{
    for (const double number : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() }) {
        const JSON json = { { "x", number } };
        EXPECT_EQ(decodingError([&] { (void)JSONReader(json).required<double>("x"); }).kind(), Kind::dataCorrupted);
        EXPECT_EQ(decodingError([&] { (void)JSONReader(json).required<float>("x"); }).kind(), Kind::dataCorrupted);
        EXPECT_EQ(decodingError([&] { (void)JSONReader(json).required<Date>("x"); }).pathString(), "x");
    }
}

TEST(JSON, BytesCodeAsBase64)
{
    EXPECT_EQ(encodeBytesBase64(bytesFromString("foob")), "Zm9vYg==");
    const JSON json = { { "data", "Zm9vYg==" }, { "bad", "Zm9vYg" } };
    const JSONReader reader(json);
    EXPECT_EQ(reader.required("data", decodeBytesBase64), bytesFromString("foob"));
    EXPECT_EQ(reader.optional("absent", decodeBytesBase64), std::nullopt);
    const auto error = decodingError([&] { (void)reader.required("bad", decodeBytesBase64); });
    EXPECT_EQ(error.kind(), Kind::dataCorrupted);
    EXPECT_EQ(error.pathString(), "bad");

    JSON written = JSON::object();
    writeOptional(written, "data", std::optional<Bytes>(bytesFromString("f")), encodeBytesBase64);
    writeOptional(written, "none", std::optional<Bytes>(), encodeBytesBase64);
    EXPECT_EQ(written.dump(), R"({"data":"Zg=="})");
}

} // namespace
} // namespace pexil::platform

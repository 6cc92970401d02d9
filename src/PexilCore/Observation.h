#pragma once

// What a caller of the core engine sees of a device screen, and what it asks to get back with an observation,
// an action, a wait or a check. Pictures are not carried here: an observation names the picture by the id under
// which the engine's screenshot store keeps it.

#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/Geometry.h"
#include "PexilModel/HostTime.h"
#include "PexilDriverKit/Screenshot.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace pexil::core {

/// How much of the element tree a caller wants back.
enum class ElementDetail {
    none, ///< no elements
    interactive, ///< the visible elements a caller can act on, and visible readable elements with a label
    all, ///< every visible element of the tree except its root
};
PEXIL_RAW_VALUE_ENUM(ElementDetail, { ElementDetail::none, "none" }, { ElementDetail::interactive, "interactive" },
    { ElementDetail::all, "all" })

/// What a caller asks to see with an observation, an action, a wait or a check.
struct ReturnSpec {
    /// Format of the picture to take and keep; absent takes no picture.
    std::optional<driverkit::ImageFormat> screenshot {};
    /// Upper bound in pixels on the picture's longer side; absent keeps the device's full size.
    std::optional<std::int64_t> maxLongEdge {};
    ElementDetail elements = ElementDetail::none;

    /// Asks for nothing: no picture and no elements.
    static ReturnSpec nothing() { return {}; }

    /// Whether nothing is asked for; `maxLongEdge` alone asks for nothing, as it only bounds a picture.
    bool isEmpty() const { return !screenshot && elements == ElementDetail::none; }

    bool operator==(const ReturnSpec&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("screenshot", &ReturnSpec::screenshot),
            platform::field("maxLongEdge", &ReturnSpec::maxLongEdge),
            platform::field("elements", &ReturnSpec::elements) };
    }
};

void to_json(platform::JSON& json, const ReturnSpec& spec);
void from_json(const platform::JSON& json, ReturnSpec& spec);

/// The short form of one element of a snapshot, with the point at which to act on it.
struct CompactElement {
    /// The text form of the element's reference (element id, "@", snapshot id); callers pass it back to target it.
    std::string ref;
    model::ElementRole role = model::ElementRole::other;
    /// What the element says: its label, else its value (never a secure text field's value).
    std::optional<std::string> text {};
    /// The value shown beside a label, when it adds something to the label and the hint.
    std::optional<std::string> value {};
    std::optional<std::string> identifier {};
    /// The frame's centre: normalized, or whole pixels of the observation's picture when it has one.
    model::Point center;
    bool enabled = false;

    bool operator==(const CompactElement&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("ref", &CompactElement::ref),
            platform::field("role", &CompactElement::role), platform::field("text", &CompactElement::text),
            platform::field("value", &CompactElement::value),
            platform::field("identifier", &CompactElement::identifier),
            platform::field("center", &CompactElement::center), platform::field("enabled", &CompactElement::enabled) };
    }
};

void to_json(platform::JSON& json, const CompactElement& element);
void from_json(const platform::JSON& json, CompactElement& element);

/// One look at a device screen as a caller of the core engine sees it.
struct Observation {
    model::DeviceID deviceID;
    /// When the screen was seen: the picture's capture time, else the snapshot's, else the engine clock's.
    model::HostTime capturedAt;
    /// Id of the kept picture ("shot_" and 12 characters); present exactly when a picture was asked for and taken.
    std::optional<std::string> screenshotID {};
    /// Pixel size of that picture; present with `screenshotID`.
    std::optional<model::Size> imageSize {};
    /// The app in front: the one the snapshot names, else the one the device reports.
    std::optional<std::string> foregroundAppID {};
    std::optional<std::string> foregroundAppName {};
    /// The snapshot read for this observation; present whenever a tree was read, even with no elements asked.
    std::optional<std::string> snapshotID {};
    /// The compact elements at the asked detail; present when the detail is not `none` and a tree was read.
    std::optional<std::vector<CompactElement>> elements {};
    /// Where the snapshot came from; present with `snapshotID`.
    std::optional<model::TreeSource> treeSource {};
    /// Whether secret regions of the returned picture were covered; false without a picture.
    bool masked = false;
    /// A sentence for the caller about how the tree was obtained, when the reading had something to say.
    std::optional<std::string> treeNote {};
    /// Whether a software keyboard shows; judged only from a tree that was not made from the picture alone.
    std::optional<bool> keyboardOpen {};

    bool operator==(const Observation&) const = default;
};

/// Keys in declaration order; "deviceID" is the bare device id string, not the device id's object form.
void to_json(platform::JSON& json, const Observation& observation);
void from_json(const platform::JSON& json, Observation& observation);

} // namespace pexil::core

template <> struct std::hash<pexil::core::ReturnSpec> {
    std::size_t operator()(const pexil::core::ReturnSpec& spec) const noexcept
    {
        return pexil::platform::hashValues(spec.screenshot, spec.maxLongEdge, spec.elements);
    }
};

template <> struct std::hash<pexil::core::CompactElement> {
    std::size_t operator()(const pexil::core::CompactElement& element) const noexcept
    {
        return pexil::platform::hashValues(element.ref, element.role, element.text, element.value, element.identifier,
            element.center, element.enabled);
    }
};

template <> struct std::hash<pexil::core::Observation> {
    std::size_t operator()(const pexil::core::Observation& observation) const noexcept;
};

#pragma once

#include "PexilPlatform/Bytes.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace pexil::model {

/// The kinds of file an agent task accepts.
enum class TaskAttachmentKind { text, pdf, image };
PEXIL_RAW_VALUE_ENUM(TaskAttachmentKind, { TaskAttachmentKind::text, "text" }, { TaskAttachmentKind::pdf, "pdf" },
    { TaskAttachmentKind::image, "image" })

/// A file a person gives an agent task along with the instruction. Built unchecked; `problem` says whether the
/// system takes it.
struct TaskAttachment {
    using Kind = TaskAttachmentKind;

    /// The most attachments one message may carry.
    static constexpr std::size_t maxCount = 5;
    /// The most bytes of a text or PDF attachment (10 MB, decimal).
    static constexpr std::size_t maxBytes = 10'000'000;
    /// The most bytes of an image attachment (5 MB, decimal).
    static constexpr std::size_t maxImageBytes = 5'000'000;
    /// The most characters the agent's file reader takes from one text or PDF file.
    static constexpr std::size_t maxCharacters = 100'000;
    /// Media types of images.
    static inline const std::set<std::string> imageTypes { "image/png", "image/jpeg", "image/gif", "image/webp" };
    /// Media types read as text besides those beginning "text/".
    static inline const std::set<std::string> textTypes { "application/json", "application/xml", "application/yaml",
        "application/x-yaml", "application/csv" };

    /// The file's name as the person gave it.
    std::string name;
    /// The file's media type, e.g. "application/pdf"; parameters such as "; charset=utf-8" may follow.
    std::string mediaType;
    /// The file's contents.
    platform::Bytes data;

    /// The kind the media type gives (case and parameters ignored), or none when the system does not take it.
    std::optional<Kind> kind() const;

    /// Absent when the attachment may be used, else one sentence for the person that names the file.
    std::optional<std::string> problem() const;

    static auto codingKeys()
    {
        return std::tuple { platform::field("name", &TaskAttachment::name),
            platform::field("mediaType", &TaskAttachment::mediaType),
            platform::field("data", &TaskAttachment::data, platform::encodeBytesBase64, platform::decodeBytesBase64) };
    }

    bool operator==(const TaskAttachment&) const = default;
};

/// {"name": ..., "mediaType": ..., "data": base64}; all three keys required.
void to_json(platform::JSON& json, const TaskAttachment& attachment);
void from_json(const platform::JSON& json, TaskAttachment& attachment);

} // namespace pexil::model

template <> struct std::hash<pexil::model::TaskAttachment> {
    std::size_t operator()(const pexil::model::TaskAttachment& value) const noexcept
    {
        return pexil::platform::hashValues(value.name, value.mediaType, value.data);
    }
};

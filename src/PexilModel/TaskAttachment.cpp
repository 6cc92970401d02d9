#include "PexilModel/TaskAttachment.h"

#include "PexilPlatform/Text.h"

#include <string_view>

namespace pexil::model {

namespace {

constexpr std::size_t maxNameCharacters = 255;

/// The lower-cased media type without its parameters: "Text/Plain; charset=UTF-8" gives "text/plain".
std::string baseType(std::string_view mediaType)
{
    const std::string lowered = platform::lowercased(mediaType);
    std::string_view rest = lowered;
    // The first non-empty stretch between semicolons; none left counts as the empty type.
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string_view segment = rest.substr(0, end);
        if (!segment.empty())
            return platform::trimmingWhitespace(segment);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

} // namespace

std::optional<TaskAttachment::Kind> TaskAttachment::kind() const
{
    const std::string base = baseType(mediaType);
    if (base == "application/pdf")
        return Kind::pdf;
    if (imageTypes.contains(base))
        return Kind::image;
    if (base.starts_with("text/") || textTypes.contains(base))
        return Kind::text;
    return std::nullopt;
}

std::optional<std::string> TaskAttachment::problem() const
{
    const std::string trimmedName = platform::trimmingWhitespaceAndNewlines(name);
    // Characters as a person counts them: an emoji of several code points is one.
    if (trimmedName.empty() || platform::graphemeCount(trimmedName) > maxNameCharacters)
        return "a file needs a name of 1 to 255 characters";
    const std::optional<Kind> fileKind = kind();
    if (!fileKind)
        return "Pexil can add text files, PDFs and images, not " + trimmedName;
    if (data.empty())
        return trimmedName + " is empty";
    const std::size_t limit = *fileKind == Kind::image ? maxImageBytes : maxBytes;
    if (data.size() > limit)
        return trimmedName + " is bigger than " + std::to_string(limit / 1'000'000) + " MB";
    return std::nullopt;
}

void to_json(platform::JSON& json, const TaskAttachment& attachment)
{
    platform::encodeFields(json, attachment);
}

void from_json(const platform::JSON& json, TaskAttachment& attachment)
{
    platform::decodeFields(platform::JSONReader(json), attachment);
}

} // namespace pexil::model

#include "PexilModel/PexilError.h"

#include <utility>

namespace pexil::model {

namespace {
constexpr std::string_view deliveryKey = "delivery";
}

PexilError::PexilError(PexilErrorCode code, std::string message, bool retryable, std::optional<FixIt> fixIt,
    std::map<std::string, std::string> details)
    : code(code)
    , message(std::move(message))
    , retryable(retryable)
    , fixIt(std::move(fixIt))
    , details(std::move(details))
{
}

std::optional<Delivery> PexilError::delivery() const
{
    const auto found = details.find(std::string(deliveryKey));
    if (found == details.end())
        return std::nullopt;
    return DeliveryRawValues.fromRaw(found->second);
}

PexilError PexilError::delivered(Delivery delivery) const
{
    if (this->delivery())
        return *this;
    PexilError copy = *this;
    copy.details[std::string(deliveryKey)] = std::string(rawValue(delivery));
    return copy;
}

bool PexilError::operator==(const PexilError& other) const
{
    return code == other.code && message == other.message && retryable == other.retryable && fixIt == other.fixIt
        && details == other.details;
}

void to_json(platform::JSON& json, const FixIt& fixIt)
{
    platform::encodeFields(json, fixIt);
}

void from_json(const platform::JSON& json, FixIt& fixIt)
{
    platform::decodeFields(platform::JSONReader(json), fixIt);
}

void to_json(platform::JSON& json, const PexilError& error)
{
    platform::encodeFields(json, error);
}

void from_json(const platform::JSON& json, PexilError& error)
{
    platform::decodeFields(platform::JSONReader(json), error);
}

} // namespace pexil::model

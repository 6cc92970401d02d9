#include "PexilH264/EncodedVideoFrame.h"

namespace pexil::h264 {

platform::Bytes EncodedVideoFrame::annexB() const
{
    platform::Bytes stream;
    for (const platform::Bytes& unit : nalUnits) {
        stream.insert(stream.end(), { 0, 0, 0, 1 });
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    return stream;
}

namespace AnnexB {

std::vector<platform::Bytes> units(const platform::Bytes& stream)
{
    const std::size_t n = stream.size();
    struct StartCode {
        std::size_t at;
        std::size_t length;
    };
    std::vector<StartCode> codes;
    std::size_t i = 0;
    while (i + 3 <= n) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            codes.push_back({ i, 3 });
            i += 3;
        } else if (i + 4 <= n && stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1) {
            codes.push_back({ i, 4 });
            i += 4;
        } else {
            ++i;
        }
    }
    std::vector<platform::Bytes> result;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        const std::size_t begin = codes[k].at + codes[k].length;
        const std::size_t end = k + 1 < codes.size() ? codes[k + 1].at : n;
        if (end > begin)
            result.emplace_back(
                stream.begin() + static_cast<std::ptrdiff_t>(begin), stream.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return result;
}

std::vector<std::vector<platform::Bytes>> accessUnits(const std::vector<platform::Bytes>& units)
{
    std::vector<std::vector<platform::Bytes>> groups;
    std::vector<platform::Bytes> current;
    bool holdsSlice = false;
    for (const platform::Bytes& unit : units) {
        const int type = nalType(unit);
        const bool isSlice = type == 1 || type == 5;
        const bool opensPicture = isSlice && unit.size() >= 2 && (unit[1] & 0x80) != 0;
        if (holdsSlice && ((type >= 6 && type <= 9) || opensPicture)) {
            groups.push_back(std::move(current));
            current.clear();
            holdsSlice = false;
        }
        current.push_back(unit);
        if (isSlice)
            holdsSlice = true;
    }
    if (!current.empty())
        groups.push_back(std::move(current));
    return groups;
}

} // namespace AnnexB

} // namespace pexil::h264

#include "PexilModel/TaskAttachment.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pexil::model {
namespace {

using Kind = TaskAttachment::Kind;
using platform::Bytes;
using platform::DecodingError;

TaskAttachment attachment(std::string name, std::string mediaType, std::size_t size)
{
    return { std::move(name), std::move(mediaType), Bytes(size, 0x41) };
}

TEST(TaskAttachment, KindFollowsTheMediaType)
{
    const std::vector<std::pair<std::string, std::optional<Kind>>> cases {
        { "text/plain", Kind::text },
        { "Text/Plain; charset=UTF-8", Kind::text },
        { "text/markdown", Kind::text },
        { "application/json", Kind::text },
        { "application/yaml", Kind::text },
        { "application/x-yaml ", Kind::text },
        { "application/CSV", Kind::text },
        { "application/pdf", Kind::pdf },
        { "application/pdf;version=1.7", Kind::pdf },
        { ";;application/pdf", Kind::pdf },
        { "image/png", Kind::image },
        { "image/JPEG", Kind::image },
        { "\timage/webp ;q=1", Kind::image },
        { "image/svg+xml", std::nullopt },
        { "image/heic", std::nullopt },
        { "application/zip", std::nullopt },
        { "", std::nullopt },
        { ";", std::nullopt },
        { " ; text/plain", std::nullopt },
        { "texts/plain", std::nullopt },
    };
    for (const auto& [mediaType, expected] : cases)
        EXPECT_EQ((TaskAttachment { "f", mediaType, {} }).kind(), expected) << "\"" << mediaType << "\"";
}

TEST(TaskAttachment, ProblemChecksInOrder)
{
    std::string name255;
    for (int index = 0; index < 254; ++index)
        name255 += "é";
    name255 += "👩‍👩‍👧"; // one character of several code points
    const std::vector<std::pair<TaskAttachment, std::optional<std::string>>> cases {
        { attachment("notes.txt", "text/plain", 10), std::nullopt },
        { attachment(name255, "text/plain", 10), std::nullopt },
        { attachment(name255 + "x", "text/plain", 10), "a file needs a name of 1 to 255 characters" },
        { attachment("", "text/plain", 10), "a file needs a name of 1 to 255 characters" },
        { attachment(" \n\t", "text/plain", 10), "a file needs a name of 1 to 255 characters" },
        { attachment("  archive.zip\n", "application/zip", 10),
            "Pexil can add text files, PDFs and images, not archive.zip" },
        // An unsupported type is reported before empty data.
        { attachment("archive.zip", "application/zip", 0),
            "Pexil can add text files, PDFs and images, not archive.zip" },
        { attachment(" empty.txt ", "text/plain", 0), "empty.txt is empty" },
        { attachment("photo.png", "image/png", 5'000'000), std::nullopt },
        { attachment("photo.png", "image/png", 5'000'001), "photo.png is bigger than 5 MB" },
        { attachment("report.pdf", "application/pdf", 7'000'000), std::nullopt },
        { attachment("report.pdf", "application/pdf", 10'000'000), std::nullopt },
        { attachment("report.pdf", "application/pdf", 10'000'001), "report.pdf is bigger than 10 MB" },
        { attachment("log.txt", "text/plain; charset=utf-8", 10'000'001), "log.txt is bigger than 10 MB" },
    };
    for (const auto& [file, expected] : cases)
        EXPECT_EQ(file.problem(), expected)
            << file.name.substr(0, 40) << " " << file.mediaType << " " << file.data.size();
}

TEST(TaskAttachment, JSONRoundTrip)
{
    const TaskAttachment file { "a.txt", "text/plain", { 'h', 'i', '!', 0xFF } };
    const std::string text = R"({"name":"a.txt","mediaType":"text/plain","data":"aGkh/w=="})";
    EXPECT_EQ(platform::JSON(file).dump(), text);
    EXPECT_EQ(platform::decodeJSON<TaskAttachment>(text), file);
    EXPECT_EQ(platform::JSON(TaskAttachment { "e", "text/plain", {} }).dump(),
        R"({"name":"e","mediaType":"text/plain","data":""})");
}

TEST(TaskAttachment, DecodingFailures)
{
    struct FailureCase {
        std::string text;
        DecodingError::Kind kind;
        std::string path;
    };
    const std::vector<FailureCase> cases {
        { R"({"mediaType":"text/plain","data":""})", DecodingError::Kind::keyNotFound, "name" },
        { R"({"name":"a","data":""})", DecodingError::Kind::keyNotFound, "mediaType" },
        { R"({"name":"a","mediaType":"text/plain"})", DecodingError::Kind::keyNotFound, "data" },
        { R"({"name":"a","mediaType":"text/plain","data":"aGk"})", DecodingError::Kind::dataCorrupted, "data" },
        { R"({"name":"a","mediaType":"text/plain","data":[104,105]})", DecodingError::Kind::typeMismatch, "data" },
    };
    for (const FailureCase& test : cases) {
        try {
            platform::decodeJSON<TaskAttachment>(test.text);
            ADD_FAILURE() << "decoded " << test.text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), test.kind) << test.text << ": " << error.what();
            EXPECT_EQ(error.pathString(), test.path) << test.text;
        }
    }
}

TEST(TaskAttachment, EqualityComparesTheBytes)
{
    const TaskAttachment first { "a.txt", "text/plain", { 1, 2, 3 } };
    const TaskAttachment second { "a.txt", "text/plain", { 1, 2, 4 } };
    EXPECT_NE(first, second);
    EXPECT_NE(std::hash<TaskAttachment> {}(first), std::hash<TaskAttachment> {}(second));
    EXPECT_EQ(first, (TaskAttachment { "a.txt", "text/plain", { 1, 2, 3 } }));
}

} // namespace
} // namespace pexil::model

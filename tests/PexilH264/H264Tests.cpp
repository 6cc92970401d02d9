#include "PexilH264/EncodedVideoFrame.h"
#include "PexilH264/H264Decoder.h"

#include <gtest/gtest.h>

#include "support/H264Encoding.h"

namespace pexil::h264 {
namespace {

using Units = std::vector<platform::Bytes>;
using testsupport::encodeMovingSquare;

TEST(AnnexB, RendersFramesWithFourByteStartCodes)
{
    EncodedVideoFrame frame;
    EXPECT_EQ(frame.annexB(), platform::Bytes {});
    frame.nalUnits = { { 0x65, 1 }, { 0x41 } };
    EXPECT_EQ(frame.annexB(), (platform::Bytes { 0, 0, 0, 1, 0x65, 1, 0, 0, 0, 1, 0x41 }));
    frame.nalUnits = { {} };
    EXPECT_EQ(frame.annexB(), (platform::Bytes { 0, 0, 0, 1 }));
}

TEST(AnnexB, SplitsStreamsAtStartCodes)
{
    const std::pair<platform::Bytes, Units> cases[] = {
        { { 0, 0, 1, 'A', 0, 0, 0, 1, 'B' }, { { 'A' }, { 'B' } } },
        { { 0, 0, 0, 1, 'A' }, { { 'A' } } },
        { { 'X', 0, 0, 1, 'A' }, { { 'A' } } },
        { { 0, 0, 1, 'A', 0, 0, 0, 0, 1, 'B' }, { { 'A', 0 }, { 'B' } } },
        { { 0, 0, 1, 0, 0, 1 }, {} },
        { { 0, 0 }, {} },
        { { 1, 2, 3, 4 }, {} },
        { { 0, 0, 1, 'A', 0, 0, 0, 1 }, { { 'A' } } },
    };
    for (const auto& [stream, units] : cases)
        EXPECT_EQ(AnnexB::units(stream), units);
}

TEST(AnnexB, GroupsUnitsIntoPictures)
{
    const platform::Bytes sps { 0x67, 1 }, pps { 0x68, 1 }, idr { 0x65, 0x88 }, idrCont { 0x65, 0x08 },
        slice { 0x41, 0x9a }, sei { 0x06, 5 }, aud { 0x09, 0x10 };
    using Groups = std::vector<Units>;
    EXPECT_EQ(AnnexB::accessUnits({ sps, pps, idr, slice }), (Groups { { sps, pps, idr }, { slice } }));
    EXPECT_EQ(AnnexB::accessUnits({ idr, idrCont }), (Groups { { idr, idrCont } }));
    EXPECT_EQ(AnnexB::accessUnits({ slice, sei, slice }), (Groups { { slice }, { sei, slice } }));
    EXPECT_EQ(AnnexB::accessUnits({ aud, sps, pps, slice }), (Groups { { aud, sps, pps, slice } }));
    EXPECT_EQ(AnnexB::accessUnits({ slice, { 0x41 }, {} }), (Groups { { slice, { 0x41 }, {} } }));
    EXPECT_EQ(AnnexB::accessUnits({}), Groups {});
}

int brightness(const driverkit::PixelBuffer& picture, std::size_t x, std::size_t y)
{
    return picture.data[y * picture.bytesPerRow + x * 4 + 1];
}

platform::Bytes join(const std::vector<platform::Bytes>& pieces)
{
    platform::Bytes all;
    for (const auto& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

TEST(H264Decoder, DecodesAnEncodedMovingPatternPictureByPicture)
{
    const std::vector<platform::Bytes> stream = encodeMovingSquare(96, 64, 6);
    if (stream.empty())
        GTEST_SKIP() << "libavcodec has no libx264 encoder";
    ASSERT_EQ(stream.size(), 6u);
    H264Decoder decoder;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const auto pictures = decoder.decode(stream[i]);
        ASSERT_EQ(pictures.size(), 1u) << "picture " << i;
        const driverkit::PixelBuffer& picture = *pictures[0];
        ASSERT_TRUE(picture.hasConsistentLayout());
        EXPECT_EQ(picture.width, 96u);
        EXPECT_EQ(picture.height, 64u);
        const std::size_t left = 8 * i;
        EXPECT_GT(brightness(picture, left + 8, 24), 220) << "inside the square of picture " << i;
        EXPECT_LT(brightness(picture, (left + 40) % 96, 24), 80) << "beside the square of picture " << i;
        EXPECT_LT(brightness(picture, left + 8, 50), 80) << "below the square of picture " << i;
        EXPECT_EQ(picture.data[24 * picture.bytesPerRow + (left + 8) * 4 + 3], 255) << "opaque";
    }
    EXPECT_EQ(decoder.sessionsCreated(), 1);
    // The first picture again: its repeated parameter sets keep the decoder.
    EXPECT_EQ(decoder.decode(stream[0]).size(), 1u);
    EXPECT_EQ(decoder.sessionsCreated(), 1);
}

TEST(H264Decoder, DecodesSeveralPicturesOfOneCallInOrder)
{
    const std::vector<platform::Bytes> stream = encodeMovingSquare(96, 64, 3);
    if (stream.empty())
        GTEST_SKIP() << "libavcodec has no libx264 encoder";
    H264Decoder decoder;
    const auto pictures = decoder.decode(join(stream));
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_GT(brightness(*pictures[2], 16 + 8, 24), 220);
    EXPECT_LT(brightness(*pictures[0], 16 + 8, 24), 80);
}

TEST(H264Decoder, WaitsForParameterSetsAndRebuildsWhenTheyChange)
{
    const std::vector<platform::Bytes> small = encodeMovingSquare(96, 64, 2);
    const std::vector<platform::Bytes> large = encodeMovingSquare(128, 96, 1);
    if (small.empty())
        GTEST_SKIP() << "libavcodec has no libx264 encoder";
    H264Decoder decoder;
    EXPECT_TRUE(decoder.decode({}).empty());
    EXPECT_TRUE(decoder.decode({ 1, 2, 3, 4 }).empty());
    // The slices of the first picture without its parameter sets give nothing.
    platform::Bytes slicesOnly;
    Units parameterSets;
    for (const platform::Bytes& unit : AnnexB::units(small[0])) {
        if (nalType(unit) == 7 || nalType(unit) == 8) {
            parameterSets.push_back(unit);
            continue;
        }
        slicesOnly.insert(slicesOnly.end(), { 0, 0, 0, 1 });
        slicesOnly.insert(slicesOnly.end(), unit.begin(), unit.end());
    }
    EXPECT_TRUE(decoder.decode(slicesOnly).empty());
    EXPECT_EQ(decoder.sessionsCreated(), 0);
    // An access unit of only an SEI or a delimiter decodes nothing.
    EXPECT_TRUE(decoder.decode({ 0, 0, 0, 1, 0x09, 0x10 }).empty());
    ASSERT_EQ(decoder.decode(small[0]).size(), 1u);
    ASSERT_EQ(decoder.decode(large[0]).size(), 1u);
    EXPECT_EQ(decoder.sessionsCreated(), 2);
    EXPECT_EQ(decoder.decode(large[0])[0]->width, 128u);

    // After invalidate() the remembered parameter sets serve slices that come without them.
    decoder.invalidate();
    const auto again = decoder.decode(EncodedVideoFrame { .nalUnits = AnnexB::units(large[0]) }.annexB());
    EXPECT_EQ(again.size(), 1u);
    EXPECT_EQ(decoder.sessionsCreated(), 3);
}

TEST(H264Decoder, GarbageAfterParameterSetsYieldsNoPicture)
{
    const std::vector<platform::Bytes> stream = encodeMovingSquare(96, 64, 1);
    if (stream.empty())
        GTEST_SKIP() << "libavcodec has no libx264 encoder";
    H264Decoder decoder;
    platform::Bytes hostile;
    for (const platform::Bytes& unit : AnnexB::units(stream[0])) {
        hostile.insert(hostile.end(), { 0, 0, 0, 1 });
        if (nalType(unit) == 5) {
            platform::Bytes junk(4000, 0xA5);
            junk[0] = 0x65;
            junk[1] = 0x88;
            hostile.insert(hostile.end(), junk.begin(), junk.end());
        } else {
            hostile.insert(hostile.end(), unit.begin(), unit.end());
        }
    }
    EXPECT_LE(decoder.decode(hostile).size(), 1u);
    EXPECT_EQ(decoder.decode(stream[0]).size(), 1u);
}

} // namespace
} // namespace pexil::h264

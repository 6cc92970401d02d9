#include "PexilVision/VisionImage.h"

#include "PexilDriverKit/Screenshot.h"
#include "PexilModel/PexilError.h"

#include <libheif/heif.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace pexil::vision {

namespace {

using model::PexilError;
using model::PexilErrorCode;

bool acceptableSize(std::size_t width, std::size_t height)
{
    return width > 0 && height > 0 && width <= maxDecodedSide && height <= maxDecodedSide
        && width * height <= maxDecodedPixels;
}

std::shared_ptr<Bitmap> blankBitmap(std::size_t width, std::size_t height)
{
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->pixels.resize(width * height * Bitmap::bytesPerPixel);
    return bitmap;
}

bool hasPrefix(const platform::Bytes& data, std::initializer_list<std::uint8_t> prefix)
{
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

std::shared_ptr<Bitmap> decodePNG(const platform::Bytes& data)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return nullptr;
    if (!acceptableSize(image.width, image.height)) {
        png_image_free(&image);
        return nullptr;
    }
    image.format = PNG_FORMAT_RGBA;
    auto bitmap = blankBitmap(image.width, image.height);
    if (!png_image_finish_read(&image, nullptr, bitmap->pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    // Drawn as on an empty opaque canvas: see-through pixels darken toward black.
    for (std::size_t i = 0; i < bitmap->pixels.size(); i += 4) {
        const unsigned alpha = bitmap->pixels[i + 3];
        if (alpha != 255)
            for (std::size_t c = 0; c < 3; ++c)
                bitmap->pixels[i + c] = static_cast<std::uint8_t>((bitmap->pixels[i + c] * alpha + 127) / 255);
        bitmap->pixels[i + 3] = 255;
    }
    return bitmap;
}

std::shared_ptr<Bitmap> decodeJPEG(const platform::Bytes& data)
{
    tjhandle handle = tjInitDecompress();
    if (handle == nullptr)
        return nullptr;
    std::shared_ptr<Bitmap> result;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(
            handle, data.data(), static_cast<unsigned long>(data.size()), &width, &height, &subsampling, &colorspace)
            == 0
        && width > 0 && height > 0
        && acceptableSize(static_cast<std::size_t>(width), static_cast<std::size_t>(height))) {
        auto bitmap = blankBitmap(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
        // A cut-short JPEG decodes with a warning only; it still is not the picture that was sent.
        if (tjDecompress2(handle, data.data(), static_cast<unsigned long>(data.size()), bitmap->pixels.data(), width, 0,
                height, TJPF_RGBX, TJFLAG_STOPONWARNING)
            == 0)
            result = std::move(bitmap);
    }
    tjDestroy(handle);
    return result;
}

std::shared_ptr<Bitmap> decodeHEIF(const platform::Bytes& data)
{
    heif_context* context = heif_context_alloc();
    if (context == nullptr)
        return nullptr;
    std::shared_ptr<Bitmap> result;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_memory_without_copy(context, data.data(), data.size(), nullptr).code == heif_error_Ok
        && heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        const int width = heif_image_handle_get_width(handle);
        const int height = heif_image_handle_get_height(handle);
        if (width > 0 && height > 0 && acceptableSize(static_cast<std::size_t>(width), static_cast<std::size_t>(height))
            && heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
                == heif_error_Ok) {
            int stride = 0;
            const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
            const int planeWidth = heif_image_get_width(image, heif_channel_interleaved);
            const int planeHeight = heif_image_get_height(image, heif_channel_interleaved);
            if (plane != nullptr && planeWidth == width && planeHeight == height && stride >= width * 4) {
                auto bitmap = blankBitmap(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
                for (int y = 0; y < height; ++y)
                    std::memcpy(bitmap->pixels.data() + static_cast<std::size_t>(y) * bitmap->bytesPerRow(),
                        plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), bitmap->bytesPerRow());
                result = std::move(bitmap);
            }
        }
    }
    if (image != nullptr)
        heif_image_release(image);
    if (handle != nullptr)
        heif_image_handle_release(handle);
    heif_context_free(context);
    return result;
}

constexpr std::uint32_t bgraPixelFormat = 0x42475241; // 'BGRA'

} // namespace

VisionImage VisionImage::decode(
    const platform::Bytes& data, model::HostTime capturedAt, std::optional<model::DisplayInfo> display)
{
    std::shared_ptr<Bitmap> bitmap;
    if (hasPrefix(data, { 0x89, 'P', 'N', 'G' }))
        bitmap = decodePNG(data);
    else if (hasPrefix(data, { 0xFF, 0xD8, 0xFF }))
        bitmap = decodeJPEG(data);
    else if (data.size() >= 12 && std::memcmp(data.data() + 4, "ftyp", 4) == 0)
        bitmap = decodeHEIF(data);
    if (!bitmap)
        throw PexilError(PexilErrorCode::invalidRequest,
            "vision could not decode the image data (" + std::to_string(data.size()) + " bytes)", false, std::nullopt);
    return VisionImage { std::move(bitmap), capturedAt, std::move(display) };
}

VisionImage VisionImage::fromFrame(const driverkit::Frame& frame)
{
    const auto& buffer = frame.pixelBuffer;
    if (!buffer)
        throw PexilError(PexilErrorCode::capabilityUnsupported,
            "vision cannot read frame " + std::to_string(frame.sequence)
                + ": its buffer is not a CVPixelBuffer or CGImage",
            false, std::nullopt);
    if (!buffer->hasConsistentLayout() || !acceptableSize(buffer->width, buffer->height))
        throw PexilError(PexilErrorCode::capabilityUnsupported,
            "vision could not convert frame " + std::to_string(frame.sequence) + " (pixel format "
                + std::to_string(bgraPixelFormat) + ", status -1)",
            false, std::nullopt);
    auto bitmap = blankBitmap(buffer->width, buffer->height);
    for (std::size_t y = 0; y < buffer->height; ++y) {
        const auto* source = buffer->data.data() + y * buffer->bytesPerRow;
        auto* target = bitmap->pixels.data() + y * bitmap->bytesPerRow();
        for (std::size_t x = 0; x < buffer->width; ++x, source += 4, target += 4) {
            target[0] = source[2];
            target[1] = source[1];
            target[2] = source[0];
            target[3] = 255;
        }
    }
    return VisionImage { std::move(bitmap), frame.presentedAt, frame.display };
}

double VisionImage::pixelsPerPoint() const noexcept
{
    const double width = static_cast<double>(pixelWidth());
    const double height = static_cast<double>(pixelHeight());
    if (display && display->pointSize.width > 0 && display->pointSize.height > 0) {
        const bool pictureLandscape = width >= height;
        const bool displayLandscape = display->pointSize.width >= display->pointSize.height;
        return pictureLandscape == displayLandscape ? width / display->pointSize.width
                                                    : width / display->pointSize.height;
    }
    return std::max(std::min(width, height) / 393.0, 1.0);
}

} // namespace pexil::vision

#include "PexilDriverAndroid/AndroidImages.h"

#include "PexilModel/PexilError.h"

#include <libheif/heif.h>
#include <png.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>

namespace pexil::driverandroid::AndroidImages {

using model::PexilError;
using model::PexilErrorCode;

namespace {

std::string formatName(driverkit::ImageFormat format)
{
    return std::string(rawValue(format));
}

void premultiply(platform::Bytes& bgra)
{
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const unsigned alpha = bgra[i + 3];
        if (alpha == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            bgra[i + static_cast<std::size_t>(c)]
                = static_cast<std::uint8_t>((bgra[i + static_cast<std::size_t>(c)] * alpha + 127) / 255);
    }
}

std::optional<Image> decodePNG(const platform::Bytes& data)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return std::nullopt;
    if (static_cast<std::size_t>(image.width) * image.height > maxPixels) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_BGRA;
    Image result { image.width, image.height, platform::Bytes(PNG_IMAGE_SIZE(image)) };
    if (!png_image_finish_read(&image, nullptr, result.bgra.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    premultiply(result.bgra);
    return result;
}

std::optional<Image> decodeJPEG(const platform::Bytes& data)
{
    tjhandle handle = tjInitDecompress();
    if (handle == nullptr)
        return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    std::optional<Image> result;
    if (tjDecompressHeader3(
            handle, data.data(), static_cast<unsigned long>(data.size()), &width, &height, &subsampling, &colorspace)
            == 0
        && width > 0 && height > 0 && static_cast<std::size_t>(width) * static_cast<std::size_t>(height) <= maxPixels) {
        Image image { static_cast<std::size_t>(width), static_cast<std::size_t>(height),
            platform::Bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) };
        if (tjDecompress2(handle, data.data(), static_cast<unsigned long>(data.size()), image.bgra.data(), width, 0,
                height, TJPF_BGRA, 0)
            == 0)
            result = std::move(image);
    }
    tjDestroy(handle);
    return result;
}

std::optional<Image> decodeHEIF(const platform::Bytes& data)
{
    heif_context* context = heif_context_alloc();
    std::optional<Image> result;
    heif_image_handle* handle = nullptr;
    heif_image* decoded = nullptr;
    if (heif_context_read_from_memory_without_copy(context, data.data(), data.size(), nullptr).code == heif_error_Ok
        && heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        const int width = heif_image_handle_get_width(handle);
        const int height = heif_image_handle_get_height(handle);
        if (width > 0 && height > 0 && static_cast<std::size_t>(width) * static_cast<std::size_t>(height) <= maxPixels
            && heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
                == heif_error_Ok) {
            int stride = 0;
            const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
            if (plane != nullptr) {
                Image image { static_cast<std::size_t>(width), static_cast<std::size_t>(height), {} };
                image.bgra.resize(image.width * image.height * 4);
                for (std::size_t y = 0; y < image.height; ++y)
                    for (std::size_t x = 0; x < image.width; ++x) {
                        const std::uint8_t* in = plane + y * static_cast<std::size_t>(stride) + x * 4;
                        std::uint8_t* out = image.bgra.data() + (y * image.width + x) * 4;
                        out[0] = in[2];
                        out[1] = in[1];
                        out[2] = in[0];
                        out[3] = in[3];
                    }
                premultiply(image.bgra);
                result = std::move(image);
            }
        }
    }
    if (decoded != nullptr)
        heif_image_release(decoded);
    if (handle != nullptr)
        heif_image_handle_release(handle);
    heif_context_free(context);
    return result;
}

// Back to straight alpha for the encoders.
platform::Bytes unpremultiplied(const Image& image)
{
    platform::Bytes bgra = image.bgra;
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const unsigned alpha = bgra[i + 3];
        if (alpha == 255 || alpha == 0)
            continue;
        for (int c = 0; c < 3; ++c) {
            const auto k = i + static_cast<std::size_t>(c);
            bgra[k] = static_cast<std::uint8_t>(std::min(255u, (bgra[k] * 255u + alpha / 2) / alpha));
        }
    }
    return bgra;
}

platform::Bytes encodePNG(const Image& image)
{
    const platform::Bytes straight = unpremultiplied(image);
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(png, size, 0, straight.data(), 0, nullptr))
        throw PexilError(PexilErrorCode::internalError, "could not encode png", false, std::nullopt);
    platform::Bytes out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, straight.data(), 0, nullptr))
        throw PexilError(PexilErrorCode::internalError, "could not encode png", false, std::nullopt);
    out.resize(size);
    return out;
}

platform::Bytes encodeJPEG(const Image& image, double quality)
{
    tjhandle handle = tjInitCompress();
    if (handle == nullptr)
        throw PexilError(PexilErrorCode::capabilityUnsupported, "this Mac cannot encode jpeg", false, std::nullopt);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int jpegQuality = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    const int status = tjCompress2(handle, image.bgra.data(), static_cast<int>(image.width), 0,
        static_cast<int>(image.height), TJPF_BGRA, &buffer, &size, TJSAMP_420, std::max(jpegQuality, 1), 0);
    platform::Bytes out;
    if (status == 0)
        out.assign(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    if (status != 0)
        throw PexilError(PexilErrorCode::internalError, "could not encode jpeg", false, std::nullopt);
    return out;
}

heif_error writeToBytes(heif_context*, const void* data, size_t size, void* userdata)
{
    auto* out = static_cast<platform::Bytes*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error { heif_error_Ok, heif_suberror_Unspecified, "" };
}

platform::Bytes encodeHEIC(const Image& image, double quality)
{
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        throw PexilError(PexilErrorCode::capabilityUnsupported, "this Mac cannot encode heic", false, std::nullopt);
    }
    heif_image* picture = nullptr;
    platform::Bytes out;
    bool ok = heif_image_create(static_cast<int>(image.width), static_cast<int>(image.height), heif_colorspace_RGB,
                  heif_chroma_interleaved_RGBA, &picture)
                  .code
        == heif_error_Ok;
    if (ok)
        ok = heif_image_add_plane(
                 picture, heif_channel_interleaved, static_cast<int>(image.width), static_cast<int>(image.height), 8)
                 .code
            == heif_error_Ok;
    if (ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        const platform::Bytes straight = unpremultiplied(image);
        for (std::size_t y = 0; y < image.height; ++y)
            for (std::size_t x = 0; x < image.width; ++x) {
                const std::uint8_t* in = straight.data() + (y * image.width + x) * 4;
                std::uint8_t* px = plane + y * static_cast<std::size_t>(stride) + x * 4;
                px[0] = in[2];
                px[1] = in[1];
                px[2] = in[0];
                px[3] = in[3];
            }
        heif_encoder_set_lossy_quality(encoder, static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
        ok = heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code == heif_error_Ok;
    }
    if (ok) {
        heif_writer writer {};
        writer.writer_api_version = 1;
        writer.write = writeToBytes;
        ok = heif_context_write(context, &writer, &out).code == heif_error_Ok;
    }
    if (picture != nullptr)
        heif_image_release(picture);
    heif_encoder_release(encoder);
    heif_context_free(context);
    if (!ok)
        throw PexilError(PexilErrorCode::internalError, "could not encode heic", false, std::nullopt);
    return out;
}

} // namespace

std::optional<Image> decode(const platform::Bytes& data)
{
    static const std::uint8_t pngSignature[] = { 0x89, 'P', 'N', 'G' };
    if (data.size() >= 4 && std::memcmp(data.data(), pngSignature, 4) == 0)
        return decodePNG(data);
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return decodeJPEG(data);
    if (data.size() >= 12)
        return decodeHEIF(data);
    return std::nullopt;
}

platform::Bytes encode(const Image& image, const driverkit::ScreenshotOptions& options)
{
    switch (options.format) {
    case driverkit::ImageFormat::png:
        return encodePNG(image);
    case driverkit::ImageFormat::jpeg:
        return encodeJPEG(image, options.lossyQuality());
    case driverkit::ImageFormat::heic:
        return encodeHEIC(image, options.lossyQuality());
    }
    throw PexilError(PexilErrorCode::capabilityUnsupported, "this Mac cannot encode " + formatName(options.format),
        false, std::nullopt);
}

Image scaled(const Image& image, std::size_t width, std::size_t height)
{
    Image out { width, height, platform::Bytes(width * height * 4) };
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t y0 = y * image.height / height;
        const std::size_t y1 = std::max(y0 + 1, (y + 1) * image.height / height);
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t x0 = x * image.width / width;
            const std::size_t x1 = std::max(x0 + 1, (x + 1) * image.width / width);
            std::uint64_t sum[4] = { 0, 0, 0, 0 };
            for (std::size_t sy = y0; sy < y1; ++sy)
                for (std::size_t sx = x0; sx < x1; ++sx)
                    for (std::size_t c = 0; c < 4; ++c)
                        sum[c] += image.bgra[(sy * image.width + sx) * 4 + c];
            const std::uint64_t count = (y1 - y0) * (x1 - x0);
            for (std::size_t c = 0; c < 4; ++c)
                out.bgra[(y * width + x) * 4 + c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return out;
}

Encoded transcode(const platform::Bytes& data, driverkit::ImageFormat from, const driverkit::ScreenshotOptions& to)
{
    const std::optional<Image> image = decode(data);
    if (!image || image->width == 0 || image->height == 0)
        throw PexilError(
            PexilErrorCode::actionFailed, "the device sent a screenshot this Mac cannot decode", false, std::nullopt);
    const std::size_t w = image->width;
    const std::size_t h = image->height;
    std::size_t targetW = w;
    std::size_t targetH = h;
    const std::size_t longest = std::max(w, h);
    if (to.maxLongEdge && *to.maxLongEdge >= 1 && longest > static_cast<std::size_t>(*to.maxLongEdge)) {
        const double r = static_cast<double>(*to.maxLongEdge) / static_cast<double>(longest);
        targetW = std::max<std::size_t>(static_cast<std::size_t>(std::floor(r * static_cast<double>(w))), 1);
        targetH = std::max<std::size_t>(static_cast<std::size_t>(std::floor(r * static_cast<double>(h))), 1);
    }
    if (targetW != w || targetH != h)
        return { encode(scaled(*image, targetW, targetH), to), static_cast<double>(targetW),
            static_cast<double>(targetH) };
    if (from == driverkit::ImageFormat::png && to.format == driverkit::ImageFormat::png)
        return { data, static_cast<double>(w), static_cast<double>(h) };
    return { encode(*image, to), static_cast<double>(w), static_cast<double>(h) };
}

std::shared_ptr<const driverkit::PixelBuffer> pixelBuffer(const platform::Bytes& data)
{
    std::optional<Image> image = decode(data);
    if (!image)
        return nullptr;
    auto buffer = std::make_shared<driverkit::PixelBuffer>();
    buffer->width = image->width;
    buffer->height = image->height;
    buffer->bytesPerRow = image->width * driverkit::PixelBuffer::bytesPerPixel;
    buffer->data = std::move(image->bgra);
    return buffer;
}

} // namespace pexil::driverandroid::AndroidImages

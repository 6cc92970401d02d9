#include "Pictures.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <stdexcept>

namespace pexil::vision::testing {

platform::Bytes encodePNG(const Bitmap& bitmap)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(bitmap.width);
    image.height = static_cast<png_uint_32>(bitmap.height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, bitmap.pixels.data(), 0, nullptr))
        throw std::runtime_error("png size");
    platform::Bytes bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, bitmap.pixels.data(), 0, nullptr))
        throw std::runtime_error("png write");
    bytes.resize(size);
    return bytes;
}

platform::Bytes encodeJPEG(const Bitmap& bitmap)
{
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle, bitmap.pixels.data(), static_cast<int>(bitmap.width), 0,
        static_cast<int>(bitmap.height), TJPF_RGBX, &out, &size, TJSAMP_444, 90, 0);
    platform::Bytes bytes;
    if (status == 0)
        bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    if (status != 0)
        throw std::runtime_error("jpeg write");
    return bytes;
}

} // namespace pexil::vision::testing

// libpng's write path into memory. libpng reports errors by longjmp, so the function that sets
// the jump point holds only trivially destructible locals; the buffer lives in the caller.
#include "kestrava/pixels/png_encode.hpp"

#include <png.h>

#include <csetjmp>

namespace kestrava::pixels {

namespace {

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void on_flush(png_structp) {}

// True when the whole image was written to `out`.
bool write_png(const RgbaImage& image, std::vector<std::uint8_t>* out, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, on_write, on_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
    if (image.empty() || image.data.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return std::nullopt;
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(image.pixel(0, y));
    std::vector<std::uint8_t> out;
    if (!write_png(image, &out, rows.data())) return std::nullopt;
    return out;
}

}  // namespace kestrava::pixels

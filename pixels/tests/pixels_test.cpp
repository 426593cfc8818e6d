// The resampler and the PNG encoder on small images whose right answers are known.
#include <gtest/gtest.h>

#include <png.h>

#include <string>

#include "kestrava/pixels/lanczos.hpp"
#include "kestrava/pixels/png_encode.hpp"

namespace kestrava::pixels {
namespace {

RgbaImage filled(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    RgbaImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = img.pixel(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
    return img;
}

TEST(Lanczos3, KeepsAnEvenColourAtEverySize) {
    struct Case {
        const char* name;
        int w, h, to_w, to_h;
        std::uint8_t alpha;
    };
    const Case cases[] = {
        {"down", 200, 100, 80, 40, 255}, {"up", 16, 16, 128, 128, 255}, {"one pixel up", 1, 1, 80, 80, 1},
        {"wide down", 1024, 10, 128, 1, 200}, {"same size", 32, 32, 32, 32, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbaImage out = resize_lanczos3(filled(c.w, c.h, 10, 120, 250, c.alpha), c.to_w, c.to_h);
        ASSERT_EQ(out.width, c.to_w);
        ASSERT_EQ(out.height, c.to_h);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const auto* p = out.pixel(x, y);
                ASSERT_EQ(p[3], c.alpha) << x << "," << y;
                ASSERT_NEAR(p[0], 10, 1);
                ASSERT_NEAR(p[1], 120, 1);
                ASSERT_NEAR(p[2], 250, 1);
            }
    }
}

TEST(Lanczos3, TransparentPixelsLendNoColour) {
    // Red opaque left half, transparent green right half: the opaque side stays red.
    RgbaImage img(64, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) {
            auto* p = img.pixel(x, y);
            if (x < 32) p[0] = 255, p[3] = 255;
            else p[1] = 255, p[3] = 0;
        }
    const RgbaImage out = resize_lanczos3(img, 16, 2);
    for (int x = 0; x < 8; ++x) {
        const auto* p = out.pixel(x, 0);
        if (p[3] == 0) continue;
        EXPECT_EQ(p[1], 0) << x;
        EXPECT_GT(p[0], 200) << x;
    }
    EXPECT_TRUE(resize_lanczos3(RgbaImage(), 4, 4).empty());
    EXPECT_TRUE(resize_lanczos3(img, 0, 4).empty());
}

TEST(PngEncode, WritesOnlyTheHeaderTheDataAndTheEnd) {
    RgbaImage img = filled(5, 3, 1, 2, 3, 4);
    img.pixel(4, 2)[0] = 200;
    const auto png = encode_png(img);
    ASSERT_TRUE(png);
    // The chunk types in order.
    std::vector<std::string> chunks;
    for (std::size_t at = 8; at + 8 <= png->size();) {
        const std::uint32_t len = (std::uint32_t{(*png)[at]} << 24) | ((*png)[at + 1] << 16) | ((*png)[at + 2] << 8) | (*png)[at + 3];
        chunks.emplace_back(reinterpret_cast<const char*>(png->data() + at + 4), 4);
        at += 12 + len;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ((*png)[24], 8) << "bit depth";
    EXPECT_EQ((*png)[25], 6) << "colour type RGBA";
    EXPECT_EQ((*png)[28], 0) << "not interlaced";

    // Read back with libpng's simple reader: the same pixels.
    png_image back{};
    back.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&back, png->data(), png->size()));
    back.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(back));
    ASSERT_TRUE(png_image_finish_read(&back, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(pixels, img.data);
    EXPECT_FALSE(encode_png(RgbaImage()));
}

}  // namespace
}  // namespace kestrava::pixels

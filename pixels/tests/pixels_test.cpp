// The resampler, the PNG and JPEG encoders and the decoder on small images whose right answers
// are known.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "kestrava/pixels/image_decode.hpp"
#include "kestrava/pixels/jpeg_encode.hpp"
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
    // "wide down" is the case that goes through the block averaging, with factors 1024 / 128 / 2 =
    // 4 and 10 / 1 / 2 = 5; the others use the filter alone. "one pixel up" has alpha 1, where the
    // premultiplied colours are smallest and the way back magnifies errors most.
    const Case cases[] = {
        {"down", 200, 100, 80, 40, 255},    {"up", 16, 16, 128, 128, 255},
        {"one pixel up", 1, 1, 80, 80, 1},  {"wide down", 1024, 10, 128, 1, 200},
        {"same size", 32, 32, 32, 32, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbaImage out = resize_lanczos3(filled(c.w, c.h, 10, 120, 250, c.alpha), c.to_w, c.to_h);
        ASSERT_EQ(out.width, c.to_w);
        ASSERT_EQ(out.height, c.to_h);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const auto* p = out.pixel(x, y);
                // Alpha has to match exactly, while the colours may be off by one from rounding on
                // the way through premultiplied values.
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
            // The constructor zeroed the data, so only the channels that differ from 0 are set.
            if (x < 32)
                p[0] = 255, p[3] = 255;
            else
                p[1] = 255, p[3] = 0;
        }
    // Both factors are 2 here, so the test covers the block averaging (to 32 × 4) as well as the
    // filter.
    const RgbaImage out = resize_lanczos3(img, 16, 2);
    // Columns 0 to 7 come from the opaque half, yet the windows of the last ones reach into the
    // transparent half, where unweighted green would leak in.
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
    // One odd pixel in the last corner, so that swapped rows or columns would show in the
    // comparison below.
    img.pixel(4, 2)[0] = 200;
    const auto png = encode_png(img);
    ASSERT_TRUE(png);
    // The chunk types in order.
    std::vector<std::string> chunks;
    // Starts behind the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte type,
    // the data and a 4-byte checksum, hence the step of 12 + len: IHDR at 8 with 13 data bytes
    // leads to 33.
    for (std::size_t at = 8; at + 8 <= png->size();) {
        const std::uint32_t len = (std::uint32_t{(*png)[at]} << 24) | ((*png)[at + 1] << 16) |
                                  ((*png)[at + 2] << 8) | (*png)[at + 3];
        chunks.emplace_back(reinterpret_cast<const char*>(png->data() + at + 4), 4);
        at += 12 + len;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // IHDR's data begins at byte 16 with width and height, four bytes each, so the depth is at 24,
    // the colour type at 25 and the interlace method at 28.
    EXPECT_EQ((*png)[24], 8) << "bit depth";
    EXPECT_EQ((*png)[25], 6) << "colour type RGBA";
    EXPECT_EQ((*png)[28], 0) << "not interlaced";

    // Read back with libpng's simple reader: the same pixels.
    png_image back{};
    back.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&back, png->data(), png->size()));
    // Has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it: 5 × 3 × 4 = 60
    // bytes.
    back.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(back));
    ASSERT_TRUE(png_image_finish_read(&back, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(pixels, img.data);
    EXPECT_FALSE(encode_png(RgbaImage()));
}

// The JPEG's markers, read by hand: the frame header's components and sampling factors and the
// first entry (DC) of each quantisation table.
struct JpegLayout {
    int width = 0, height = 0;
    std::vector<std::pair<int, int>> components;  // id, sampling factors (h << 4 | v)
    std::vector<int> dc_quant;                    // per table, in table order
    bool baseline = false;
};
// Walks the marker segments from behind the two-byte start marker to the start of the scan. It
// expects well-formed input, such as the encoder's own output.
JpegLayout jpeg_layout(const std::vector<std::uint8_t>& j) {
    JpegLayout out;
    std::size_t at = 2;
    while (at + 4 <= j.size() && j[at] == 0xFF) {
        const int marker = j[at + 1];
        const std::size_t length = std::size_t(j[at + 2]) << 8 | j[at + 3];
        const std::uint8_t* body = j.data() + at + 4;
        if (marker == 0xDB) {
            // An 8-bit table takes 65 bytes: one for precision and number, then 64 entries, the
            // first being DC. The loop handles several tables in one segment as well as one in
            // each.
            for (std::size_t t = 0; t + 65 <= length - 2; t += 65) out.dc_quant.push_back(body[t + 1]);
        } else if (marker == 0xC0) {
            out.baseline = true;
            // The body starts with the sample precision, then height before width, the component
            // count and three bytes per component: id, sampling factors and table number.
            out.height = body[1] << 8 | body[2];
            out.width = body[3] << 8 | body[4];
            for (int c = 0; c < body[5]; ++c) out.components.emplace_back(body[6 + 3 * c], body[7 + 3 * c]);
        } else if (marker == 0xDA) {
            // Entropy-coded data follows the scan header and is not made of segments, so the walk
            // cannot go on.
            break;
        }
        // The length counts its own two bytes but not the two of the marker.
        at += 2 + length;
    }
    return out;
}

TEST(JpegEncode, BaselineFullChromaAndTheQualityScaledTables) {
    RgbaImage img = filled(40, 24, 200, 40, 90, 0);  // fully transparent: alpha is dropped
    const auto jpeg = encode_jpeg(img, 75);
    ASSERT_TRUE(jpeg);
    const JpegLayout layout = jpeg_layout(*jpeg);
    EXPECT_TRUE(layout.baseline);
    EXPECT_EQ(layout.width, 40);
    EXPECT_EQ(layout.height, 24);
    // 0x11 is a factor of 1 in both directions; being equal for all three components, it means
    // that chroma keeps full resolution.
    EXPECT_EQ(layout.components, (std::vector<std::pair<int, int>>{{1, 0x11}, {2, 0x11}, {3, 0x11}}));
    // The standard tables' DC entries 16 and 17, each (entry × 50 + 50) / 100 at quality 75.
    EXPECT_EQ(layout.dc_quant, (std::vector<int>{8, 9}));
    // At quality 50 the scale is 100, so the standard entries come out unchanged: (16 × 100 + 50)
    // / 100 = 16.
    EXPECT_EQ(jpeg_layout(*encode_jpeg(img, 50)).dc_quant, (std::vector<int>{16, 17}));

    const auto back = decode_image(*jpeg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 40);
    EXPECT_EQ(back->height, 24);
    // The picture is one even colour, so a pixel from the middle stands for all; the tolerance
    // allows for colour conversion and quantisation.
    const auto* p = back->pixel(20, 12);
    EXPECT_NEAR(p[0], 200, 3);
    EXPECT_NEAR(p[1], 40, 3);
    EXPECT_NEAR(p[2], 90, 3);
    // The source alpha was 0, but JPEG stores none, so the decoder returns opaque pixels.
    EXPECT_EQ(p[3], 255);

    EXPECT_FALSE(encode_jpeg(RgbaImage{}, 75));
    EXPECT_FALSE(encode_jpeg(img, 0));
    EXPECT_FALSE(encode_jpeg(img, 101));
}

TEST(ImageDecode, ReadsPngAndJpegAndRefusesTheRest) {
    RgbaImage img = filled(3, 2, 1, 2, 3, 4);
    img.pixel(2, 1)[0] = 250;
    const auto png = encode_png(img);
    ASSERT_TRUE(png);
    const auto back = decode_image(*png);
    ASSERT_TRUE(back);
    // PNG is lossless and alpha stays straight, so even the colours under alpha 4 return exactly.
    EXPECT_EQ(back->data, img.data);

    auto truncated = *png;
    // Half the file still has the signature, so the refusal has to come from libpng and not from
    // the format check.
    truncated.resize(truncated.size() / 2);
    auto jpeg = *encode_jpeg(filled(16, 16, 9, 9, 9, 255), 75);
    // The start marker survives but the frame header does not, so this goes through libjpeg's
    // error path and the jump.
    jpeg.resize(20);
    const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case refused[] = {
        {"empty", {}}, {"truncated png", truncated}, {"truncated jpeg", jpeg}, {"gif", gif}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_image(c.bytes));
    }
}

}  // namespace
}  // namespace kestrava::pixels

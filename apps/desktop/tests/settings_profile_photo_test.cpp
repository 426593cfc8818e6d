// The profile photo over pictures made in the test: which square is kept and at what size,
// stored colours under transparency, the format taken from the content, the refused files, the
// JPEG's segments, and how a finished preparation lands on the dialog.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "i18n/translations.hpp"
#include "settings/dialogs/profile_photo.hpp"
#include "settings_view/profile_photo.hpp"
#include "temp_folder.hpp"

namespace kestrava::settings_view {
namespace {

namespace fs = std::filesystem;

// Red follows the column and green the row, each scaled so the picture spans 0 to 255.
QImage ramp(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(
                x, y,
                qRgb(width > 1 ? x * 255 / (width - 1) : 0, height > 1 ? y * 255 / (height - 1) : 0, 90));
    return image;
}

// Red is the column itself (for pictures up to 256 wide), so the kept columns can be read back.
QImage columns(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x % 256, 128, 60));
    return image;
}

QImage decoded(const std::vector<std::uint8_t>& jpeg) {
    QImage image = QImage::fromData(jpeg.data(), int(jpeg.size()), "JPEG");
    return image.convertToFormat(QImage::Format_RGB32);
}

// The mean over the picture of red minus `expected_red(column)`: how far the kept columns are
// from the expected ones, in red levels, with the JPEG's noise averaged out.
double red_offset(const QImage& image, const std::function<double(int)>& expected_red) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 3; x + 3 < image.width(); ++x) {
            sum += qRed(image.pixel(x, y)) - expected_red(x);
            ++n;
        }
    return n > 0 ? sum / n : 0;
}

// The JPEG's segment markers in order, up to the start of the scan, with the payload of each.
struct Segment {
    std::uint8_t marker;
    std::vector<std::uint8_t> payload;
};
std::vector<Segment> segments(const std::vector<std::uint8_t>& jpeg) {
    std::vector<Segment> out;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        out.push_back({marker, std::vector<std::uint8_t>(jpeg.begin() + long(at + 4),
                                                         jpeg.begin() + long(at + 2 + length))});
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return out;
}

class ProfilePhotoTest : public ::testing::Test {
  protected:
    fs::path save(const QImage& image, const char* name, const char* format) {
        const fs::path path = dir.path() / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), format)) << name;
        return path;
    }
    fs::path write(const char* name, std::string_view bytes) {
        const fs::path path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A valid PNG at the start of a file of `size` bytes (sparse), so that only its size can
    // refuse it.
    fs::path padded(const QImage& image, const char* name, std::uint64_t size) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const fs::path path = write(name, std::string_view(png.constData(), std::size_t(png.size())));
        fs::resize_file(path, size);
        return path;
    }
    static std::optional<std::vector<std::uint8_t>> prepare(const fs::path& path) {
        return prepare_profile_photo(QString::fromStdString(path.string()));
    }
    testing_support::TempFolder dir;
};

TEST_F(ProfilePhotoTest, TheCentredSquareAtMost256Wide) {
    struct Case {
        const char* name;
        QImage picture;
        int side;
        std::function<double(int)> red;  // the red expected at an output column
    };
    const Case cases[] = {
        // 1000 × 600 keeps columns 200 to 799, reduced by 600 / 256.
        {"1000 × 600", ramp(1000, 600), 256,
         [](int u) { return (200 + (u + 0.5) * 600.0 / 256 - 0.5) * 255.0 / 999; }},
        {"300 × 200 from column 50, kept as it is", columns(300, 200), 200, [](int u) { return 50 + u; }},
        {"301 × 200 keeps columns 50 to 249", columns(301, 200), 200, [](int u) { return 50 + u; }},
        {"256 × 256 keeps its pixels", columns(256, 256), 256, [](int u) { return u; }},
        {"257 × 257 reduced", ramp(257, 257), 256,
         [](int u) { return ((u + 0.5) * 257.0 / 256 - 0.5) * 255.0 / 256; }},
        {"200 × 301 from row 50", columns(200, 301), 200, [](int u) { return u; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto jpeg = prepare(save(c.picture, "picture.png", "PNG"));
        ASSERT_TRUE(jpeg);
        const QImage out = decoded(*jpeg);
        EXPECT_EQ(out.width(), c.side);
        EXPECT_EQ(out.height(), c.side);
        EXPECT_NEAR(red_offset(out, c.red), 0.0, 0.5);
    }
    // The tall picture's rows: green of a 301-row ramp from row 50.
    const auto tall = decoded(*prepare(save(ramp(200, 301), "tall.png", "PNG")));
    EXPECT_NEAR(qGreen(tall.pixel(100, 100)), (50 + 100) * 255.0 / 300, 3);

    const auto one = prepare(save(columns(1, 1), "one.png", "PNG"));
    ASSERT_TRUE(one);
    EXPECT_EQ(decoded(*one).size(), QSize(1, 1));
}

TEST_F(ProfilePhotoTest, TransparentAreasKeepTheirStoredColour) {
    QImage picture(40, 40, QImage::Format_ARGB32);
    picture.fill(qRgba(200, 30, 90, 0));
    for (int x = 0; x < 40; ++x) picture.setPixel(x, 0, qRgba(20, 200, 20, 255));
    const auto jpeg = prepare(save(picture, "clear.png", "PNG"));
    ASSERT_TRUE(jpeg);
    const QRgb middle = decoded(*jpeg).pixel(20, 30);
    EXPECT_NEAR(qRed(middle), 200, 6);
    EXPECT_NEAR(qGreen(middle), 30, 6);
    EXPECT_NEAR(qBlue(middle), 90, 6);

    // Reduced as well, a transparent picture still shows what it stores.
    QImage large(600, 600, QImage::Format_ARGB32);
    large.fill(qRgba(10, 120, 220, 0));
    const QRgb reduced = decoded(*prepare(save(large, "large-clear.png", "PNG"))).pixel(128, 128);
    EXPECT_NEAR(qRed(reduced), 10, 6);
    EXPECT_NEAR(qGreen(reduced), 120, 6);
    EXPECT_NEAR(qBlue(reduced), 220, 6);
}

TEST_F(ProfilePhotoTest, TheContentDecidesNotTheName) {
    const QImage picture = ramp(64, 48);
    struct Case {
        const char* name;
        fs::path path;
        bool accepted;
    };
    const fs::path big = padded(picture, "big.png", 65ull * 1024 * 1024);
    const fs::path exactly = padded(picture, "exactly.png", settings::dialogs::kMaxPhotoFileBytes);
    const Case cases[] = {
        {"PNG", save(picture, "photo.png", "PNG"), true},
        {"JPEG named .png", save(picture, "really-a-jpeg.png", "JPEG"), true},
        {"WebP", save(picture, "photo.webp", "WEBP"), true},
        {"grey JPEG", save(picture.convertToFormat(QImage::Format_Grayscale8), "grey.jpg", "JPEG"), true},
        {"text named .png", write("notes.png", "P1\n2 2\n0 1 1 0\n"), false},
        {"empty file", write("empty.png", ""), false},
        {"BMP", save(picture, "photo.bmp", "BMP"), false},
        {"truncated PNG", write("cut.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"), false},
        {"65 MiB", big, false},
        {"exactly 64 MiB", exactly, true},
        {"missing", dir.path() / "gone.png", false},
        {"a folder", dir.path(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prepare(c.path).has_value(), c.accepted);
    }
}

TEST_F(ProfilePhotoTest, TheJpegIsBaselineJfifWithoutSubsampling) {
    const auto jpeg = prepare(save(ramp(300, 300), "photo.png", "PNG"));
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size(), 4u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    EXPECT_EQ(jpeg->end()[-2], 0xFF);
    EXPECT_EQ(jpeg->end()[-1], 0xD9);
    const auto parts = segments(*jpeg);
    std::vector<std::uint8_t> markers;
    for (const auto& p : parts) markers.push_back(p.marker);
    // APP0, the tables, SOF0, the Huffman tables, the scan: nothing else.
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(markers.front(), 0xE0);
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE0), 1);
    for (std::uint8_t m : markers)
        EXPECT_TRUE(m == 0xE0 || m == 0xDB || m == 0xC0 || m == 0xC4 || m == 0xDA) << int(m);
    EXPECT_EQ(std::string(parts.front().payload.begin(), parts.front().payload.begin() + 5),
              std::string("JFIF\0", 5));

    std::vector<std::uint8_t> first_entries;  // the first entry of each table, by table number
    for (const auto& p : parts) {
        if (p.marker != 0xDB) continue;
        for (std::size_t at = 0; at + 65 <= p.payload.size(); at += 65) {
            EXPECT_EQ(p.payload[at] >> 4, 0);  // 8-bit entries
            first_entries.resize(std::max<std::size_t>(first_entries.size(), (p.payload[at] & 0x0F) + 1u));
            first_entries[p.payload[at] & 0x0F] = p.payload[at + 1];
        }
    }
    EXPECT_EQ(first_entries, (std::vector<std::uint8_t>{5, 5}));

    const auto sof =
        std::find_if(parts.begin(), parts.end(), [](const Segment& s) { return s.marker == 0xC0; });
    ASSERT_NE(sof, parts.end());
    ASSERT_EQ(sof->payload.size(), 6u + 3 * 3);
    EXPECT_EQ(sof->payload[0], 8);  // precision
    EXPECT_EQ(sof->payload[5], 3);  // components
    for (int c = 0; c < 3; ++c) EXPECT_EQ(sof->payload[6 + 3 * c + 1], 0x11) << c;
}

TEST(ProfilePhotoSquare, CentredWithTheOddColumnCutAtTheRight) {
    using settings::dialogs::PhotoSquare;
    EXPECT_EQ(settings::dialogs::centre_square(1000, 600), (PhotoSquare{200, 0, 600}));
    EXPECT_EQ(settings::dialogs::centre_square(301, 200), (PhotoSquare{50, 0, 200}));
    EXPECT_EQ(settings::dialogs::centre_square(200, 301), (PhotoSquare{0, 50, 200}));
    EXPECT_EQ(settings::dialogs::centre_square(0, 10), (PhotoSquare{}));
}

TEST(ProfilePhotoLanding, ALaterSuccessClearsTheLineAndAFailureKeepsTheEarlierPhoto) {
    const std::string saved_locale = i18n::current_locale();
    i18n::set_current_locale("en");
    settings::DialogState dialog;
    dialog.open = true;
    settings::dialogs::apply_profile_photo(dialog, std::nullopt);
    EXPECT_EQ(settings::dialog_error(dialog),
              settings::DialogError::general("Use a PNG, JPEG or WebP image."));
    EXPECT_FALSE(dialog.chosen_photo);

    const auto bytes = prepare_profile_photo(QString());  // no file: nothing
    EXPECT_FALSE(bytes);
    settings::ChosenPhoto first{{0xFF, 0xD8, 1}, nullptr};
    settings::dialogs::apply_profile_photo(dialog, first);
    EXPECT_EQ(settings::dialog_error(dialog).kind, settings::DialogError::Kind::None);
    ASSERT_TRUE(dialog.chosen_photo);

    settings::dialogs::apply_profile_photo(dialog, std::nullopt);
    EXPECT_EQ(settings::dialog_error(dialog).kind, settings::DialogError::Kind::General);
    ASSERT_TRUE(dialog.chosen_photo);
    EXPECT_EQ(dialog.chosen_photo->bytes, first.bytes);
    i18n::set_current_locale(saved_locale);
}

}  // namespace
}  // namespace kestrava::settings_view

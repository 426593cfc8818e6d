// Icon normalisation over images made in the test: tile sizes, trimming and placement, the
// formats taken and refused, the size limits, SVG sniffing and rendering, and the SVG pass
// that keeps files, URLs and text out of the renderer.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include "icons/normalize_icon.hpp"
#include "icons/svg_prepass.hpp"
#include "site_fetch_fixture.hpp"

namespace kestrava::testing_support {
namespace {

using icons::normalize_icon;
using icons::NormalizedIcon;

// Encodes in memory through the Qt image plugin for the given format. The check on save is
// non-fatal, so a missing plugin (WEBP and TIFF come from Qt's separate image formats module) is
// reported with the format's name and the caller still gets whatever bytes were written.
std::vector<std::uint8_t> encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return {bytes.begin(), bytes.end()};
}

// Each char converts to the unsigned byte with the same bits, so the byte-order mark in the SVG
// cases arrives as EF BB BF.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The fill is needed because a new QImage holds uninitialised pixels. ARGB32 keeps the colour's
// alpha, which the transparent and alpha 1 images depend on.
QImage filled(int w, int h, QColor colour) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

// Naming PNG makes any other encoding decode to a null image. Converting to ARGB32 gives every
// tile the same format, which comparing two tiles with == needs, since QImage counts differing
// formats as unequal.
QImage decoded(const NormalizedIcon& icon) {
    return QImage::fromData(icon.data.data(), static_cast<int>(icon.data.size()), "PNG")
        .convertToFormat(QImage::Format_ARGB32);
}

// The box of pixels with alpha above 0.
QRect visible_box(const QImage& img) {
    // Starts as a null rectangle, which a union ignores, so the first visible pixel sets the box.
    // A fully transparent image returns it still null.
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
    return box;
}

// Tests go through this wrapper so that every accepted icon is also checked for its PNG type and
// byte limit. A refusal passes through as nullopt for the caller to judge.
std::optional<NormalizedIcon> normalized(const std::vector<std::uint8_t>& bytes,
                                         std::optional<std::string_view> type = std::nullopt) {
    auto out = normalize_icon(bytes, type);
    if (out) {
        EXPECT_EQ(out->media_type, "image/png");
        EXPECT_LE(out->data.size(), icons::kMaxIconBytes);
    }
    return out;
}

// A little-endian ICO holding PNG entries.
std::vector<std::uint8_t> ico_of(const std::vector<QImage>& images) {
    std::vector<std::vector<std::uint8_t>> pngs;
    for (const auto& i : images) pngs.push_back(encoded(i, "PNG"));
    // The image count is written in one byte followed by a zero high byte, so the list must stay
    // below 256 images.
    std::vector<std::uint8_t> out = {0, 0, 1, 0, static_cast<std::uint8_t>(images.size()), 0};
    // Image data begins after the 6-byte header and one 16-byte entry per image: one image starts
    // at 22, three start at 6 + 48 = 54. Each entry then moves the offset on by its PNG's size.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Width and height have one byte each, so sides up to 255 are stored as they are; 256
        // would wrap to 0, which the ICO format reads as 256.
        out.insert(out.end(), {static_cast<std::uint8_t>(images[i].width()),
                               static_cast<std::uint8_t>(images[i].height()), 0, 0, 1, 0, 32, 0});
        le32(static_cast<std::uint32_t>(pngs[i].size()));
        le32(offset);
        offset += static_cast<std::uint32_t>(pngs[i].size());
    }
    // The PNGs must follow in the order of their entries, because the offsets were added up in
    // that order.
    for (const auto& p : pngs) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(NormalizeIcon, OpaqueArtworkFillsTheTileAndTransparentArtworkSitsInTheMiddle) {
    // Opaque 200 × 100 in three bands: scaled to 256 × 128, its middle (the green band) is kept.
    QImage bands = filled(200, 100, Qt::green);
    {
        QPainter p(&bands);
        p.fillRect(0, 0, 40, 100, Qt::red);
        p.fillRect(160, 0, 40, 100, Qt::blue);
    }
    // The painted 200 × 100 part is what counts, not the 300 × 200 canvas. Trimmed and fitted into
    // 80 × 80 it becomes 80 × 40, and centring on 128 gives x = (128 - 80) / 2 = 24 and y = (128 -
    // 40) / 2 = 44.
    QImage logo = filled(300, 200, Qt::transparent);
    QPainter(&logo).fillRect(50, 50, 200, 100, QColor(20, 40, 200));
    QImage rounded = filled(180, 180, Qt::transparent);
    {
        QPainter p(&rounded);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 30, 30));
        p.drawRoundedRect(QRectF(0, 0, 180, 180), 30, 30);
    }
    // The faintest pixel that still counts as visible: it is trimmed to and enlarged like any
    // other artwork, to 80 × 80 at 24, 24.
    QImage faint = filled(1, 1, QColor(10, 20, 30, 1));

    struct Case {
        const char* name;
        QImage image;
        int side;
        QRect box;  // visible pixels on the tile
    };
    const Case cases[] = {
        {"opaque 200 x 100", bands, 128, QRect(0, 0, 128, 128)},
        {"opaque 16 x 16 favicon", filled(16, 16, Qt::darkCyan), 128, QRect(0, 0, 128, 128)},
        {"transparent 200 x 100 logo", logo, 128, QRect(24, 44, 80, 40)},
        {"180 x 180 with transparent corners", rounded, 128, QRect(24, 24, 80, 80)},
        {"one pixel of alpha 1", faint, 128, QRect(24, 24, 80, 80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto icon = normalized(encoded(c.image, "PNG"));
        ASSERT_TRUE(icon);
        const QImage tile = decoded(*icon);
        EXPECT_EQ(tile.size(), QSize(c.side, c.side));
        EXPECT_EQ(visible_box(tile), c.box);
    }
    // Dereferenced without a check because the loop above has already required an icon for this
    // same image.
    const QImage middle = decoded(*normalized(encoded(bands, "PNG")));
    // Both edge columns are tested as well as the centre. The crop keeps scaled columns 64 to 191,
    // so column 0 comes from about x = 50 of the source and column 127 from about x = 149, both
    // inside the green band at 40 to 159. The thresholds leave room for resampling.
    for (int x : {0, 64, 127}) {
        SCOPED_TRACE(x);
        const QColor px = middle.pixelColor(x, 64);
        EXPECT_GT(px.green(), 240);
        EXPECT_LT(px.red(), 16);
        EXPECT_LT(px.blue(), 16);
        EXPECT_EQ(px.alpha(), 255);
    }
    // Enlarging must not strengthen the pixel: its alpha stays 1.
    EXPECT_EQ(decoded(*normalized(encoded(faint, "PNG"))).pixelColor(64, 64).alpha(), 1);
}

// The declared type decides nothing here: a PNG labelled text/html is taken, while BMP, TIFF and
// AVIF are refused even under their correct types.
TEST(NormalizeIcon, TakesTheFiveFormatsByTheirFirstBytesOnly) {
    const QImage art = filled(64, 64, QColor(250, 120, 10));
    const auto png = encoded(art, "PNG");
    std::vector<std::uint8_t> avif = {0,   0,   0, 0x1C, 'f', 't', 'y', 'p', 'a', 'v',
                                      'i', 'f', 0, 0,    0,   0,   'm', 'i', 'f', '1'};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string_view> type;
        bool usable;
    };
    // The size rows show a limit of 1024 on each side, inclusive, rather than on area: 2000 x 10
    // is refused with 20,000 pixels while 1024 x 1024 passes with over a million. The 40 bytes of
    // the short PNG cover its signature and header chunk, 33 bytes together, so its start looks
    // right and the decoding has to fail.
    const Case cases[] = {
        {"png", png, std::nullopt, true},
        {"png served as text/html", png, "text/html", true},
        {"jpeg", encoded(art, "JPG"), std::nullopt, true},
        {"webp", encoded(art, "WEBP"), std::nullopt, true},
        {"ico", ico_of({art}), std::nullopt, true},
        {"bmp", encoded(art, "BMP"), "image/bmp", false},
        {"tiff", encoded(art, "TIFF"), "image/tiff", false},
        {"avif", avif, "image/avif", false},
        {"png cut short", {png.begin(), png.begin() + 40}, std::nullopt, false},
        {"empty", {}, "image/png", false},
        {"fully transparent", encoded(filled(32, 32, Qt::transparent), "PNG"), std::nullopt, false},
        {"2000 x 10 png", encoded(filled(2000, 10, Qt::red), "PNG"), std::nullopt, false},
        {"10 x 1025 png", encoded(filled(10, 1025, Qt::red), "PNG"), std::nullopt, false},
        {"1024 x 1024 png", encoded(filled(1024, 1024, Qt::red), "PNG"), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto icon = normalized(c.bytes, c.type);
        EXPECT_EQ(icon.has_value(), c.usable);
        if (icon) {
            EXPECT_EQ(decoded(*icon).size(), QSize(128, 128));
        }
    }
}

// The largest entry stands in the middle of the list, so taking the first or the last one would
// give red or green.
TEST(NormalizeIcon, AnIcoGivesItsLargestEntry) {
    const auto icon =
        normalized(ico_of({filled(16, 16, Qt::red), filled(48, 48, Qt::blue), filled(32, 32, Qt::green)}));
    ASSERT_TRUE(icon);
    EXPECT_EQ(decoded(*icon).pixelColor(64, 64), QColor(Qt::blue));
}

TEST(NormalizeIcon, BusyArtworkStepsDownUntilItFits) {
    // Random colours hardly compress, so the 128 tile exceeds the byte limit. The fixed seed
    // repeats the same noise on each run, and the forced alpha of FF keeps the image opaque, so it
    // fills the tile without being trimmed.
    QImage noise(128, 128, QImage::Format_ARGB32);
    QRandomGenerator random(83);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) noise.setPixel(x, y, 0xFF000000u | (random.generate() & 0xFFFFFFu));
    const auto icon = normalized(encoded(noise, "PNG"));
    ASSERT_TRUE(icon);
    const int side = decoded(*icon).width();
    EXPECT_LE(side, 96);
    // Any of the smaller steps is accepted, as the one that fits depends on how well the PNG
    // encoder does; normalized() has already checked the byte limit.
    EXPECT_TRUE(side == 96 || side == 64 || side == 48 || side == 32) << side;
}

// Rounded corners leave the raster transparent there, so it is trimmed and inset.
constexpr const char* kSvgRect =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="32"><rect width="64" height="32" rx="4" fill="#1060f0"/></svg>)";

TEST(NormalizeIcon, SvgIsRecognisedByItsHeadAndRenderedAt128) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string_view> type;
        // The visible box expected on the tile, or nullopt where the document must be refused.
        std::optional<QRect> box;
    };
    const std::string doc = kSvgRect;
    // The 64 × 32 drawing is fitted to 80 × 40, hence the box at 24, 44. Unlike for raster images,
    // the declared type matters when a comment comes first, and it is compared case-sensitively.
    // In the row with 600 dashes, <svg begins only at byte 628. The entity row is refused although
    // the entity is never used.
    const Case cases[] = {
        {"plain", doc, std::nullopt, QRect(24, 44, 80, 40)},
        {"byte-order mark, line breaks and spaces first", "\xEF\xBB\xBF\r\n  \t" + doc, std::nullopt,
         QRect(24, 44, 80, 40)},
        {"xml declaration first", "<?xml version=\"1.0\"?>\n<!-- logo -->\n" + doc, std::nullopt,
         QRect(24, 44, 80, 40)},
        {"xml declaration without svg in the head",
         "<?xml version=\"1.0\"?><!--" + std::string(600, '-') + "-->" + doc, std::nullopt, std::nullopt},
        {"a comment first, served as image/svg+xml", "<!-- x -->" + doc, "image/svg+xml",
         QRect(24, 44, 80, 40)},
        {"the same served as IMAGE/SVG+XML", "<!-- x -->" + doc, "IMAGE/SVG+XML", std::nullopt},
        {"0 x 0",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"><rect width="9" height="9"/></svg>)",
         std::nullopt, std::nullopt},
        {"not well-formed", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect></svg>", std::nullopt,
         std::nullopt},
        {"entity declarations",
         "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaaaaaa\">]><svg "
         "xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
         "<rect width=\"8\" height=\"8\"/></svg>",
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto icon = normalized(bytes_of(c.text), c.type);
        // Fatal on a mismatch, so an icon present below means the box is present too and can be
        // dereferenced.
        ASSERT_EQ(icon.has_value(), c.box.has_value());
        if (icon) {
            EXPECT_EQ(visible_box(decoded(*icon)), *c.box);
        }
    }
}

// Adds nothing to the site server fixture but a suite name of its own.
class SvgPassFixture : public SiteServerFixture {};

// Each case adds one forbidden element to the same drawing and expects a tile identical to that of
// the drawing alone, so anything let through shows as changed pixels or as a connection to the
// server.
TEST_F(SvgPassFixture, ReferencedImagesUrlsAndTextNeverReachTheRenderer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString red_file = dir.filePath("red.png");
    // The file must really exist, or the cases naming it would pass simply because nothing could
    // be loaded.
    ASSERT_TRUE(filled(64, 64, Qt::red).save(red_file));
    const std::string file_url = "file://" + red_file.toStdString();
    const std::string server_url = "https://127.0.0.1:" + std::to_string(server->port());
    const auto small_red = encoded(filled(8, 8, Qt::red), "PNG");
    const std::string data_url =
        "data:image/png;base64," +
        QByteArray(reinterpret_cast<const char*>(small_red.data()), qsizetype(small_red.size()))
            .toBase64()
            .toStdString();
    good_icon(
        "icons.test", "/a.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" id="a"><rect width="64" height="64" fill="red"/></svg>)");

    // The drawing holds a use of its own #dot, so the baseline also covers a reference inside the
    // document, which must survive the pass.
    const std::string open =
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" height="64">)"
        R"(<defs><circle id="dot" cx="32" cy="32" r="8" fill="#00c040"/></defs><rect x="8" y="8" width="48" height="48" fill="#1040c0"/>)"
        R"(<use xlink:href="#dot"/>)";
    const std::string close = "</svg>";
    const std::string plain = open + close;
    struct Case {
        const char* name;
        std::string extra;
    };
    // The additions are mostly red over a blue and green drawing, so a leak is visible. The
    // rectangle with the outside fill has opacity 0 and leaves no mark either way; for it the
    // connection count is the telling check.
    const Case cases[] = {
        {"image naming a file",
         "<image href=\"" + red_file.toStdString() + "\" width=\"64\" height=\"64\"/>"},
        {"image with a file URL", "<image xlink:href=\"" + file_url + "\" width=\"64\" height=\"64\"/>"},
        {"image with data", "<image xlink:href=\"" + data_url + "\" width=\"64\" height=\"64\"/>"},
        {"use naming the test server", "<use xlink:href=\"" + server_url + "/a.svg#a\"/>"},
        {"use naming a file", "<use href=\"" + file_url + "#a\"/>"},
        {"text", "<text x=\"4\" y=\"30\" font-size=\"30\" fill=\"red\">Hi</text>"},
        {"foreignObject and script",
         "<foreignObject width=\"64\" height=\"64\"><div xmlns=\"http://www.w3.org/1999/xhtml\">x</div>"
         "</foreignObject><script>alert(1)</script>"},
        {"style with an import", "<style>@import url(" + server_url + "/s.css); rect { fill: red; }</style>"},
        {"fill with an outside url",
         "<rect width=\"64\" height=\"64\" fill=\"url(" + server_url + "/p.svg#g)\" opacity=\"0\"/>"},
    };
    const auto baseline = normalized(bytes_of(plain));
    ASSERT_TRUE(baseline);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto icon = normalized(bytes_of(open + c.extra + close));
        ASSERT_TRUE(icon);
        EXPECT_EQ(decoded(*icon), decoded(*baseline));
    }
    // Checked once after the loop, so it covers the baseline and all the cases together.
    EXPECT_EQ(server->connections(), 0u);
    // Without the pass the renderer would draw the file: the cases above are not vacuous.
    const std::string with_image =
        open + "<image xlink:href=\"" + red_file.toStdString() + "\" width=\"64\" height=\"64\"/>" + close;
    // Renders a document directly, without the pass or any trimming, to show what the renderer
    // does by itself.
    auto raw = [](const std::string& doc) {
        QSvgRenderer renderer(QByteArray::fromStdString(doc));
        QImage out(64, 64, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter p(&out);
        renderer.render(&p);
        return out;
    };
    EXPECT_NE(raw(with_image), raw(plain));
    const auto cleaned = icons::svg_prepass(QByteArray::fromStdString(with_image));
    ASSERT_TRUE(cleaned);
    // The pass has to be selective: the image element is gone while the local #dot reference is
    // still there.
    EXPECT_FALSE(cleaned->contains("<image"));
    EXPECT_TRUE(cleaned->contains("#dot"));
}

}  // namespace
}  // namespace kestrava::testing_support

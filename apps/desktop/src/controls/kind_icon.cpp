/*
 * Picks and paints the tile for an item. One function turns the item into a description of sizes,
 * colour and image, and the painter, the widget's size and its object name all follow from that
 * description, so they cannot disagree. The image lookups are plain tables indexed by kind or
 * brand.
 */
#include "controls/kind_icon.hpp"

#include <QPainter>
#include <QPainterPath>

namespace kestrava::controls {

namespace {
constexpr std::string_view kGlyphs[] = {
    "kinds/login.svg",   "kinds/secure-note.svg", "kinds/credit-card.svg", "kinds/identity.svg",
    "kinds/api-key.svg", "kinds/account.svg",     "kinds/wifi.svg"};
// Indexed by item kind, in the order of kGlyphs. The Ink enumeration has Wi-Fi before account, so
// an offset from Ink::KindLogin would not do instead.
constexpr Ink kKindInks[] = {Ink::KindLogin,  Ink::KindSecureNote, Ink::KindCreditCard, Ink::KindIdentity,
                             Ink::KindApiKey, Ink::KindAccount,    Ink::KindWifi};
// In the order of CardBrand, whose value is the index; a new brand needs its entry at the same
// place.
constexpr std::string_view kBrands[] = {"card-brands/visa.svg",      "card-brands/mastercard.svg",
                                        "card-brands/amex.svg",      "card-brands/elo.svg",
                                        "card-brands/hipercard.svg", "card-brands/diners.svg",
                                        "card-brands/discover.svg",  "card-brands/jcb.svg",
                                        "card-brands/unionpay.svg",  "card-brands/maestro.svg"};
}  // namespace

std::string_view kind_glyph_asset(std::uint8_t kind) {
    // Kinds past the table fall on its last entry: 9 becomes 6, the Wi-Fi glyph, and kind_ink
    // clamps alike so that glyph and colour match.
    return kGlyphs[std::min<std::uint8_t>(kind, 6)];
}
Ink kind_ink(std::uint8_t kind) {
    return kKindInks[std::min<std::uint8_t>(kind, 6)];
}
std::string_view card_brand_asset(CardBrand brand) {
    return kBrands[std::size_t(brand)];
}

KindIconLook kind_icon_look(const KindIcon& icon) {
    KindIconLook look;
    look.side = icon.large ? 36 : 28;
    look.content_side = look.side;
    // A site icon wins over a brand, and a brand over the kind. The first two fill the whole tile,
    // while a glyph is smaller and leaves the kind's colour around it.
    if (icon.icon) {
        look.background = Ink::Card;
        look.content = KindIconContent::SiteIcon;
    } else if (icon.brand) {
        look.background = Ink::Tile;
        look.content = KindIconContent::BrandLogo;
        look.asset = card_brand_asset(*icon.brand);
        look.id = "card-brand";
    } else {
        look.background = kind_ink(icon.item_kind);
        look.content = KindIconContent::KindGlyph;
        look.asset = kind_glyph_asset(icon.item_kind);
        look.content_side = icon.large ? 28 : 22;
    }
    return look;
}

void paint_kind_icon(QPainter& p, QPointF top_left, const KindIcon& icon, qreal dpr) {
    const KindIconLook k = kind_icon_look(icon);
    const QRectF tile(top_left, QSizeF(k.side, k.side));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(tile, 8, 8);
    p.setClipPath(clip);
    p.fillRect(tile, look()(k.background));
    // Centres the content: a large glyph has (36 - 28) / 2 = 4 on each side, a small one (28 - 22)
    // / 2 = 3.
    const qreal inset = (k.side - k.content_side) / 2.0;
    const QRectF content(tile.topLeft() + QPointF(inset, inset), QSizeF(k.content_side, k.content_side));
    if (k.content == KindIconContent::SiteIcon) {
        // The optional holds an image here, since SiteIcon is chosen only when it does. The image
        // is stretched to the square whatever its proportions.
        p.drawImage(content, *icon.icon);
    } else {
        p.drawPixmap(content.topLeft(), full_color_image(k.asset, k.content_side, k.content_side, dpr));
    }
    p.restore();
}

KindIconWidget::KindIconWidget(KindIcon icon, QWidget* parent) : QWidget(parent), icon_(std::move(icon)) {
    const auto k = kind_icon_look(icon_);
    if (!k.id.empty()) setObjectName(QString::fromUtf8(k.id.data(), qsizetype(k.id.size())));
    setFixedSize(k.side, k.side);
}

QSize KindIconWidget::sizeHint() const {
    const int side = kind_icon_look(icon_).side;
    return {side, side};
}

void KindIconWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_kind_icon(p, QPointF(0, 0), icon_, devicePixelRatioF());
}

QWidget* kind_icon_element(KindIcon icon, QWidget* parent) {
    return new KindIconWidget(std::move(icon), parent);
}

}  // namespace kestrava::controls

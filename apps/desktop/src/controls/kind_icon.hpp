// The square tile that stands for an item: its site icon, its card brand's logo, or its
// kind's glyph on the kind's colour.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string_view>

#include "controls/look.hpp"

class QPainter;

namespace kestrava::controls {

enum class CardBrand : std::uint8_t {
    Visa,
    Mastercard,
    Amex,
    Elo,
    Hipercard,
    Diners,
    Discover,
    Jcb,
    UnionPay,
    Maestro
};

struct KindIcon {
    std::optional<QImage> icon;
    std::optional<CardBrand> brand;
    std::uint8_t item_kind = 0;  // login 0 … account 5, Wi-Fi 6; above 5 draws as Wi-Fi
    bool large = false;
};

enum class KindIconContent { SiteIcon, BrandLogo, KindGlyph };

struct KindIconLook {
    int side = 28;
    Ink background = Ink::Card;
    KindIconContent content = KindIconContent::KindGlyph;
    std::string_view asset;  // the logo or glyph; empty for a site icon
    int content_side = 28;   // the image's side inside the tile
    std::string_view id;     // "card-brand" for a brand logo
};

[[nodiscard]] std::string_view kind_glyph_asset(std::uint8_t kind);
[[nodiscard]] Ink kind_ink(std::uint8_t kind);
[[nodiscard]] std::string_view card_brand_asset(CardBrand brand);
[[nodiscard]] KindIconLook kind_icon_look(const KindIcon& icon);
void paint_kind_icon(QPainter& painter, QPointF top_left, const KindIcon& icon, qreal dpr);

class KindIconWidget : public QWidget {
    Q_OBJECT
  public:
    explicit KindIconWidget(KindIcon icon, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    KindIcon icon_;
};

[[nodiscard]] QWidget* kind_icon_element(KindIcon icon, QWidget* parent = nullptr);

}  // namespace kestrava::controls

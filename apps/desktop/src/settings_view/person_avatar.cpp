// The round avatar, painted.
#include "settings_view/person_avatar.hpp"

#include <QPainter>
#include <QPainterPath>

#include "controls/look.hpp"
#include "settings/space/people.hpp"

namespace kestrava::settings_view {

namespace {

// Paints either the picture or the text, never both: a non-null `picture` wins, and `text` is
// drawn only when the image is null. The widget keeps its own copies, so a repaint needs nothing
// from the caller.
class RoundAvatar final : public QWidget {
  public:
    RoundAvatar(QImage picture, QString text, int diameter, int font_px, QWidget* parent)
        : QWidget(parent), picture_(std::move(picture)), text_(std::move(text)), font_px_(font_px) {
        setFixedSize(diameter, diameter);
        // What the circle holds, for whoever reads the widget rather than its pixels.
        setProperty("avatarText", picture_.isNull() ? text_ : QString());
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()));
        if (!picture_.isNull()) {
            // The clip has to be set before the image is drawn, or the picture's corners would
            // show outside the circle.
            p.setClipPath(circle);
            // Scaling to device pixels keeps the picture sharp on dense screens: a square picture
            // in a 40 px circle at ratio 2 is scaled to 80 by 80, then drawn into the 40 px
            // logical rectangle.
            p.drawImage(rect(), picture_.scaled(size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding,
                                                Qt::SmoothTransformation));
            return;
        }
        p.fillPath(circle, controls::look()(controls::Ink::MutedBackground));
        p.setPen(controls::look()(controls::Ink::MutedForeground));
        p.setFont(controls::ui_font(font_px_, 600));
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

  private:
    QImage picture_;
    QString text_;
    int font_px_;
};

}  // namespace

QWidget* person_avatar(const QImage* picture, const QString& name_or_email, int diameter, int font_px,
                       int /*line_px*/, QWidget* parent) {
    // Named so that the bytes outlive the `string_view` that `initials_of` reads.
    const QByteArray utf8 = name_or_email.toUtf8();
    const auto initials =
        settings::space::initials_of(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    // A null pointer becomes a null `QImage`, which is what makes the widget fall back to the
    // initials.
    return new RoundAvatar(picture != nullptr ? *picture : QImage(), QString::fromStdString(initials),
                           diameter, font_px, parent);
}

QWidget* monogram_avatar(const QString& text, int diameter, QWidget* parent) {
    // The font follows the circle, rounded down: 40 px gives 13. The floor of 1 matters for tiny
    // circles, where 3 px would otherwise give 0.
    return new RoundAvatar(QImage(), text, diameter, std::max(1, int(diameter * 0.33)), parent);
}

}  // namespace kestrava::settings_view

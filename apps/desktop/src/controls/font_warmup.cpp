/*
 * Draws fonts into a throwaway image, one per turn of the event loop, so that the work is spread
 * out between other events. The progress lives in a shared record that each queued timer holds,
 * and it is freed when no further turn is queued. The after-paint variant waits in an event filter
 * for the window's first paint and then starts the same chain.
 */
#include "controls/font_warmup.hpp"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <utility>

namespace kestrava::controls {

namespace {

struct Warmup {
    QPointer<QWidget> window;
    std::vector<QFont> fonts;
    std::function<bool()> go_on;
    std::function<void(const QFont&)> warmed;
    std::size_t next = 0;
};

void warm_next(const std::shared_ptr<Warmup>& w) {
    // Any of these ends the chain for good, as nothing queues another turn. With three fonts, the
    // first is drawn within the caller's turn and a last timer finds next at 3 and stops.
    if (!w->window || w->next >= w->fonts.size() || (w->go_on && !w->go_on())) return;
    const QFont& font = w->fonts[w->next++];
    warm_font(font, w->window->devicePixelRatioF());
    if (w->warmed) w->warmed(font);
    // Without a live context the timer would call on regardless.
    if (w->window) QTimer::singleShot(0, w->window.data(), [w] { warm_next(w); });
}

class AfterFirstPaint : public QObject {
  public:
    AfterFirstPaint(QWidget* window, std::vector<QFont> fonts, std::function<void(const QFont&)> warmed)
        : QObject(window), fonts_(std::move(fonts)), warmed_(std::move(warmed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == parent()) {
            auto* window = static_cast<QWidget*>(watched);
            // The filter sees the paint before the window does, so the zero timer puts the warming
            // after it. The fonts are moved out here, hence the filter must be removed at once.
            QTimer::singleShot(0, window,
                               [window, fonts = std::move(fonts_), warmed = std::move(warmed_)]() mutable {
                                   warm_fonts_in_turns(window, std::move(fonts), {}, std::move(warmed));
                               });
            watched->removeEventFilter(this);
            // Deletion is deferred because this object's own method is still running.
            deleteLater();
        }
        return false;
    }

  private:
    std::vector<QFont> fonts_;
    std::function<void(const QFont&)> warmed_;
};

}  // namespace

void warm_font(const QFont& font, double pixel_ratio) {
    static const QString text = [] {
        QString t;
        for (char16_t c = u' '; c <= u'~'; ++c) t += QChar(c);
        return t;
    }();
    QImage image(QSize(1600, 32) * pixel_ratio, QImage::Format_ARGB32_Premultiplied);
    // Makes the painter scale as it would on the window, so glyphs are rasterised at the window's
    // pixel size; at ratio 1.5 the image is 2400 by 48 pixels.
    image.setDevicePixelRatio(pixel_ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.drawText(QPointF(0, 24), text);
}

void warm_fonts_in_turns(QWidget* window, std::vector<QFont> fonts, std::function<bool()> go_on,
                         std::function<void(const QFont&)> warmed) {
    warm_next(
        std::make_shared<Warmup>(Warmup{window, std::move(fonts), std::move(go_on), std::move(warmed), 0}));
}

void warm_fonts_after_paint(QWidget* window, std::vector<QFont> fonts,
                            std::function<void(const QFont&)> warmed) {
    window->installEventFilter(new AfterFirstPaint(window, std::move(fonts), std::move(warmed)));
}

}  // namespace kestrava::controls

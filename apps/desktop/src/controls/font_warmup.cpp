#include "controls/font_warmup.hpp"

#include <QEvent>
#include <QFontMetrics>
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
    std::function<void(const QFont&)> warmed;
    std::size_t next = 0;
};

QString printable_letters() {
    QString text;
    for (char16_t c = 0x20; c < 0x7f; ++c) text.append(QChar(c));
    text.append(QChar(0x2026));  // …
    text.append(QChar(0x2014));  // —
    return text;
}

void warm_next(const std::shared_ptr<Warmup>& w) {
    if (!w->window || w->next >= w->fonts.size()) return;
    const QFont& font = w->fonts[w->next++];
    static const QString letters = printable_letters();
    const QFontMetrics metrics(font);
    // The window's own format, so its glyphs are the ones cached.
    QImage image(metrics.horizontalAdvance(letters) + 8, metrics.height() + 4,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(font);
        painter.drawText(QPoint(4, metrics.ascent() + 2), letters);
    }
    if (w->warmed) w->warmed(font);
    // Without a live context the timer would call on regardless.
    if (w->window) QTimer::singleShot(0, w->window.data(), [w] { warm_next(w); });
}

class AfterFirstPaint : public QObject {
  public:
    AfterFirstPaint(QWidget* window, std::shared_ptr<Warmup> warmup)
        : QObject(window), warmup_(std::move(warmup)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == parent()) {
            auto warmup = warmup_;
            QTimer::singleShot(0, warmup->window, [warmup] { warm_next(warmup); });
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

  private:
    std::shared_ptr<Warmup> warmup_;
};

}  // namespace

void warm_fonts_after_paint(QWidget* window, std::vector<QFont> fonts,
                            std::function<void(const QFont&)> warmed) {
    auto warmup = std::make_shared<Warmup>(Warmup{window, std::move(fonts), std::move(warmed), 0});
    window->installEventFilter(new AfterFirstPaint(window, std::move(warmup)));
}

}  // namespace kestrava::controls

/*
 * Lays out and paints a QR matrix as black squares on a white rounded one. paintEvent asks
 * qr_geometry for whole-pixel positions at each paint, and the view keeps the matrix it was moved.
 */
#include "controls/qr_code.hpp"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kestrava::controls {

QrGeometry qr_geometry(int n, int width, int height) {
    QrGeometry g;
    // The 8 extra modules are the quiet zone, 4 on each side. For n = 21, 248 / 29 gives 8 px
    // modules and a side of 232, so a 248 px widget leaves an 8 px margin.
    g.module = std::max(1, kQrSide / (n + 8));
    g.side = g.module * (n + 8);
    g.left = int(std::lround((width - g.side) / 2.0));
    g.top = int(std::lround((height - g.side) / 2.0));
    return g;
}

QrCodeView::QrCodeView(QrMatrix matrix, QWidget* parent) : QWidget(parent), matrix_(std::move(matrix)) {
    setFixedSize(kQrSide, kQrSide);
}

void QrCodeView::paintEvent(QPaintEvent*) {
    const QrGeometry g = qr_geometry(matrix_.n, width(), height());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRect(g.left, g.top, g.side, g.side), 12, 12);
    // Smoothing serves the rounded corners only; modules are filled without it to keep hard edges.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int r = 0; r < matrix_.n; ++r) {
        for (int c = 0; c < matrix_.n; ++c) {
            if (!matrix_.dark[std::size_t(r) * std::size_t(matrix_.n) + std::size_t(c)]) continue;
            p.fillRect(QRect(g.left + g.module * (c + 4), g.top + g.module * (r + 4), g.module, g.module),
                       Qt::black);
        }
    }
}

QrCodeView* qr_code_view(QrMatrix matrix, QWidget* parent) {
    return new QrCodeView(std::move(matrix), parent);
}

}  // namespace kestrava::controls

#include "controls/qr_code.hpp"

#include "kestrava/vault/support/secret.hpp"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace kestrava::controls {

std::expected<QrMatrix, std::string> encode_qr(std::string_view text) {
    // The text may carry a secret (an add-device link holds the account key): the one copy made
    // here wipes itself. Mixed segment modes keep the code small; a text holding a NUL, which
    // the string form would cut, goes in as bytes.
    const vault::SecretString owned(text);
    QRcode* made = text.find('\0') == std::string_view::npos
                       ? QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
                       : QRcode_encodeData(int(owned.size()), reinterpret_cast<const unsigned char*>(owned.data()), 0,
                                           QR_ECLEVEL_M);
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(made, &QRcode_free);
    if (!code) return std::unexpected(std::string("could not encode the QR code: ") + std::strerror(errno));
    QrMatrix m;
    m.n = code->width;
    m.dark.resize(std::size_t(m.n) * std::size_t(m.n));
    for (std::size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
    return m;
}

QrGeometry qr_geometry(int n, int width, int height) {
    QrGeometry g;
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
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int r = 0; r < matrix_.n; ++r) {
        for (int c = 0; c < matrix_.n; ++c) {
            if (!matrix_.dark[std::size_t(r) * std::size_t(matrix_.n) + std::size_t(c)]) continue;
            p.fillRect(QRect(g.left + g.module * (c + 4), g.top + g.module * (r + 4), g.module, g.module), Qt::black);
        }
    }
}

QrCodeView* qr_code_view(QrMatrix matrix, QWidget* parent) { return new QrCodeView(std::move(matrix), parent); }

}  // namespace kestrava::controls

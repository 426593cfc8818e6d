// QR codes drawn crisply on whole pixels inside a fixed square.
#pragma once

#include <QWidget>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::controls {

struct QrMatrix {
    int n = 0;               // modules per side
    vault::SecretBits dark;  // n × n, row-major; wiped when released (it reads back as the text)
};

// Encodes text (as bytes) at error-correction level M in the smallest version that holds it;
// fails for a text longer than version 40 holds. Every buffer on the way is wiped.
[[nodiscard]] std::expected<QrMatrix, std::string> encode_qr(std::string_view text);

inline constexpr int kQrSide = 248;

struct QrGeometry {
    int module = 1;  // px per module
    int side = 0;    // px of the white square (4 modules of quiet zone each side)
    int left = 0, top = 0;
};
[[nodiscard]] QrGeometry qr_geometry(int n, int width, int height);

class QrCodeView : public QWidget {
    Q_OBJECT
  public:
    explicit QrCodeView(QrMatrix matrix, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {kQrSide, kQrSide}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QrMatrix matrix_;
};

[[nodiscard]] QrCodeView* qr_code_view(QrMatrix matrix, QWidget* parent = nullptr);

}  // namespace kestrava::controls

// The mail badge where an invitation's picture would be: a 36-pixel circle holding the mail icon.
#pragma once

#include <QWidget>

namespace kestrava::controls {

class MailBadge final : public QWidget {
  public:
    explicit MailBadge(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrava::controls

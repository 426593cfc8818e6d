// The window that opens first until the sign-in window (subsystem 16) and the command window
// (subsystem 9) exist: the product's mark and name in the interface language.
#pragma once

#include <QWidget>

namespace kestrava::app {
class Globals;
}

namespace kestrava::startup {

class StartWindow : public QWidget {
    Q_OBJECT
public:
    // `has_account`: this computer holds an account (the command window will open here).
    StartWindow(const app::Globals& globals, bool has_account, QWidget* parent = nullptr);
};

}  // namespace kestrava::startup

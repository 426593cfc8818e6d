// Keeps Qt's active window in step with the window that receives the keys. Main thread.
#pragma once

class QEvent;
class QObject;

namespace kestrava::window {

// Qt can lose a window's activation: a window hidden and shown again quickly keeps the window
// system's input focus and Qt's focus window, while QApplication's active window stays empty,
// so no focus widget, key binding or window shortcut answers. A key that Qt delivers to a
// window is proof that the window has the keys: such a window becomes the active one again
// before the key goes on. Returns whether it did.
bool activate_window_receiving(QObject* watched, const QEvent* event);

// Applies `activate_window_receiving` to every key of the application; once, at start-up. The
// filter installed, owned by the application.
QObject* keep_active_window_with_the_keys();

}  // namespace kestrava::window

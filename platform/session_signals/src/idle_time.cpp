// Idle time through XScreenSaverQueryInfo on a connection of our own.
#include "kestrava/platform/idle_time.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <cstring>

namespace kestrava::platform {

namespace {

// On Wayland, X11 sees only the input of X clients, so its idle time says nothing.
bool wayland_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type != nullptr && std::strcmp(type, "wayland") == 0;
}

}  // namespace

X11IdleTime::X11IdleTime() {
    if (wayland_session()) return;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    display_ = display;
    int event_base = 0;
    int error_base = 0;
    usable_ = XScreenSaverQueryExtension(display, &event_base, &error_base) != 0;
}

X11IdleTime::~X11IdleTime() {
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

double X11IdleTime::idle_seconds() {
    if (!usable_) return NAN;
    auto* display = static_cast<Display*>(display_);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr) return NAN;
    double seconds = NAN;
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0) {
        seconds = static_cast<double>(info->idle) / 1000.0;
    }
    XFree(info);
    return seconds;
}

}  // namespace kestrava::platform

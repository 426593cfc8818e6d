// Which settings stores a finished sync run reloads, from its change marks. Qt-free; main
// thread.
#pragma once

#include <functional>

namespace kestrava::backup {

// The marks of a run: it applied server items, or the devices, the account or the spaces and
// groups changed.
struct StoreMarks {
    bool applied = false;
    bool devices = false;
    bool account = false;
    bool circles = false;
};

// Each store reloads by its own rules (nothing while no window uses it); the counter tells the
// space views to redraw.
struct StoreRefresh {
    std::function<void()> person;
    std::function<void()> devices;
    std::function<void()> spaces;
    std::function<bool()> spaces_in_use;
    std::function<void()> bump_spaces_revision;
};

// The account changed: person, then devices when they changed, then spaces. Otherwise devices
// when they changed and spaces when the circles did. Then the counter moves when the spaces
// store is in use and the run applied items or changed circles.
void refresh_stores(const StoreRefresh& stores, const StoreMarks& marks);

}  // namespace kestrava::backup

/*
 * Adds the step to the section's index, then brings the sum back into range by wrapping round or
 * by clamping.
 */
#include "settings/section_steps.hpp"

#include <algorithm>

namespace kestrava::settings {

SettingsSection stepped_section(SettingsSection from, int step, bool wrap) {
    constexpr int count = int(kSectionCount);
    const int moved = int(from) + step;
    // `%` keeps the sign in C++, so `count` is added before the second `%`: from index 0 with step
    // -1, the remainder -1 becomes `count - 1`, the last section.
    if (wrap) return SettingsSection(((moved % count) + count) % count);
    return SettingsSection(std::clamp(moved, 0, count - 1));
}

}  // namespace kestrava::settings

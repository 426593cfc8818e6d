// A hot-key registrar double: grabs are recorded, some combinations are "held by another
// client", and the layout in force is whatever the test puts in.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "kestrava/platform/hot_keys.hpp"

namespace kestrava::testing_support {

// Stands in for the system's key grabbing with plain lists that a test fills and reads directly. A
// combination in held_elsewhere fails with AlreadyHeld and is not recorded; others join grabbed
// until ungrab removes them.
class FakeRegistrar : public platform::HotKeyRegistrar {
  public:
    std::vector<platform::GrabKey> grabbed;
    std::vector<platform::GrabKey> held_elsewhere;
    std::shared_ptr<platform::KeyboardLayout> layout;
    std::expected<void, platform::HotKeyError> grab(const platform::GrabKey& key) override {
        if (std::ranges::find(held_elsewhere, key) != held_elsewhere.end()) {
            return std::unexpected(
                platform::HotKeyError{platform::HotKeyErrorKind::AlreadyHeld, "BadAccess"});
        }
        grabbed.push_back(key);
        return {};
    }
    std::expected<void, platform::HotKeyError> ungrab(const platform::GrabKey& key) override {
        // Removes every equal entry, and succeeds even for a key that was not grabbed.
        std::erase(grabbed, key);
        return {};
    }
    std::optional<std::uint8_t> keycode_for_keysym(std::uint32_t) override { return 200; }
    std::unique_ptr<platform::KeyboardLayout> current_layout() override {
        if (!layout) return nullptr;
        // The caller must own what it gets while the test keeps its layout, so this wrapper holds
        // a share and forwards to it; later changes to that object show through.
        struct Shared : platform::KeyboardLayout {
            std::shared_ptr<platform::KeyboardLayout> l;
            std::optional<char32_t> character(std::uint32_t c, bool s) const override {
                return l->character(c, s);
            }
        };
        auto s = std::make_unique<Shared>();
        s->l = layout;
        return s;
    }
};

}  // namespace kestrava::testing_support

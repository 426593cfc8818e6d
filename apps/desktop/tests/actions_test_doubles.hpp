// Shared by the item-action tests: a queue of waiting code links and the default key map.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "command/actions/browser_link.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::testing_support {

struct FakeCodeLinks final : command::actions::CodeLinkQueue {
    std::vector<command::actions::CodeLink> links;
    std::optional<command::actions::CodeLink> oldest() const override {
        if (links.empty()) return std::nullopt;
        return links.front();
    }
    void drop_oldest() override { links.erase(links.begin()); }
    std::size_t size() const override { return links.size(); }
};

inline const keymap::KeyMap& default_keymap() {
    static const keymap::KeyMap map = [] {
        keymap::KeyMap m;
        EXPECT_TRUE(keymap::bind_all(m));
        return m;
    }();
    return map;
}

}  // namespace kestrava::testing_support

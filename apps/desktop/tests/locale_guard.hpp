// Switches the interface language for one test and puts the earlier one back.
#pragma once

#include <string>
#include <utility>

#include "i18n/translations.hpp"

namespace kestrava::testing_support {

struct LocaleGuard {
    std::string saved = i18n::current_locale();
    explicit LocaleGuard(std::string tag) { i18n::set_current_locale(std::move(tag)); }
    ~LocaleGuard() { i18n::set_current_locale(saved); }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;
};

}  // namespace kestrava::testing_support

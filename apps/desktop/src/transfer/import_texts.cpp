#include "transfer/import_texts.hpp"

#include "i18n/translations.hpp"

namespace kestrava::transfer {

std::string_view import_error_key(vault::transfer::ImportError error) {
    using enum vault::transfer::ImportError;
    switch (error) {
        case Unrecognized: return "errors.importUnrecognized";
        case Encrypted: return "errors.importEncrypted";
        case Invalid: return "errors.importInvalid";
        case TooLarge: return "errors.importTooLarge";
        case WrongPassword: return "errors.importWrongPassword";
        case NewerVersion: return "errors.importNewerVersion";
        case Unreadable: return "errors.importUnreadable";
    }
    return "errors.internal";
}

std::string import_error_text(vault::transfer::ImportError error) { return i18n::tr(import_error_key(error)); }

std::string internal_error_text() { return i18n::tr("errors.internal"); }

std::string count_text(std::string_view one, std::string_view many, std::uint64_t count) {
    if (count == 1) return i18n::tr(one);
    const std::string n = std::to_string(count);
    return i18n::tr(many, {{"count", n}});
}

}  // namespace kestrava::transfer

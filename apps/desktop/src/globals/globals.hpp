// Application globals: one value per type, kept by the application and reached from the main
// thread. Observers connect to `changed`; an absent global asked for is a programming error.
#pragma once

#include <QObject>
#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <source_location>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace kestrava::globals {

// Every global type names itself with `static constexpr std::string_view kGlobalName`.
template <typename T>
concept GlobalType = requires {
    { T::kGlobalName } -> std::convertible_to<std::string_view>;
};

// Writes the line and ends the program through the panic hook, tagged with `where`.
[[noreturn]] void stop_program(std::string_view prefix, std::string_view name, std::string_view suffix,
                               const std::source_location& where = std::source_location::current());

class Globals : public QObject {
    Q_OBJECT
  public:
    template <GlobalType T>
    T& set(T value) {
        auto holder = std::make_shared<T>(std::move(value));
        T& ref = *holder;
        values_[std::type_index(typeid(T))] = std::move(holder);
        emit changed(QString::fromUtf8(T::kGlobalName.data(), qsizetype(T::kGlobalName.size())));
        return ref;
    }

    template <GlobalType T>
    [[nodiscard]] bool has() const {
        return values_.contains(std::type_index(typeid(T)));
    }

    template <GlobalType T>
    [[nodiscard]] T* try_get() const {
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // Stops with "no state of type <name> exists" when the global is missing.
    template <GlobalType T>
    [[nodiscard]] T& get(const std::source_location& where = std::source_location::current()) const {
        if (T* value = try_get<T>()) return *value;
        stop_program("no state of type ", T::kGlobalName, " exists", where);
    }

    // Stops with "no global added for <name>" when the global is missing.
    template <GlobalType T>
    void remove(const std::source_location& where = std::source_location::current()) {
        if (values_.erase(std::type_index(typeid(T))) == 0) {
            stop_program("no global added for ", T::kGlobalName, "", where);
        }
        emit changed(QString::fromUtf8(T::kGlobalName.data(), qsizetype(T::kGlobalName.size())));
    }

    // Tells the observers of T that it changed in place.
    template <GlobalType T>
    void notify() {
        emit changed(QString::fromUtf8(T::kGlobalName.data(), qsizetype(T::kGlobalName.size())));
    }

  signals:
    void changed(const QString& global_name);

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace kestrava::globals

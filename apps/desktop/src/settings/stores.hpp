// The settings stores: data the settings window shows that comes from the service (the
// person, the devices, the spaces). A refresh starts one load on the "kestrava-api" pool and
// applies its result on the main thread; a refresh during a load is remembered once.
#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace kestrava::settings::stores {

struct NotLoaded {
    friend bool operator==(NotLoaded, NotLoaded) = default;
};
struct Failed {
    friend bool operator==(Failed, Failed) = default;
};

template <typename T>
struct Store {
    std::variant<NotLoaded, T, Failed> value;
    std::uint64_t generation = 0;
    bool active = false;
    bool loading = false;
    bool again = false;
    // Called after every applied completion, so that the windows redraw.
    std::function<void()> notify;
};

// What a load carries from its start: the generation and a copy of the value shown.
template <typename T>
struct LoadStart {
    std::uint64_t generation = 0;
    std::optional<T> previous;
};

// Start of a refresh (main thread): nothing for a missing or inactive store; during a load
// it sets `again`; otherwise it sets `loading` and returns what the load needs.
template <typename T>
std::optional<LoadStart<T>> begin_refresh(Store<T>* store) {
    if (store == nullptr || !store->active) return std::nullopt;
    if (store->loading) {
        store->again = true;
        return std::nullopt;
    }
    LoadStart<T> start{store->generation, std::nullopt};
    if (const T* shown = std::get_if<T>(&store->value)) start.previous = *shown;
    store->loading = true;
    return start;
}

// Completion (main thread): a result for another generation is dropped; a failure shows
// only while nothing was loaded; `refresh_again` runs once when a refresh came meanwhile.
template <typename T>
void finish_refresh(Store<T>& store, std::uint64_t generation, std::expected<T, std::string> result,
                    const std::function<void()>& refresh_again) {
    if (store.generation != generation) return;
    store.loading = false;
    if (result) {
        store.value = std::move(*result);
    } else if (!std::holds_alternative<T>(store.value)) {
        store.value = Failed{};
    }
    if (store.again) {
        store.again = false;
        refresh_again();
    }
    if (store.notify) store.notify();
}

// Replaces the store by a fresh one in place: nothing loaded, not active, the next generation,
// so that a load still running is dropped when it ends. The observers' hook stays.
template <typename T>
void reset_store(Store<T>& store) {
    Store<T> fresh;
    fresh.generation = store.generation + 1;
    fresh.notify = std::move(store.notify);
    store = std::move(fresh);
}

// The pool of the async work; its threads are named "kestrava-api".
QThreadPool& api_pool();
// Names the calling pool thread and gives it the crash handler's alternate stack.
void name_api_thread();

// Refreshes `store` with `loader` (previous value -> new value or the error text, already
// written to standard error); the result is applied on `context`'s thread while it exists.
template <typename T, typename Loader>
void refresh_store(Store<T>* store, QObject* context, Loader loader) {
    auto start = begin_refresh(store);
    if (!start) return;
    QtConcurrent::run(&api_pool(),
                      [loader, previous = std::move(start->previous)]() -> std::expected<T, std::string> {
                          name_api_thread();
                          return loader(previous);
                      })
        // On the application, not `context`: Qt asserts when a context dies before the load ends.
        .then(QCoreApplication::instance(), [store, context, guard = QPointer<QObject>(context), loader,
                                             generation =
                                                 start->generation](std::expected<T, std::string> r) {
            if (!guard) return;
            finish_refresh(*store, generation, std::move(r), [&] { refresh_store(store, context, loader); });
        });
}

}  // namespace kestrava::settings::stores

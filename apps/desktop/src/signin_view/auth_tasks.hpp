// Running a blocking service step on the "kestrava-api" pool and applying its outcome on the
// main thread while the view that asked still exists. An outcome that finds the view gone is
// dropped with its values (an opened vault closes with it).
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QtConcurrent>
#include <functional>
#include <memory>

#include "account/call_error.hpp"
#include "settings/stores.hpp"

namespace kestrava::signin_view {

// `work` runs on the pool; a step that throws counts as Internal. `apply` runs on the main
// thread only while `context` lives.
template <typename T, typename Work, typename Apply>
void run_step(QObject* context, Work work, Apply apply) {
    auto shared_work = std::make_shared<Work>(std::move(work));
    QPointer<QObject> guard(context);
    QtConcurrent::run(&settings::stores::api_pool(),
                      [shared_work]() -> T {
                          settings::stores::name_api_thread();
                          try {
                              return (*shared_work)();
                          } catch (...) {
                              return T(std::unexpected(account::CallError::internal()));
                          }
                      })
        // On the application, not `context`: Qt asserts when a context dies before the work ends.
        .then(QCoreApplication::instance(), [guard, apply = std::move(apply)](T outcome) mutable {
            if (guard) apply(std::move(outcome));
        });
}

// The outcome of a step without a value, as the forms take it: none for success.
inline std::optional<account::CallError> failure_of(const std::expected<void, account::CallError>& r) {
    if (r) return std::nullopt;
    return r.error();
}

}  // namespace kestrava::signin_view

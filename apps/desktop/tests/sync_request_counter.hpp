// A `Syncing` global whose run requests are only counted: every request asks whether a run can
// start, is counted there, and is told no.
#pragma once

#include "syncing/syncing.hpp"

namespace kestrava::syncing::testing {

inline Syncing& install_counting_syncing(globals::Globals& globals, int& requests, SyncView view = {}) {
    SyncServices services;
    services.can_start_run = [&requests] {
        ++requests;
        return false;
    };
    auto& record = install_syncing(globals, std::move(services));
    record.view = std::move(view);
    return record;
}

}  // namespace kestrava::syncing::testing

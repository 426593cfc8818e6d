// A sync record with every outside service faked: a vault that is open or locked, a pending
// count and a cursor the test sets, a clock it moves, the runs started, the standard-error
// lines, the message reports, the listener starts and aborts, and each view notification.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "crash/report_message.hpp"
#include "syncing/sync_run.hpp"
#include "syncing/sync_scheduler.hpp"
#include "syncing/sync_state.hpp"

namespace kestrava::syncing::testing {

using namespace std::chrono_literals;

struct Report {
    std::string message, detail;
    friend bool operator==(const Report&, const Report&) = default;
};

class SyncRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        crash::set_message_sink([this](std::string_view m, std::string_view d) {
            reports.push_back({std::string(m), std::string(d)});
        });
        auto& s = sync.services;
        s.can_start_run = [this] { return vault_open; };
        s.pending_change_count = [this] { return vault_open ? std::optional(pending) : std::nullopt; };
        s.sync_cursor = [this] { return cursor; };
        s.start_run = [this](const RunStart& start) { runs.push_back(start); };
        s.start_listener = [this]() -> std::optional<ListenerHandle> {
            ++listener_starts;
            return ListenerHandle{[this] { ++listener_aborts; }};
        };
        s.settle_spare_keys = [this] { ++spare_key_settles; };
        s.refresh_stores = [this](bool, bool, bool, bool) { ++store_refreshes; };
        s.view_changed = [this] { ++view_notices; };
        s.error_line = [this](std::string_view line) { lines.emplace_back(line); };
        s.now = [this] { return clock; };
        s.wall_now = [this] { return wall; };
    }
    void TearDown() override { crash::set_message_sink({}); }

    // Ends the oldest started run that has not ended yet.
    void end_run(const RunResult& result) {
        ASSERT_LT(ended, runs.size());
        const RunStart start = runs[ended++];
        finish_run(sync, start, result);
    }
    static RunResult success(sync::SyncReport report = {}) { return {std::move(report), {}}; }
    static RunResult failure(RunFailure::Kind kind, std::string code, std::string text) {
        return {std::nullopt, RunFailure{kind, std::move(code), std::move(text)}};
    }
    static RunResult offline() { return failure(RunFailure::Kind::Offline, "", "Offline"); }
    static RunResult server(const std::string& code) {
        return failure(RunFailure::Kind::Server, code, "Server(\"" + code + "\")");
    }

    Syncing sync;
    bool vault_open = true;
    std::uint64_t pending = 0;
    std::optional<std::uint64_t> cursor = 5;
    MonoTime clock = MonoTime{} + 1000s;
    WallTime wall = WallTime{} + 1'750'000'000s;
    std::vector<RunStart> runs;
    std::size_t ended = 0;
    std::vector<std::string> lines;
    std::vector<Report> reports;
    int listener_starts = 0, listener_aborts = 0, spare_key_settles = 0, store_refreshes = 0,
        view_notices = 0;
};

}  // namespace kestrava::syncing::testing

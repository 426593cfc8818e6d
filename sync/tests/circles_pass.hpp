// The circle part of a sync pass, for the spaces calls' tests: the account's page read, the
// circles' signers trusted on first sight and the circles cached, as the engine's pass does it.
// Counts its runs.
#pragma once

#include <memory>

#include "kestrava/sync/engine/circle_cache.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"
#include "sharing_support.hpp"

namespace kestrava::sync::testing {

struct CirclesPass {
    std::shared_ptr<int> runs = std::make_shared<int>(0);
    SyncPass pass;
};

inline CirclesPass circles_pass(Person& p) {
    CirclesPass out;
    out.pass = [&p, runs = out.runs](const ServiceClient& c,
                                     std::string_view token) -> SyncResult<SyncReport> {
        ++*runs;
        auto page = request_json<SyncJson>(c, Method::Get, "v1/sync?cursor=0", token);
        if (!page) return std::unexpected(std::move(page.error()));
        auto groups = merge_group_lists(page->groups, page->everyone);
        if (auto f =
                fetch_user_keys(p.vault->shared(), c, token, collect_circle_signers(page->spaces, groups));
            !f)
            return std::unexpected(std::move(f.error()));
        auto stored = p.vault->shared().with_unlocked(
            [&](vault::db::OpenVault& v) -> vault::db::VaultResult<SyncResult<bool>> {
                return store_circles(v, page->spaces, groups);
            });
        if (!stored) return std::unexpected(SyncError::vault(stored.error()));
        if (!*stored) return std::unexpected(std::move(stored->error()));
        SyncReport report;
        report.circles_changed = **stored;
        return report;
    };
    return out;
}

inline SpaceCall call_of(Person& p) {
    return SpaceCall{p.client, p.token(), p.vault->shared(), p.account.identity_epoch};
}

}  // namespace kestrava::sync::testing

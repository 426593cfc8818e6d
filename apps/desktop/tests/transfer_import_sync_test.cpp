// An import reaching another device of the account through the stand-in run as a process:
// device A imports a CSV export into Personal through the import controller, the engine's push
// steps send what the import queued, and device B's pull shows the same items. The application
// has no sync loop yet, so the test drives the engine's steps itself: each queued content change
// prepared, written with PUT v1/items/{id} and finished; B's first sync page staged and applied.
// Into a shared space, the engine's whole pass runs on each device instead.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../../sync/tests/circles_pass.hpp"
#include "../../../sync/tests/engine_support.hpp"
#include "i18n/translations.hpp"
#include "kestrava/sync/engine/item_push.hpp"
#include "kestrava/sync/engine/pulled_rows.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "transfer/import_flow.hpp"
#include "transfer_import_support.hpp"

namespace kestrava::transfer {
namespace {

using sync::testing::in_vault;
using sync::testing::Person;
using vault::db::OpenVault;

class ImportSyncTest : public sync::testing::StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        i18n::set_current_locale("en");
    }

    Person& a() { return owner(); }
    Person& b() {
        if (!b_) b_ = std::make_unique<Person>(sync::testing::second_device(s(), owner()));
        return *b_;
    }

    // An import of `csv` into Personal on device `p`, through the preview to the done step (or
    // only to the preview when nothing is new).
    void import_on(Person& p, std::string_view csv, std::size_t expect_new,
                   std::optional<ImportSpace> into = {}) {
        ImportServices services;
        services.run_job = [this](Job job) { jobs.run(std::move(job)); };
        // The holder outlives the flow; the pointer shares nothing.
        services.open_vault = [&p] {
            return std::shared_ptr<vault::db::SharedVault>(std::shared_ptr<void>(), &p.vault->shared());
        };
        services.run_started = [] {};
        services.run_ended = [] {};
        services.log_import_failure = [](const sync::SyncError& e) { ADD_FAILURE() << e.message(); };
        services.log_vault_read_failure = [](const std::string& m) { ADD_FAILURE() << m; };
        std::vector<ImportSpace> offered;
        if (into) offered.push_back(*into);
        auto flow = std::make_shared<ImportFlow>(std::move(services), ImportWindowEffects{}, offered);
        const auto path = folder.path() / "export.csv";
        testing_support::write_bytes(path, csv);
        ASSERT_TRUE(flow->choose_pressed());
        flow->file_chosen(path);
        jobs.drain();
        const auto* preview = std::get_if<StepPreview>(&flow->state().step);
        ASSERT_NE(preview, nullptr);
        ASSERT_EQ(preview->preview.items.size(), expect_new);
        if (expect_new == 0) return;
        if (into) flow->pick(1);
        flow->confirm();
        jobs.drain();
        ASSERT_TRUE(std::holds_alternative<StepDone>(flow->state().step));
    }

    // One push pass of device A: every queued content change sent and finished; the count sent.
    std::size_t push_all(Person& p) {
        auto queued = in_vault(p, [](OpenVault& v) { return vault::db::list_pending(v); });
        EXPECT_TRUE(queued.has_value());
        std::size_t sent = 0;
        for (const auto& change : queued.value_or(std::vector<vault::db::PendingChange>{})) {
            if (change.target.kind != vault::db::PendingTarget::Kind::Content) continue;
            auto upload = in_vault(p, [&](OpenVault& v) -> sync::SyncResult<std::optional<sync::ItemUpload>> {
                auto ring = sync::load_space_keys(v);
                if (!ring) return std::unexpected(ring.error());
                return sync::prepare_item_push(v, *ring, change.target.item, p.account.identity_epoch);
            });
            EXPECT_TRUE(upload.has_value()) << upload.error().message();
            if (!upload || !upload->has_value()) continue;
            auto request = sync::authorized_request(p.client, sync::Method::Put,
                                                    sync::item_path(change.target.item.bytes), p.token());
            EXPECT_TRUE(request.has_value());
            if (!request) continue;
            sync::attach_json(*request, sync::build_item_upload_json(sync::item_write_of(**upload)));
            auto out = sync::check_item_upload(*request);
            EXPECT_TRUE(std::holds_alternative<sync::ItemAccepted>(out));
            if (!std::holds_alternative<sync::ItemAccepted>(out)) continue;
            auto done = in_vault(p, [&](OpenVault& v) {
                return sync::finish_item_push(v, **upload, std::get<sync::ItemAccepted>(out).response.item);
            });
            EXPECT_TRUE(done.has_value()) << done.error().message();
            ++sent;
        }
        return sent;
    }

    // Device B's pull of its first page, staged and applied.
    void pull(Person& p) {
        const auto page = sync::testing::sync_page(s(), p);
        sync::SyncReport report;
        auto staged =
            in_vault(p, [&](OpenVault& v) { return sync::stage_pulled_items(v, page.items, report); });
        ASSERT_TRUE(staged.has_value()) << staged.error().message();
        auto applied = in_vault(p, [&](OpenVault& v) { return sync::apply_server_rows(v, report); });
        ASSERT_TRUE(applied.has_value()) << applied.error().message();
        EXPECT_EQ(report.failed, 0u);
    }

    static std::vector<std::string> titles(Person& p) {
        auto items =
            in_vault(p, [](OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
        EXPECT_TRUE(items.has_value());
        std::vector<std::string> out;
        for (const auto& item : items.value_or(std::vector<vault::Item>{}))
            out.emplace_back(item.title.view());
        std::ranges::sort(out);
        return out;
    }

    testing_support::TempFolder folder;
    testing_support::ManualJobs jobs;
    std::unique_ptr<Person> b_;
};

TEST_F(ImportSyncTest, ImportedItemsReachTheSecondDevice) {
    // 27 rows: the write takes two batches, and the pass sends every item of both.
    import_on(a(), testing_support::csv_of(27), 27);
    const auto imported = titles(a());
    ASSERT_EQ(imported.size(), 27u);
    EXPECT_EQ(push_all(a()), 27u);
    auto left = in_vault(a(), [](OpenVault& v) { return vault::db::list_pending(v); });
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->empty()) << "every imported item was sent";

    pull(b());
    EXPECT_EQ(titles(b()), imported);
    auto on_b =
        in_vault(b(), [](OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
    ASSERT_TRUE(on_b.has_value());
    const auto mail =
        std::ranges::find_if(*on_b, [](const vault::Item& i) { return i.title.view() == "Site 3"; });
    ASSERT_NE(mail, on_b->end());
    const auto* login = std::get_if<vault::Login>(&mail->content);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->username.view(), "user 3");
    EXPECT_EQ(login->password.view(), "pw3");

    // The same export imported on B now finds nothing new: the pulled items count as its own.
    import_on(b(), testing_support::csv_of(27), 0);
}

TEST_F(ImportSyncTest, ImportedIntoASharedSpaceTheItemsLandThereOnTheSecondDevice) {
    // The engine's whole pass on each device, as the application runs it after a change.
    const auto pass_a = sync::sync_pass_over(a().vault->shared(), a().account.identity_epoch);
    auto space = sync::submit_new_space(sync::testing::call_of(a()), pass_a, "Shared", false);
    ASSERT_TRUE(space.has_value()) << space.error().message();
    import_on(a(), testing_support::csv_of(3), 3, ImportSpace{*space, "Shared"});
    auto pushed = pass_a(a().client, a().token());
    ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
    auto left = in_vault(a(), [](OpenVault& v) { return vault::db::list_pending(v); });
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->empty()) << "the pass sent every imported item";

    const auto pass_b = sync::sync_pass_over(b().vault->shared(), b().account.identity_epoch);
    auto pulled = pass_b(b().client, b().token());
    ASSERT_TRUE(pulled.has_value()) << pulled.error().message();
    auto on_b =
        in_vault(b(), [](OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
    ASSERT_TRUE(on_b.has_value());
    ASSERT_EQ(on_b->size(), 3u);
    for (const auto& item : *on_b) {
        SCOPED_TRACE(std::string(item.title.view()));
        auto row = in_vault(b(), [&](OpenVault& v) { return vault::db::read_server_item(v, item.id); });
        ASSERT_TRUE(row.has_value() && row->has_value());
        EXPECT_EQ((*row)->owner, (vault::Member{vault::MemberKind::Space, *space}))
            << "the item belongs to the space";
    }
}

}  // namespace
}  // namespace kestrava::transfer

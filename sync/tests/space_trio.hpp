// Three real accounts through the running stand-in: A (the owner) made the space "Shared" with
// its everyone group, C joined it as an admin and holds its key, B as a plain member; A made the
// group "G" and an item of the space whose key is granted to the space's key.
#pragma once

#include <gtest/gtest.h>

#include "circles_pass.hpp"
#include "kestrava/sync/spaces/rotations.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "space_checks.hpp"
#include "space_people.hpp"

namespace kestrava::sync::testing {

using vault::db::OpenVault;

class SpaceTrio : public StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        if (HasFatalFailure()) return;
        b_ = std::make_unique<Person>(make_person(s(), "b@example.com"));
        c_ = std::make_unique<Person>(make_person(s(), "c@example.com"));
        pass_a_ = circles_pass(owner());
        auto id = submit_new_space(call_of(owner()), pass_a_.pass, "Shared", false);
        ASSERT_TRUE(id.has_value()) << id.error().message();
        space_ = *id;
        for (auto [p, role] : {std::pair{&c(), "admin"}, std::pair{&b(), "member"}}) {
            auto inv = standin::invite(s(), owner().account, standin::TestCircle{space_, space_, 1, {}, {}},
                                       p->account, role);
            ASSERT_TRUE(inv) << inv.error();
            ASSERT_TRUE(standin::accept_invitation(s(), p->account, *inv));
        }
        ASSERT_TRUE(give_member_key(call_of(owner()), space_, c().id()));
        // A's user gave C the key and typed B's address: A has met both, so what A does on its
        // own (rotations, the everyone group) reaches them.
        auto met = find_people(owner().vault->shared(), owner().client, owner().token(), "b@example.com");
        ASSERT_TRUE(met.has_value()) << met.error().message();
        auto group = create_group(call_of(owner()), pass_a_.pass, space_, "G");
        ASSERT_TRUE(group.has_value()) << group.error().message();
        group_ = *group;
        upload_space_item();
    }

    Person& b() { return *b_; }
    Person& c() { return *c_; }

    // An item of the space, made by A, its key granted to the space's key at epoch 1.
    void upload_space_item() {
        vault::PublicKey space_pk{};
        under_lock(owner().vault->shared(), [&](OpenVault& v) {
            auto circles = load_circles(v);
            ASSERT_TRUE(circles.has_value());
            for (const auto& sp : circles->spaces)
                if (sp.id == space_) space_pk = sp.public_key;
        });
        item_ = vault::new_item_id().bytes;
        ItemWrite w;
        w.version = 1;
        w.key_epoch = item_key_.epoch;
        const std::string text = R"({"title":"shared"})";
        auto sealed = vault::seal_item(
            item_key_, item_, 1, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        ASSERT_TRUE(sealed.has_value());
        w.ciphertext = *sealed;
        w.signature =
            vault::sign_item_version(owner().account.keyset.signing_key,
                                     vault::ItemVersion{item_, vault::Owner{vault::MemberKind::Space, space_},
                                                        1, 1, owner().id(), *sealed});
        const vault::Grantee to_space{vault::GranteeKind::Space, space_};
        auto wrapped = vault::wrap_item_key(item_key_, item_, to_space, 1, space_pk);
        ASSERT_TRUE(wrapped.has_value());
        w.owner_access = KeyWrapBody{
            1, *wrapped,
            vault::sign_item_access(owner().account.keyset.signing_key,
                                    vault::ItemAccessGrant{item_, to_space, vault::ShareLevel::Manage, 1, 1,
                                                           *wrapped, owner().id()})};
        w.owner_space = space_;
        w.previous = SealedVersionBody{w.ciphertext, w.signature, std::nullopt};
        auto request = authorized_request(owner().client, Method::Put, item_path(item_), owner().token());
        ASSERT_TRUE(request.has_value());
        attach_json(*request, build_item_upload_json(w));
        auto outcome = check_item_upload(*request);
        ASSERT_TRUE(std::holds_alternative<ItemAccepted>(outcome));
    }

    std::size_t rotations_sent(std::string_view tail) {
        std::size_t n = 0;
        for (const auto& r : s().requests())
            if (r.method == "POST" && r.target.ends_with(tail)) ++n;
        return n;
    }

    std::unique_ptr<Person> b_, c_;
    CirclesPass pass_a_;
    IdBytes space_{}, group_{}, item_{};
    vault::ItemKey item_key_ = new_item_key();
};

}  // namespace kestrava::sync::testing

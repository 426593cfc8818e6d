// The space operations: each one's argument record and its request over the sync library.
#include "space_calls/spaces.hpp"

namespace kestrava::space_calls {

using sync::IdBytes;
using sync::SpaceCall;
using sync::SyncPass;

namespace {

// Runs the space, group and invitation calls of the sync library for the windows. An operation
// packs its arguments into a small record and hands it, with a captureless request, to
// run_space_request, which reads the record as const on the pool, so a repeated attempt sends the
// same values. Changing a role and deleting a space go through run_for_window instead, because a
// password has to be checked on the pool before their record is complete. fetch_space_invitations
// uses neither and blocks its caller's thread. Operations share the record types, so a field named
// `space` may carry a group's id.
struct SpaceIdArgs {
    IdBytes space{};
};
// `space` is a group's id when add_person_to_group fills this, and `person` is an invitation's id
// when cancel_invitation does. Both fields are IdBytes, so the compiler does not catch swapped
// values.
struct SpacePersonArgs {
    IdBytes space{};
    IdBytes person{};
};
// `space` is the space to rename or to create a group in, but the group itself in rename_group;
// `text` is the new name.
struct SpaceNameArgs {
    IdBytes space{};
    std::string text;
};
// `confirmation` stays empty when the role changes without a password; the request then passes a
// null proof.
struct RoleChangeArgs {
    IdBytes space{};
    IdBytes person{};
    SpaceRole role = SpaceRole::Member;
    std::optional<account::Confirmation> confirmation;
};
// The confirmation is not optional here, unlike in RoleChangeArgs: delete_space builds the record
// only after the password check has succeeded.
struct SpaceDeletionArgs {
    IdBytes space{};
    account::Confirmation confirmation;
};

// Dereferences `row` and `login_key` without a test, so pass only a confirmation that
// confirm_master_password returned as a success.
sync::AccountProof space_proof_of(const account::Confirmation& c) {
    return sync::AccountProof{*c.row, *c.login_key};
}

}  // namespace

void load_space(QObject* context, SpaceTarget target, IdBytes space, SpaceDone<sync::SpaceDetails> done) {
    run_space_request<sync::SpaceDetails>(
        context, std::move(target), SpaceIdArgs{space},
        [](const SpaceCall& call, const SyncPass&, const SpaceIdArgs& a) {
            return sync::fetch_space(call.client, call.token, call.vault, a.space);
        },
        std::move(done));
}

void fetch_member_items(QObject* context, SpaceTarget target, IdBytes space, IdBytes member,
                        SpaceDone<std::vector<sync::MemberItem>> done) {
    run_space_request<std::vector<sync::MemberItem>>(
        context, std::move(target), SpacePersonArgs{space, member},
        [](const SpaceCall& call, const SyncPass&, const SpacePersonArgs& a) {
            return sync::list_member_items(call.client, call.token, a.space, a.person);
        },
        std::move(done));
}

void list_outside_access(QObject* context, SpaceTarget target, IdBytes space,
                         SpaceDone<std::vector<sync::OutsidePerson>> done) {
    run_space_request<std::vector<sync::OutsidePerson>>(
        context, std::move(target), SpaceIdArgs{space},
        [](const SpaceCall& call, const SyncPass&, const SpaceIdArgs& a) {
            return sync::list_outside_access(call.client, call.token, call.vault, a.space);
        },
        std::move(done));
}

account::CallResult<std::vector<sync::IncomingInvitation>> fetch_space_invitations(
    account::AccountState& state, vault::db::SharedVault& vault) {
    // A named variable rather than a lambda written in the call: run_space_attempts takes the
    // request by non-const reference, which a temporary cannot bind to.
    auto request = [](const SpaceCall& call, const SyncPass&, const SpaceIdArgs&) {
        return sync::list_invitations(call.client, call.token, call.vault);
    };
    // The zeroed id only fills the Args parameter; the request leaves it unnamed and never reads
    // it.
    return run_space_attempts(state, vault, SpaceIdArgs{}, request);  // no argument of its own
}

void send_space_invitation(QObject* context, SpaceTarget target, std::string email, IdBytes space,
                           SpaceRole role, SpaceDone<void> done) {
    // The record owns the address, since the caller's string is gone by the time the pool runs the
    // request. Requests see it as const, so the first attempt cannot move the text away from the
    // second.
    struct Invitation {
        std::string email;
        IdBytes space{};
        SpaceRole role = SpaceRole::Member;
    };
    run_space_request<void>(
        context, std::move(target), Invitation{std::move(email), space, role},
        [](const SpaceCall& call, const SyncPass& pass, const Invitation& a) {
            return sync::invite_to_space(call, pass, a.space, a.email, a.role);
        },
        std::move(done));
}

void add_person_to_group(QObject* context, SpaceTarget target, IdBytes group, IdBytes person,
                         SpaceDone<void> done) {
    // The lambda spells out its return type because its two returns differ, std::unexpected and
    // SyncResult<void>, and deduction would fail.
    run_space_request<void>(
        context, std::move(target), SpacePersonArgs{group, person},
        [](const SpaceCall& call, const SyncPass& pass, const SpacePersonArgs& a) -> sync::SyncResult<void> {
            // The pass brings the group's current key and members before the grant is made.
            auto report = pass(call.client, call.token);
            // Ends the attempt with the pass's own error, before add_group_member is reached.
            if (!report) return std::unexpected(std::move(report.error()));
            // `a.space` holds the group's id here, as packed above. The role is fixed to Member,
            // so this operation cannot add anyone with another group role.
            return sync::add_group_member(call, a.space, a.person, GroupRole::Member);
        },
        std::move(done));
}

void confirm_member(QObject* context, SpaceTarget target, IdBytes space, IdBytes person,
                    SpaceDone<void> done) {
    run_space_request<void>(
        context, std::move(target), SpacePersonArgs{space, person},
        [](const SpaceCall& call, const SyncPass&, const SpacePersonArgs& a) {
            return sync::confirm_member(call, a.space, a.person);
        },
        std::move(done));
}

// The optional password decides the course. Without one the record goes out with no confirmation;
// with one the task first turns it into a confirmation and stores that in the record. Either way
// the attempts then run on the same pool thread.
void change_member_role(QObject* context, SpaceTarget target, IdBytes space, IdBytes person, SpaceRole role,
                        std::optional<vault::SecretString> password, SpaceDone<void> done) {
    auto request = [](const SpaceCall& call, const SyncPass& pass, const RoleChangeArgs& a) {
        std::optional<sync::AccountProof> proof;
        if (a.confirmation) proof.emplace(space_proof_of(*a.confirmation));
        // The pointer refers to the local `proof`, which lives until this call returns. Without a
        // password `confirmation` is empty, `proof` stays empty and nullptr is passed.
        return sync::change_member_role(call, pass, a.space, a.person, a.role, proof ? &*proof : nullptr);
    };
    // run_space_request would freeze the record on the main thread, before the password is
    // checked. Here the record is built inside the task, and the check stands outside
    // run_space_attempts, so a repeat after a renewed session reuses the confirmation instead of
    // needing the password again.
    run_for_window<void>(
        context,
        [target = std::move(target), space, person, role, password = std::move(password),
         request]() mutable -> account::CallResult<void> {
            RoleChangeArgs change{space, person, role, std::nullopt};
            if (password) {
                auto confirmed = account::confirm_master_password(*target.state, std::move(*password));
                // Destroys the moved-from secret at once, so the optional does not keep it through
                // the requests that follow.
                password.reset();
                // Returns before run_space_attempts, so a failed check never reaches the change
                // request.
                if (!confirmed) return std::unexpected(confirmed.error());
                change.confirmation = std::move(*confirmed);
            }
            // The record is complete from here on; both attempts read it through this const view.
            // It can live on the task's stack because run_space_attempts blocks until the last
            // attempt is over.
            const RoleChangeArgs& record = change;
            return run_space_attempts(*target.state, *target.vault, record, request);
        },
        std::move(done));
}

void remove_member(QObject* context, SpaceTarget target, IdBytes space, IdBytes person,
                   SpaceDone<void> done) {
    run_space_request<void>(
        context, std::move(target), SpacePersonArgs{space, person},
        [](const SpaceCall& call, const SyncPass& pass, const SpacePersonArgs& a) {
            return sync::remove_member(call, pass, a.space, a.person);
        },
        std::move(done));
}

void leave_space(QObject* context, SpaceTarget target, IdBytes space, SpaceDone<void> done) {
    run_space_request<void>(
        context, std::move(target), SpaceIdArgs{space},
        [](const SpaceCall& call, const SyncPass& pass, const SpaceIdArgs& a) {
            return sync::leave_space(call, pass, a.space);
        },
        std::move(done));
}

void revoke_outside_access(QObject* context, SpaceTarget target, IdBytes space, IdBytes person,
                           SpaceDone<void> done) {
    run_space_request<void>(
        context, std::move(target), SpacePersonArgs{space, person},
        [](const SpaceCall& call, const SyncPass& pass, const SpacePersonArgs& a) {
            return sync::revoke_outside_access(call, pass, a.space, a.person);
        },
        std::move(done));
}

void cancel_invitation(QObject* context, SpaceTarget target, IdBytes space, IdBytes invitation,
                       SpaceDone<void> done) {
    // The invitation's id travels in the `person` field, and the request below reads it back from
    // there.
    run_space_request<void>(
        context, std::move(target), SpacePersonArgs{space, invitation},
        [](const SpaceCall& call, const SyncPass&, const SpacePersonArgs& a) {
            return sync::cancel_invitation(call, a.space, a.person);
        },
        std::move(done));
}

void give_member_key(QObject* context, SpaceTarget target, IdBytes space, IdBytes person,
                     SpaceDone<void> done) {
    run_space_request<void>(
        context, std::move(target), SpacePersonArgs{space, person},
        [](const SpaceCall& call, const SyncPass&, const SpacePersonArgs& a) {
            return sync::give_member_key(call, a.space, a.person);
        },
        std::move(done));
}

void answer_invitation(QObject* context, SpaceTarget target, IdBytes invitation, bool accept,
                       std::optional<IdBytes> inviter, SpaceDone<void> done) {
    // `inviter` is passed on as given for a refusal too; nothing here ties it to `accept`.
    struct Answer {
        IdBytes invitation{};
        bool accept = false;
        std::optional<IdBytes> inviter;
    };
    run_space_request<void>(
        context, std::move(target), Answer{invitation, accept, inviter},
        [](const SpaceCall& call, const SyncPass& pass, const Answer& a) {
            return sync::answer_invitation(call, pass, a.invitation, a.accept, a.inviter);
        },
        std::move(done));
}

void create_space(QObject* context, SpaceTarget target, std::string name, bool family,
                  SpaceDone<IdBytes> done) {
    struct NewSpace {
        std::string name;
        bool family = false;
    };
    // IdBytes as the result type carries the id returned by submit_new_space through to `done`;
    // the operations with void report only success or an error.
    run_space_request<IdBytes>(
        context, std::move(target), NewSpace{std::move(name), family},
        [](const SpaceCall& call, const SyncPass& pass, const NewSpace& a) {
            return sync::submit_new_space(call, pass, a.name, a.family);
        },
        std::move(done));
}

void rename_space(QObject* context, SpaceTarget target, IdBytes space, std::string name,
                  SpaceDone<void> done) {
    run_space_request<void>(
        context, std::move(target), SpaceNameArgs{space, std::move(name)},
        [](const SpaceCall& call, const SyncPass& pass, const SpaceNameArgs& a) {
            return sync::rename_space(call, pass, a.space, a.text);
        },
        std::move(done));
}

void update_space_policies(QObject* context, SpaceTarget target, IdBytes space, sync::PoliciesJson rules,
                           SpaceDone<void> done) {
    struct Rules {
        IdBytes space{};
        sync::PoliciesJson rules;
    };
    // The policies are sent as the whole PoliciesJson given, with no merging here, so the caller
    // must supply every rule it wants to send.
    run_space_request<void>(
        context, std::move(target), Rules{space, rules},
        [](const SpaceCall& call, const SyncPass& pass, const Rules& a) {
            return sync::update_space_policies(call, pass, a.space, a.rules);
        },
        std::move(done));
}

// Follows the same course as change_member_role, except that the password is required, so there is
// no path to the request without a confirmation.
void delete_space(QObject* context, SpaceTarget target, IdBytes space, vault::SecretString password,
                  SpaceDone<void> done) {
    auto request = [](const SpaceCall& call, const SyncPass& pass, const SpaceDeletionArgs& a) {
        // The proof is built again for each attempt from the const record, so the first attempt
        // leaves the confirmation intact for the second.
        return sync::delete_space(call, pass, a.space, space_proof_of(a.confirmation));
    };
    // The closure is mutable for two reasons: the password is moved out of it, and `request` must
    // be a non-const lvalue for run_space_attempts. Having given up its password, the work can run
    // only once.
    run_for_window<void>(
        context,
        [target = std::move(target), space, password = std::move(password),
         request]() mutable -> account::CallResult<void> {
            auto confirmed = account::confirm_master_password(*target.state, std::move(password));
            // A wrong password or any other failed check leaves here, before the record exists and
            // before delete_space can be called.
            if (!confirmed) return std::unexpected(confirmed.error());
            const SpaceDeletionArgs record{space, std::move(*confirmed)};
            return run_space_attempts(*target.state, *target.vault, record, request);
        },
        std::move(done));
}

void create_group(QObject* context, SpaceTarget target, IdBytes space, std::string name,
                  SpaceDone<IdBytes> done) {
    run_space_request<IdBytes>(
        context, std::move(target), SpaceNameArgs{space, std::move(name)},
        [](const SpaceCall& call, const SyncPass& pass, const SpaceNameArgs& a) {
            return sync::create_group(call, pass, a.space, a.text);
        },
        std::move(done));
}

void rename_group(QObject* context, SpaceTarget target, IdBytes group, std::string name,
                  SpaceDone<void> done) {
    // The group's id goes into `space`; rename_group receives it as `a.space`.
    run_space_request<void>(
        context, std::move(target), SpaceNameArgs{group, std::move(name)},
        [](const SpaceCall& call, const SyncPass& pass, const SpaceNameArgs& a) {
            return sync::rename_group(call, pass, a.space, a.text);
        },
        std::move(done));
}

void delete_group(QObject* context, SpaceTarget target, IdBytes group, SpaceDone<void> done) {
    // The group's id takes the `space` field here as well. Passing a space's id would compile just
    // the same.
    run_space_request<void>(
        context, std::move(target), SpaceIdArgs{group},
        [](const SpaceCall& call, const SyncPass& pass, const SpaceIdArgs& a) {
            return sync::delete_group(call, pass, a.space);
        },
        std::move(done));
}

}  // namespace kestrava::space_calls

// The home notices' bars and the spare-keys card's contents.
#include "command/notice_bars.hpp"

#include "command/home_notices.hpp"
#include "i18n/translations.hpp"
#include "join/stored_recovery.hpp"

namespace kestrava::command {

namespace {

// Joins with a dash, so "home-notice" and 2 give "home-notice-2". Ids stay distinct only while
// each bar of a list passes its own index.
std::string notice_element_id(std::string_view name, std::size_t index) {
    return std::string(name) + "-" + std::to_string(index);
}

// Returns a reference, either into the row or to an empty string that is static so that it
// outlives the call. The result must not be kept longer than the row.
const std::string& row_email(const HomeNoticeRow& row) {
    static const std::string none;
    return row.texts.empty() ? none : row.texts[0];
}

// The second text is there only when the request came with a name. None here makes the callers
// fall back to the e-mail.
std::optional<std::string> row_name(const HomeNoticeRow& row) {
    if (row.texts.size() < 2) return std::nullopt;
    return shown_name(row.texts[1]);
}

NoticeBarSpec keeping_bar(const HomeNoticeRow& row, std::size_t index, bool busy) {
    const std::string& email = row_email(row);
    const auto name = row_name(row);
    // The name if one can be shown, else the e-mail, so the sentence has a subject even for a row
    // with a single text.
    const std::string whole = name.value_or(email);
    NoticeBarSpec bar{.id = notice_element_id("home-notice", index), .icon = "icons/clock.svg", .busy = busy};
    const NoticeBarAction decline{notice_element_id("home-notice-decline", index), i18n::tr("backup.decline"),
                                  NoticeActionKind::Decline};
    // Only a request still waiting for an answer gets the Agree button. An agreed one keeps
    // Decline alone, so the keeper can still back out.
    if (row.kind == kNoticeKeepAsked) {
        bar.text = i18n::tr("backup.asked", {{"name", whole}});
        bar.actions.push_back({notice_element_id("home-notice-agree", index), i18n::tr("backup.agree"),
                               NoticeActionKind::Agree});
    } else {
        bar.text = i18n::tr("backup.onItsWay", {{"name", whole}, {"short", first_word_or(name, email)}});
    }
    // Added after the branch so that Decline comes last in both forms, behind Agree where there is
    // one.
    bar.actions.push_back(decline);
    return bar;
}

}  // namespace

// Each case builds a whole bar, and the common tail adds its place in `rows`. Two counters run
// side by side: `i` over all rows, `index` over the keeping and invitation bars only. Revoked,
// asked, invitation as rows 0, 1, 2 give the ids "home-notice-revoked", "home-notice-0" and
// "home-notice-1", with `row` 0, 1 and 2.
std::vector<NoticeBarSpec> home_notice_bars(const std::vector<HomeNoticeRow>& rows, bool spare_key_busy) {
    std::vector<NoticeBarSpec> bars;
    std::size_t index = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const HomeNoticeRow& row = rows[i];
        NoticeBarSpec bar;
        switch (row.kind) {
            // The notices with fixed ids carry no index, so a second row of the same kind would
            // repeat the id.
            case kNoticeRevoked:
                bar = {.id = "home-notice-revoked",
                       .icon = "icons/shield-off.svg",
                       .title = i18n::tr("sync.revokedTitle"),
                       .text = i18n::tr("sync.revokedDescription")};
                break;
            case kNoticeSignedInAgain:
                bar = {.id = "home-notice-signed-in-again",
                       .icon = "icons/shield-check.svg",
                       .title = i18n::tr("sync.signedInAgainTitle"),
                       .text = i18n::tr("sync.signedInAgainText")};
                break;
            case kNoticeDeviceFile:
                bar = {.id = "home-notice-device-file",
                       .icon = "icons/shield-off.svg",
                       .title = i18n::tr("sync.deviceFileTitle"),
                       .text = i18n::tr("sync.deviceFileText")};
                break;
            case kNoticeSettingsReset:
                bar = {.id = "home-notice-settings-reset",
                       .icon = "icons/triangle-alert.svg",
                       .title = i18n::tr("settingsWindow.resetNoticeTitle"),
                       .text = i18n::tr("settingsWindow.resetNotice")};
                break;
            case kNoticeUnsent:
                bar = {.id = "home-notice-unsent",
                       .icon = "icons/triangle-alert.svg",
                       .title = i18n::tr("sync.unsentTitle"),
                       .text = i18n::tr("sync.unsentText")};
                break;
            // Needs at least three texts: the title, the people and the count of further items as
            // decimal text. `at` throws std::out_of_range on a shorter row instead of reading past
            // its end. The people are read only when `flag` is set.
            case kNoticeWaitingOnTrust: {
                const std::string& title = row.texts.at(0);
                bar = {.id = "home-notice-waiting-on-trust",
                       .icon = "icons/shield-alert.svg",
                       .title = i18n::tr("sync.waitingOnTrustTitle", {{"title", title}}),
                       .text = row.flag ? i18n::tr("sync.waitingOnTrustListed", {{"people", row.texts.at(1)}})
                                        : i18n::tr("sync.waitingOnTrustElsewhere")};
                // The count is compared as text: exactly "0" adds nothing, while "2" appends a
                // second sentence after a space.
                if (row.texts.at(2) != "0")
                    bar.text += " " + i18n::tr("sync.waitingOnTrustMore", {{"count", row.texts.at(2)}});
                break;
            }
            case kNoticeUntaken:
                bar = {.id = "home-notice-untaken",
                       .icon = "icons/triangle-alert.svg",
                       .title = i18n::tr("sync.untakenTitle"),
                       .text = i18n::tr("sync.untakenText")};
                break;
            case kNoticeKeepAsked:
            case kNoticeKeepAgreed:
                // Passes the index before raising it, so the bar and its buttons share one number
                // and the next counted bar gets the following one.
                bar = keeping_bar(row, index++, spare_key_busy);
                break;
            case kNoticeSpaceInvite:
                bar = {.id = notice_element_id("home-notice", index),
                       .icon = "icons/info.svg",
                       .text = i18n::tr(
                           "spaces.inviteNotice",
                           {{"email", row_email(row)}, {"space", row.texts.size() > 1 ? row.texts[1] : ""}}),
                       .actions = {{notice_element_id("home-notice-link", index),
                                    i18n::tr("spaces.seeInvite"), NoticeActionKind::SeeInvite}}};
                // Raised only after both the bar's id and its link's id have used the same value.
                ++index;
                break;
            default:
                // Continues the row loop, not just the switch, so kinds without a bar, such as
                // recovery and received items, add nothing and leave `index` as it was.
                continue;
        }
        // Set after the switch because the cases assign a whole new bar, which would put an
        // earlier value back to 0.
        bar.row = i;
        bars.push_back(std::move(bar));
    }
    return bars;
}

// Recovery and received items have equal rank: whichever comes first in `rows` wins.
std::optional<std::size_t> first_card_notice(const std::vector<HomeNoticeRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == kNoticeRecovery || rows[i].kind == kNoticeReceived) return i;
    return std::nullopt;
}

// The kinds choose picture and heading, the variant and the invitation's state choose line and
// button. Without any kind the card takes the single picture and the recovery wording.
SpareKeysCard describe_spare_keys_card(const SpareKeySummary& s, bool busy) {
    SpareKeysCard card;
    const bool both = s.kinds.size() > 1;
    const bool key_alone = s.kinds.size() == 1 && s.kinds[0] == sync::kAccountKeyKind;
    card.illustration = both ? "illustrations/spare-keys.svg" : "illustrations/spare-key.svg";
    card.heading = i18n::tr(both        ? "backup.pinnedBoth"
                            : key_alone ? "backup.pinnedKey"
                                        : "backup.pinnedRecovery");
    if (s.variant == kSpareInvitedCounted)
        card.of_total = i18n::tr("backup.ofTotal", {{"shown", "1"}, {"total", std::to_string(s.total)}});
    // Nobody keeps a key yet, so there is no invitation to describe and the keeper fields are not
    // read. The button stays enabled even when `busy` is set.
    if (s.variant == kSpareNobodyKeeps) {
        card.line = i18n::tr(both        ? "backup.pinnedNoneBoth"
                             : key_alone ? "backup.pinnedNoneKey"
                                         : "backup.pinnedNoneRecovery");
        card.button = SpareKeysButton::Leave;
        card.button_label = i18n::tr("backup.leaveWith");
        return card;
    }
    // The missing account is tested first, so its line wins even if `accepted` is set too.
    if (s.no_account)
        card.line = i18n::tr("backup.pinnedNoAccount", {{"email", s.keeper}});
    else if (s.accepted)
        card.line = i18n::tr("backup.pinnedSending", {{"name", first_word_or(s.keeper_name, s.keeper)}});
    else
        card.line =
            i18n::tr("backup.pinnedNotAccepted", {{"name", shown_name(s.keeper_name).value_or(s.keeper)}});
    // Once accepted there is nothing to resend, and the card keeps its default of no button.
    // `busy` matters only here.
    if (!s.accepted) {
        card.button = SpareKeysButton::Resend;
        card.button_label = i18n::tr("backup.resend");
        card.button_enabled = !busy;
    }
    return card;
}

// Levels 0, 1 and 2 pick view, edit and manage. A higher one, say 7, falls back to view, which
// keeps the index inside the table. A row without a second text gives an empty title.
std::string received_notice_line(const HomeNoticeRow& row) {
    static constexpr const char* kLevels[] = {"details.shareLevels.view", "details.shareLevels.edit",
                                              "details.shareLevels.manage"};
    const std::string title = row.texts.size() > 1 ? row.texts[1] : std::string();
    return title + " · " + i18n::tr(kLevels[row.level < 3 ? row.level : 0]);
}

// A time that cannot be parsed goes into the sentence unchanged, so the banner still says
// something.
std::string recovery_banner_line(const std::string& available_at, const signin::WallClock& clock,
                                 bool english) {
    const auto at = join::parse_instant(available_at);
    const std::string date = at ? signin::recovery_ready_text(*at, clock, english) : available_at;
    return i18n::tr("recovery.bannerDescription", {{"date", date}});
}

}  // namespace kestrava::command

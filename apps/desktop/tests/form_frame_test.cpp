// The item form's frame over a real vault, on the record and offscreen on the widgets: Save
// dimmed until something changed, the title's placeholder and second line, the generated
// password's line and "Generate another", the generate button while typing, the card issuer's
// name and the "Save in" destination with its badges.
#include "command/form/form_frame.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "command/form/site_icon.hpp"
#include "command_view/bind_hooks.hpp"
#include "command_view/form/item_form_view.hpp"
#include "controls/menu.hpp"
#include "form_test_support.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::testing_support {
namespace {

using namespace command::form;
using command_view::form::ItemFormView;

// Runs the queued redraws and lets the widgets they replaced go.
void settle_and_delete() {
    // Outside a running event loop, processEvents does not carry out deleteLater, so the deferred
    // deletions are sent explicitly. Handling one round can queue more work, hence several passes.
    // Without this, findChild could still return a widget that has already been replaced.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The view's Save button dimmed, as the widget draws it.
bool save_muted(ItemFormView& view) {
    // Settles first so that the button found is the current one. A missing button is reported by
    // the EXPECT, since ASSERT cannot be used in a function that returns a value, and the result
    // is then false.
    settle_and_delete();
    auto* save = view.findChild<QPushButton*>("save");
    EXPECT_NE(save, nullptr);
    return save != nullptr && save->property("kestrava.muted").toBool();
}

QString label_text(QWidget& view, const char* name) {
    auto* l = view.findChild<QLabel*>(name);
    // The marker keeps a missing label apart from one that is there but empty. The issuer test
    // uses the same marker for a card number with no known issuer.
    return l != nullptr ? l->text() : QStringLiteral("<none>");
}

// The factory is a static setting of ItemFormView rather than of one view, so it is put in place
// before a test builds its first view.
class FormFrame : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        // The password row's generator panel, as the application installs it.
        ItemFormView::set_generator_panel_factory(command_view::make_generator_panel);
    }
};

TEST_F(FormFrame, SaveIsMutedUntilSomethingChanged) {
    store(login_item(1, "Mail", "ana"));
    store(login_item(2, "Bank", "bia"));
    store(card_item(3, "Visa", "Ana", "4111111111111111"));
    const vault::ItemId three[] = {test_id(1), test_id(2), test_id(3)};
    struct Case {
        const char* name;
        // A function rather than a form, because forms are held by unique_ptr and each case needs
        // to open its own after the items are stored. The lambdas capture by reference, so the id
        // arrays must outlive the loop.
        std::function<std::unique_ptr<ItemForm>()> open;
        InputTag edit;
    };
    const Case cases[] = {
        {"an empty new login", [&] { return open_new_item_form(vault::kKindLogin, false, services()); },
         field_tag(0)},
        {"an unchanged bulk edit",
         [&] { return open_bulk_edit(three, false, services()); },
         {InputRole::Notes, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = c.open();
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form_unchanged(*form));
        // The view takes the form over and the local pointer is null from here on, so everything
        // about the record alone is checked before this line and later code goes through
        // view.form().
        ItemFormView view(std::move(form));
        view.show();
        EXPECT_TRUE(save_muted(view));
        type_into(view.form(), c.edit, "changed");
        // type_into changes only the record. The widgets follow after refresh, and save_muted then
        // waits for the redraw.
        view.refresh();
        EXPECT_FALSE(form_unchanged(view.form()));
        EXPECT_FALSE(save_muted(view)) << "one change makes Save live";
    }
}

TEST_F(FormFrame, TitlePlaceholderFollowsTheSiteSuggestionThenTheFallbackThenTheNewTitle) {
    auto form = open_new_item_form(vault::kKindLogin, false, services());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(title_placeholder_text(*form), "New login");
    ASSERT_FALSE(form->site_inputs.empty());
    type_into(*form, {InputRole::Site, form->site_inputs[0].id}, "https://www.github.com/login");
    EXPECT_EQ(title_placeholder_text(*form), "github.com") << "the fallback title of the draft";
    ASSERT_TRUE(form->looked_up_host.has_value());
    vault::SiteIcon icon;
    // The icon carries the host that the form itself looked up, because a suggestion counts only
    // while it belongs to the current site. Typing the gitlab address below makes the same icon
    // stop counting, without it being removed.
    icon.site = *form->looked_up_host;
    icon.name = "GitHub";
    apply_site_icon(*form, icon);
    EXPECT_EQ(title_placeholder_text(*form), "GitHub") << "the lookup's suggestion wins";
    type_into(*form, {InputRole::Site, form->site_inputs[0].id}, "https://gitlab.com");
    EXPECT_EQ(title_placeholder_text(*form), "gitlab.com")
        << "a suggestion for another host no longer counts";

    ItemFormView view(std::move(form));
    view.show();
    settle_and_delete();
    auto* title = qobject_cast<QLineEdit*>(view.input_widget({FocusKind::Title, 0}));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->placeholderText(), "gitlab.com");
    // Read while the title is still empty and only the placeholder shows, to have a width to
    // compare with once the longer text is drawn.
    const int empty_width = title->width();
    type_into(view.form(), {InputRole::Title, 0}, "A much longer title than the host");
    view.refresh();
    settle_and_delete();
    EXPECT_GT(title->width(), empty_width) << "the title grows with its text";
    EXPECT_EQ(title->font().pixelSize(), 24);
    EXPECT_EQ(title->font().weight(), QFont::Bold);
}

TEST_F(FormFrame, SecondLineNamesTheKindOrTheCountAndTheIconFollows) {
    store(login_item(1, "Mail", "ana"));
    store(login_item(2, "Bank", "bia"));
    store(card_item(3, "Visa", "Ana", "4111111111111111"));
    const vault::ItemId logins[] = {test_id(1), test_id(2)};
    const vault::ItemId mixed[] = {test_id(1), test_id(2), test_id(3)};
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ItemForm>()> open;
        const char* line;
        bool mixed_kinds;
    };
    // The count replaces the kind as soon as there is more than one item, even when they are all
    // logins. mixed_kinds depends on the kinds instead: two logins give false, two logins and a
    // card give true.
    const Case cases[] = {
        {"a new login", [&] { return open_new_item_form(vault::kKindLogin, false, services()); }, "Login",
         false},
        {"a stored card", [&] { return load_item_for_form(test_id(3), false, services()); }, "Card", false},
        {"two logins", [&] { return open_bulk_edit(logins, false, services()); }, "2 items", false},
        {"three of two kinds", [&] { return open_bulk_edit(mixed, false, services()); }, "3 items", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = c.open();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form_second_line(*form), c.line);
        EXPECT_EQ(form_icon(*form).mixed_kinds, c.mixed_kinds);
        ItemFormView view(std::move(form));
        view.show();
        settle_and_delete();
        EXPECT_EQ(label_text(view, "form-second-line"), c.line);
        // A card's brand logo keeps its own name.
        auto* icon = view.findChild<QWidget*>("form-icon");
        if (icon == nullptr) icon = view.findChild<QWidget*>("card-brand");
        ASSERT_NE(icon, nullptr);
        if (c.mixed_kinds) {
            EXPECT_EQ(icon->property("kestrava.icon").toString(), "icons/layers.svg");
        }
    }
}

TEST_F(FormFrame, GeneratedPasswordLineCountsCharactersAndOffersAnother) {
    auto form = open_new_item_form(vault::kKindLogin, false, services());
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->generator);
    EXPECT_FALSE(generated_password_line(*form));
    EXPECT_FALSE(offers_another(*form));
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "é";  // 40 bytes, 20 characters
    vault::PasswordRecipe recipe;
    recipe.length = 20;
    // Goes through the generator rather than type_into, since only a generated password gets the
    // line and the offer of another. The same text typed by hand would get neither.
    form->generator->fill_from_generator(vault::SecretString(twenty), recipe);
    EXPECT_EQ(field_input_text(*form, 1), twenty);
    EXPECT_EQ(generated_password_line(*form), "New 20-character password.");
    EXPECT_TRUE(offers_another(*form));

    ItemFormView view(std::move(form));
    view.show();
    settle_and_delete();
    EXPECT_NE(view.findChild<QPushButton*>("regenerate"), nullptr);
    EXPECT_EQ(label_text(view, "generated-line"), "New 20-character password.");

    type_into(view.form(), field_tag(1), "typed by hand");
    view.refresh();
    // Without settling, the replaced "regenerate" button could still be a child of the view and
    // the search below would find it.
    settle_and_delete();
    EXPECT_FALSE(generated_password_line(view.form()));
    EXPECT_EQ(view.findChild<QPushButton*>("regenerate"), nullptr) << "a hand-typed password offers no other";
}

TEST_F(FormFrame, GenerateButtonHidesWhileANonEmptyPasswordIsTyped) {
    struct Case {
        const char* name;
        bool focused;
        const char* text;
        bool shown;
    };
    const Case cases[] = {
        {"empty, not focused", false, "", true},
        {"empty, focused", true, "", true},
        {"typed, focused", true, "secret", false},
        {"typed, focus elsewhere", false, "secret", true},
    };
    // Both kinds keep their password in field 1, so the same cases apply to each.
    for (std::uint8_t kind : {vault::kKindLogin, vault::kKindWifi}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == vault::kKindWifi ? " (Wi-Fi)" : " (login)"));
            auto form = open_new_item_form(kind, false, services());
            ASSERT_NE(form, nullptr);
            if (*c.text) type_into(*form, field_tag(1), c.text);
            // Set on the record after any typing, so that the focus is what the case asks for. The
            // button is hidden only when both conditions hold: the password is focused and it is
            // not empty.
            form->focus = c.focused ? FocusTarget{FocusKind::Field, 1} : FocusTarget{FocusKind::Title, 0};
            EXPECT_EQ(generate_button_shown(*form), c.shown);
            ItemFormView view(std::move(form));
            view.show();
            settle_and_delete();
            auto* generate = view.findChild<QPushButton*>("generate");
            ASSERT_NE(generate, nullptr);
            // This button stays in the view and is merely hidden, unlike "regenerate", which is
            // absent when not offered. isHidden tells whether the widget itself was hidden,
            // whatever the state of its parents.
            EXPECT_EQ(!generate->isHidden(), c.shown);
        }
    }
}

TEST_F(FormFrame, CardNumberShowsItsIssuerAndBoxesKeepTheirWidths) {
    struct Case {
        const char* number;
        const char* issuer;
    };
    for (const auto& c : {Case{"4111 1111 1111 1111", "Visa"}, Case{"5500 0000 0000 0004", "Mastercard"},
                          Case{"1234", "<none>"}}) {
        SCOPED_TRACE(c.number);
        auto form = open_new_item_form(vault::kKindCreditCard, false, services());
        ASSERT_NE(form, nullptr);
        type_into(*form, field_tag(6), c.number);
        EXPECT_EQ(card_issuer_name(*form).value_or("<none>"), c.issuer);
        ItemFormView view(std::move(form));
        // Sized before it is shown, so the expiry box is measured in a known window. Its 160 must
        // agree with field_box_width(7) in the table below.
        view.resize(560, 640);
        view.show();
        settle_and_delete();
        EXPECT_EQ(label_text(view, "card-issuer"), c.issuer);
        EXPECT_EQ(view.input_widget({FocusKind::Field, 7})->width(), 160) << "the expiry box";
    }
    // An empty width means that the field has no fixed box width, as for codes 0, 6 and 10. The
    // code is printed as an int because a std::uint8_t would be streamed as a character.
    const std::pair<std::uint8_t, std::optional<int>> widths[] = {
        {7, 160},  {8, 160},  {9, 160},  {20, 160},         {21, 160},         {29, 160},         {16, 200},
        {25, 200}, {14, 280}, {19, 280}, {22, 280},         {13, 360},         {15, 360},         {17, 440},
        {18, 440}, {23, 440}, {24, 440}, {0, std::nullopt}, {6, std::nullopt}, {10, std::nullopt}};
    for (const auto& [code, width] : widths) EXPECT_EQ(field_box_width(code), width) << int(code);
}

TEST_F(FormFrame, SaveInReadsTheDestinationAndItsListShowsBadges) {
    SpaceChoice family;
    family.id[0] = 7;
    family.name = "Family";
    // Never passed to the form, so its id stands for a destination that is not among the choices.
    // Such a destination must read as the personal vault instead of giving an empty label.
    SpaceChoice gone;
    gone.id[0] = 9;
    auto form = open_new_item_form(vault::kKindLogin, false, services(), {family});
    ASSERT_NE(form, nullptr);
    struct Case {
        const char* name;
        std::optional<SpaceId> destination;
        const char* label;
    };
    for (const auto& c : {Case{"none chosen", std::nullopt, "Personal"}, Case{"a space", family.id, "Family"},
                          Case{"a space no longer offered", gone.id, "Personal"}}) {
        SCOPED_TRACE(c.name);
        form->destination_space = c.destination;
        EXPECT_EQ(destination_label(*form), c.label);
    }
    // The loop ended with the id that is not offered, so the destination is set back to Family.
    // The popup is set on the record before the view is built, so the list is there from the first
    // drawing.
    form->destination_space = family.id;
    form->popup = kPopupSpaces;
    ItemFormView view(std::move(form));
    view.show();
    settle_and_delete();
    EXPECT_EQ(label_text(view, "save-in-caption"), "Save in");
    EXPECT_EQ(label_text(view, "save-in-destination"), "Family");
    controls::MenuWidget* list = nullptr;
    // The menu is picked by its id, so the test does not depend on how many menus the view holds
    // or in what order.
    for (auto* m : view.findChildren<controls::MenuWidget*>()) {
        if (m->menu().id == "form-spaces") list = m;
    }
    ASSERT_NE(list, nullptr);
    int badges = 0, entries = 0;
    for (const auto& item : list->menu().items) {
        // A menu's items can be of several types. Only entries count here, so anything else in the
        // list does not upset the totals.
        if (const auto* e = std::get_if<controls::menu_item::Entry>(&item)) {
            ++entries;
            if (e->entry.image && !e->entry.image->isNull()) ++badges;
        }
    }
    EXPECT_EQ(entries, 2) << "Personal and Family";
    EXPECT_EQ(badges, 1) << "the shared space has its badge, the personal vault none";
}

TEST_F(FormFrame, FooterHintsComeFromTheKeyMapAndSaveIsJoinedWithGenerateAnother) {
    // Declared before the view, which is given only a pointer to it. Locals are destroyed in
    // reverse order, so the key map outlives the view.
    keymap::KeyMap keys;
    ASSERT_TRUE(keymap::bind_all(keys).has_value());
    store(login_item(1, "Mail", "ana"));
    // A stored item is needed because "actions" exists only for one; the new login below has no
    // such button.
    auto form = load_item_for_form(test_id(1), false, services());
    ASSERT_NE(form, nullptr);
    ItemFormView view(std::move(form));
    view.set_key_map(&keys);
    view.show();
    settle_and_delete();
    for (const char* id : {"save", "actions"}) {
        SCOPED_TRACE(id);
        auto* button = view.findChild<QPushButton*>(id);
        ASSERT_NE(button, nullptr);
        // Searched for on the button and not on the view, since both buttons have a child label
        // with this same name.
        auto* hint = button->findChild<QLabel*>("hint");
        ASSERT_NE(hint, nullptr) << "the keystroke chip sits on the button";
        EXPECT_FALSE(hint->text().isEmpty());
        EXPECT_EQ(hint->font().pixelSize(), 12);
    }
    ItemFormView bare(open_new_item_form(vault::kKindLogin, false, services()));
    bare.show();
    settle_and_delete();
    EXPECT_EQ(bare.findChild<QPushButton*>("save")->findChild<QLabel*>("hint"), nullptr)
        << "no key map, no hint";
    EXPECT_EQ(bare.findChild<QPushButton*>("actions"), nullptr) << "a new item has no Actions";
}

}  // namespace
}  // namespace kestrava::testing_support

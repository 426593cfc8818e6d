// kestrava-form-shots FOLDER: saves the new-item picker, the item form of each kind, a bulk
// edit, the kind-change and the discard questions as PNG files, each on a throwaway vault.
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "command/form/form_confirm.hpp"
#include "command/form/form_events.hpp"
#include "command/form/form_keys.hpp"
#include "command/form/form_state.hpp"
#include "command_view/bind_hooks.hpp"
#include "command_view/form/item_form_view.hpp"
#include "command_view/form/new_item_view.hpp"
#include "controls/look.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"

using namespace kestrava;

namespace {

// Makes a vault file at path and opens it unlocked: first the file, then the account row over a
// connection of its own, then the database with its state. When a step fails the caller gets a
// SharedVault with nothing installed, not a null pointer.
std::shared_ptr<vault::db::SharedVault> sample_vault(const std::filesystem::path& path) {
    using namespace vault::db;
    AccountRow account;
    account.id[0] = 1;
    account.email = "ana@example.com";
    account.kdf_memory_kib = 8;
    account.kdf_iterations = 1;
    account.kdf_parallelism = 1;
    account.keyset_version = 1;
    // These bytes are not the encryption of the keyset generated below. The unlocked state is made
    // from that keyset directly, so nothing in this function decrypts them.
    account.keyset_ciphertext.assign(113, 0x22);
    auto shared = std::make_shared<SharedVault>();
    if (!create_vault_file(path)) return shared;
    auto c = open_vault_connection(path);
    if (!c || !write_new_vault(*c, account)) return shared;
    auto v = open_vault_database(path);
    auto keyset = vault::generate_keyset();
    if (!v || !keyset) return shared;
    // The state gets the same account id that was written into the file above. The keyset is moved
    // out here, so it cannot be used after this line.
    v->state = make_unlocked_state(std::move(*keyset), account.id);
    shared->install(std::move(*v));
    return shared;
}

// The seed decides the id: every byte of it equals the seed. A later login(1, ...) with any texts
// therefore has the same id as the first saved item, and the shots below use this to name saved
// items without keeping them. The number given to new_item grows with the seed too, ending in 001
// for seed 1 and 002 for seed 2.
vault::Item login(std::uint8_t seed, const char* title, const char* user, const char* site,
                  const char* password) {
    vault::Login l;
    l.username = user;
    l.password = password;
    l.urls.push_back(vault::SecretString(site));
    vault::Item item = vault::new_item(std::move(l), 1'750'000'000'000 + seed);
    item.id.bytes.fill(seed);
    item.title = title;
    item.tags.push_back(vault::SecretString("work"));
    return item;
}

bool save(QWidget& w, const QString& file) {
    w.resize(560, 640);
    w.show();
    // Active, so that the focused control draws its focus ring.
    w.activateWindow();
    // Handling one event can queue others, such as a layout or a focus change, so several rounds
    // run before the window is grabbed.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const bool ok = w.grab().save(file);
    std::printf("saved %s: %s\n", qPrintable(file), ok ? "yes" : "no");
    return ok;
}

}  // namespace

// Fonts, style and palette come before the first widget, the two saved logins before the forms
// that load them, and the panel factory before the first ItemFormView. A missing folder argument
// ends with 2. A form that cannot open, or a key map that cannot be filled, ends the run with 1 at
// once, while a picture that cannot be saved lets the others go on and gives 1 at the end.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestrava-form-shots FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    for (const QString& f : QDir(":/assets/fonts").entryList({"*.woff"}))
        QFontDatabase::addApplicationFont(":/assets/fonts/" + f);
    i18n::set_current_locale("en");
    // Fusion is drawn by Qt itself from the palette set below; a platform's native style may take
    // its colours from elsewhere.
    QApplication::setStyle("Fusion");
    QApplication::setFont(controls::ui_font(14));
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Base, controls::look()(controls::Ink::Background));
    pal.setColor(QPalette::Text, controls::look()(controls::Ink::Foreground));
    pal.setColor(QPalette::Window, controls::look()(controls::Ink::Background));
    pal.setColor(QPalette::WindowText, controls::look()(controls::Ink::Foreground));
    pal.setColor(QPalette::Button, controls::look()(controls::Ink::Card));
    pal.setColor(QPalette::ButtonText, controls::look()(controls::Ink::Foreground));
    QApplication::setPalette(pal);

    // Declared before shared and services, so it is destroyed after them: the folder is removed
    // only once their hold on the vault inside it is gone.
    QTemporaryDir dir;
    auto shared = sample_vault(std::filesystem::path(dir.path().toStdString()) / "vault.sqlite");
    (void)shared->with_unlocked([](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        // When this save fails the second is not tried. The bulk edit below opens items 1 and 2;
        // the kind-change and discard shots load item 1.
        if (auto r =
                vault::db::save_item(v, login(1, "GitHub", "ana@example.com", "https://github.com", "pw-1"));
            !r)
            return r;
        return vault::db::save_item(v, login(2, "GitLab", "ana@example.com", "https://gitlab.com", "pw-2"));
    });
    command_view::form::ItemFormView::set_generator_panel_factory(command_view::make_generator_panel);
    command::form::FormServices services;
    services.vault = shared;
    services.draft_context = {"BR", true};
    bool ok = true;

    {
        command_view::form::NewItemView picker(command::form::picker::NewItem{});
        ok &= save(picker, out + "/form-picker.png");
    }
    // The views get a pointer to this map, so it has to outlive each of them.
    keymap::KeyMap keys;
    if (!keymap::bind_all(keys)) return 1;
    // Indexed by kind number, so "account" must keep place 5 although the loop leaves kind 5 out;
    // without it kind 6 would read past the end instead of finding "wifi" for form-wifi.png.
    const char* names[] = {"login", "note", "card", "identity", "api-key", "account", "wifi"};
    for (std::uint8_t kind : {0, 1, 2, 3, 4, 6}) {
        auto form = command::form::open_new_item_form(kind, false, services);
        if (!form) return 1;
        // A login with a generated password; a card with a number whose issuer is known.
        if (kind == vault::kKindLogin && form->generator) form->generator->generate();
        // A note of a few lines, one of them long enough to wrap.
        if (kind == vault::kKindSecureNote) {
            command::form::set_input_text(
                form->notes_input,
                "Wi-Fi for guests: Casa-Visitas\nThe router sits behind the bookshelf "
                "in the study; its admin page is at 192.168.0.1, and the sticker "
                "under it has the factory password.\n\nCall Rui before resetting it.");
            command::form::on_form_input_event(*form, {command::form::InputRole::Notes, 0},
                                               command::form::InputEventKind::Changed);
        }
        if (kind == vault::kKindCreditCard) {
            // The 6 here and the 6 in the event below must name the same field. Setting the text
            // and then reporting Changed follows the two steps used for the note, and both come
            // before the form is moved into its view.
            command::form::set_input_text(form->field_inputs.at(6), "4111 1111 1111 1111");
            command::form::on_form_input_event(*form, {command::form::InputRole::Field, 6},
                                               command::form::InputEventKind::Changed);
        }
        command_view::form::ItemFormView view(std::move(form));
        view.set_key_map(&keys);
        ok &= save(view, out + "/form-" + names[kind] + ".png");
    }
    {
        // Only the ids are taken from these two items; they match the logins saved at the start.
        const vault::ItemId ids[] = {login(1, "", "", "", "").id, login(2, "", "", "", "").id};
        auto form = command::form::open_bulk_edit(ids, false, services);
        if (!form) return 1;
        command_view::form::ItemFormView view(std::move(form));
        view.set_key_map(&keys);
        ok &= save(view, out + "/form-bulk-edit.png");
    }
    {
        auto form = command::form::load_item_for_form(login(1, "", "", "", "").id, false, services);
        if (!form) return 1;
        // Item 1 is a login, so a secure note is a real change of kind. The check runs before the
        // view is built, which then starts from a form already in that state.
        command::form::kind_change_check(*form, vault::kKindSecureNote);
        command_view::form::ItemFormView view(std::move(form));
        view.set_key_map(&keys);
        ok &= save(view, out + "/form-kind-change.png");
    }
    {
        // An edit, then Escape: the discard question holds the focus on its safe button.
        auto form = command::form::load_item_for_form(login(1, "", "", "", "").id, false, services);
        if (!form) return 1;
        form->title_input.text = vault::SecretString("GitHub (work)");
        // The text was assigned directly, not through set_input_text, so the revision is raised by
        // hand along with it. Both must precede dismiss_form, which would otherwise meet an
        // unedited form.
        ++form->title_input.revision;
        command::form::dismiss_form(*form);
        command_view::form::ItemFormView view(std::move(form));
        ok &= save(view, out + "/form-discard.png");
    }
    return ok ? 0 : 1;
}

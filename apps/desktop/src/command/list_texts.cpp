// Translations of the list's headers, categories, suggestions and kinds.
#include "command/list_texts.hpp"

#include "command/search_fold.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command {

ListTexts current_list_texts() {
    using i18n::tr;
    ListTexts t;
    t.results = tr("command.results");
    // Without values the placeholders stay in the text, to be filled per list.
    t.other_results = tr("command.otherResults");
    t.actions = tr("command.actions");
    t.suggested = tr("command.suggested");
    t.favorites = tr("command.favorites");
    t.trash_section = tr("trash.section");
    t.for_site = tr("command.forSite");
    t.account_of = tr("backup.accountOf");
    // The position is the category number used in the state: 5 is the archive and 6 the trash.
    // Slot 4 stands for the spaces, which bring their own names, so its text is empty. Changing
    // the order would mislabel categories.
    t.categories = {tr("vault.categories.all"),        tr("command.mine"), tr("vault.categories.shared"),
                    tr("vault.categories.sharedByMe"), std::string(),      tr("vault.categories.archived"),
                    tr("vault.categories.trash")};
    t.suggestions = {tr("vault.newItem"), tr("generator.open"), tr("security.open"), tr("codeLink.newLogin")};
    // Folded labels keep the index of the label they come from, so a match in one array points to
    // the text in the other.
    for (std::size_t i = 0; i < t.suggestions.size(); ++i)
        t.folded_suggestions[i] = fold_for_search(t.suggestions[i]);
    // Kinds are indexed by their code, in the order of kKindCodeNames.
    for (std::size_t k = 0; k < kKindCodeNames.size(); ++k)
        t.kinds.folded[k] = fold_for_search(i18n::kind_label(kKindCodeNames[k]));
    return t;
}

}  // namespace kestrava::command

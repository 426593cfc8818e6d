// Reading "export.data" straight from its text into the records: JSON types are strict,
// presence is lenient (absent or null takes the default), listed members may not repeat,
// unlisted ones are skipped unseen, and only field values are kept as trees.
#include <array>

#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/transfer/onepux.hpp"

namespace kestrava::vault::transfer::onepux {
namespace {

using Status = std::expected<void, JsonError>;

// Reads the export in one forward pass, with one method per record type and shared helpers for
// null, type, repetition and limit rules. Control goes down from document() through accounts,
// vaults and entries to single fields, and each step writes into the record its caller has just
// appended. Field values go into a JsonTree owned by the caller, and the records hold only indices
// into it. The first failure ends the reading, after which limit() and stopped() tell a spent
// limit or a stop request from malformed text. A reader serves one document, since its counters
// are never reset.
class DocumentReader {
  public:
    // Keeps at most `budget` values: records and the nodes of field values together.
    DocumentReader(std::string_view text, JsonTree& values, const ImportContext& context)
        : r_(text), values_(values), context_(context), budget_(import_value_budget(text.size())) {}

    Status document(ExportData& out) {
        // Checked here because record() takes null for a record of defaults, and a document that
        // is just null must fail.
        if (r_.peek() != '{') return fail("expected an object");
        if (auto s = export_data(out); !s) return s;
        return r_.finish();
    }

    // Why reading stopped short of a document, beyond breaking a reading rule.
    ImportLimit limit() const { return limit_; }
    bool stopped() const { return stopped_; }

  private:
    std::unexpected<JsonError> fail(std::string message) const {
        return std::unexpected(r_.error(std::move(message)));
    }

    // One more record kept, counted by its size: refused once the document's values are spent.
    template <typename Record>
    Status keep() {
        // Counts in units of 16 bytes, rounded up: a 40-byte record costs (40 + 15) / 16 = 3.
        // Large records therefore spend the budget faster than small ones.
        records_ += (sizeof(Record) + 15) / 16;
        // Reaching the budget exactly is still allowed. The limit is noted before failing, so the
        // caller can report "too large" instead of "invalid".
        if (records_ + values_.node_count() > budget_) {
            limit_ = ImportLimit::Values;
            return fail("too many values");
        }
        return {};
    }

    Status string(SecretString& out) {
        // An 'n' can only begin null here, and read_null reads the word itself.
        if (r_.peek() == 'n') {
            out.clear();
            return r_.read_null();
        }
        if (r_.peek() != '"') return fail("invalid type, expected a string");
        return r_.read_text(out);
    }

    Status optional_string(std::optional<SecretString>& out) {
        if (r_.peek() == 'n') {
            out.reset();
            return r_.read_null();
        }
        // Null and an empty string stay apart: null leaves no value, "" leaves an empty one.
        // string() cannot meet null here, as that case has returned above.
        out.emplace();
        return string(*out);
    }

    Status integer(std::int64_t& out) {
        if (r_.peek() == 'n') {
            out = 0;
            return r_.read_null();
        }
        auto n = r_.read_number();
        if (!n) return std::unexpected(n.error());
        if (n->kind == JsonTree::Kind::Int) {
            // The reader gives whole numbers in two kinds, and both end up in an int64. A Uint
            // above 9223372036854775807 and a Float such as 1.5 are refused, not clamped or
            // rounded.
            out = n->i;
        } else if (n->kind == JsonTree::Kind::Uint && n->u <= static_cast<std::uint64_t>(INT64_MAX)) {
            out = static_cast<std::int64_t>(n->u);
        } else {
            return fail("invalid type, expected an i64");
        }
        return {};
    }

    Status boolean(bool& out) {
        if (r_.peek() == 'n') {
            out = false;
            return r_.read_null();
        }
        auto b = r_.read_boolean();
        if (!b) return std::unexpected(b.error());
        out = *b;
        return {};
    }

    // A record: null keeps the defaults; an object has its listed members read by `member`
    // (given the member's index in `keys`), at most once each.
    template <std::size_t N, typename F>
    Status record(const std::array<std::string_view, N>& keys, F&& member) {
        if (r_.peek() == 'n') return r_.read_null();
        if (r_.peek() != '{') return fail("invalid type, expected a map");
        if (auto s = r_.begin_object(); !s) return s;
        // One bit per listed key, so `keys` may hold at most 32 names; the longest list here has
        // 8.
        std::uint32_t seen = 0;
        std::string_view key;
        for (;;) {
            // `key` is refilled on every round, so it is matched before the value is read.
            auto more = r_.next_member(key);
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            std::size_t i = 0;
            while (i < N && keys[i] != key) ++i;
            if (i == N) {
                // The value has to be consumed even though nobody wants it, or the next round
                // would start in the middle of the member. Unlisted names may repeat.
                if (auto s = r_.skip_value(); !s) return s;
                continue;
            }
            // For entry(), "createdAt" has index 2 and sets bit 2; a second "createdAt" finds the
            // bit set and fails, even if the first value was null.
            if ((seen >> i) & 1u) return fail("duplicate field");
            seen |= 1u << i;
            // `member` must consume exactly one value, or the reader is out of step for the next
            // member.
            if (auto s = member(i); !s) return s;
        }
    }

    // A list: null is empty. A null element is an empty slot when the list takes holes
    // (`element` is called with false), and a failure otherwise.
    template <typename F>
    Status list(bool holes, F&& element) {
        if (r_.peek() == 'n') return r_.read_null();
        if (r_.peek() != '[') return fail("invalid type, expected a sequence");
        if (auto s = r_.begin_array(); !s) return s;
        for (;;) {
            auto more = r_.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            if (r_.peek() == 'n') {
                if (!holes) return fail("invalid type: null");
                if (auto s = r_.read_null(); !s) return s;
                // The null is already consumed, so `element` must not read anything when called
                // with false.
                if (auto s = element(false); !s) return s;
                continue;
            }
            if (auto s = element(true); !s) return s;
        }
    }

    // A list of records whose null elements are empty slots.
    // A hole is only passed over: every reader of the lists skips empty slots, so none is kept.
    template <typename T, typename F>
    Status slots(std::vector<std::optional<T>>& out, F&& read) {
        return list(true, [&](bool present) -> Status {
            if (!present) return {};
            // Charged before the record is created, so a document over budget is refused before
            // the list grows.
            if (auto s = keep<T>(); !s) return s;
            // The reference stays valid during `read`, because nested reads append to the new
            // record's own lists and not to `out`.
            return read(out.emplace_back(std::in_place).value());
        });
    }

    // A record in a list without holes: a null element was refused by `list`, so anything
    // but an object is the wrong type here too.
    template <std::size_t N, typename F>
    Status element_record(const std::array<std::string_view, N>& keys, F&& member) {
        if (r_.peek() != '{') return fail("invalid type, expected a map");
        return record(keys, std::forward<F>(member));
    }

    Status export_data(ExportData& out) {
        static constexpr std::array<std::string_view, 1> kKeys{"accounts"};
        // With a single listed key the index can only be 0, so it is ignored.
        return record(kKeys, [&](std::size_t) {
            return list(false, [&](bool) -> Status {
                if (auto s = keep<Account>(); !s) return s;
                return account(out.accounts.emplace_back());
            });
        });
    }

    Status account(Account& out) {
        static constexpr std::array<std::string_view, 1> kKeys{"vaults"};
        return element_record(kKeys, [&](std::size_t) {
            return list(false, [&](bool) -> Status {
                if (auto s = keep<Vault>(); !s) return s;
                return vault(out.vaults.emplace_back());
            });
        });
    }

    Status vault(Vault& out) {
        static constexpr std::array<std::string_view, 2> kKeys{"attrs", "items"};
        static constexpr std::array<std::string_view, 1> kAttrs{"name"};
        return element_record(kKeys, [&](std::size_t i) -> Status {
            if (i == 0) return record(kAttrs, [&](std::size_t) { return string(out.attrs.name); });
            return slots(out.items, [&](Entry& e) -> Status {
                // Counts across all vaults and accounts, archived entries included and holes not.
                // Exactly kMaxImportItems entries pass; the next one fails.
                if (++entries_ > kMaxImportItems) {
                    limit_ = ImportLimit::Items;
                    return fail("too many entries");
                }
                // Asked once per 256 entries. The flag is needed because the failure itself looks
                // like any other JsonError.
                if ((entries_ & 255) == 0 && context_.stopped()) {
                    stopped_ = true;
                    return fail("stopped");
                }
                return entry(e);
            });
        });
    }

    Status entry(Entry& out) {
        // The case numbers below are positions in this array, so the two must change together. The
        // last name is served by `default`: a name added at the end needs the old last one to get
        // its own case.
        static constexpr std::array<std::string_view, 8> kKeys{
            "uuid", "favIndex", "createdAt", "updatedAt", "state", "categoryUuid", "details", "overview"};
        return record(kKeys, [&](std::size_t i) -> Status {
            switch (i) {
                case 0:
                    return string(out.uuid);
                case 1:
                    return integer(out.fav_index);
                case 2:
                    return integer(out.created_at);
                case 3:
                    return integer(out.updated_at);
                case 4:
                    return string(out.state);
                case 5:
                    return string(out.category_uuid);
                case 6:
                    return details(out.details);
                default:
                    return overview(out.overview);
            }
        });
    }

    Status details(Details& out) {
        static constexpr std::array<std::string_view, 5> kKeys{"loginFields", "notesPlain", "sections",
                                                               "password", "passwordHistory"};
        return record(kKeys, [&](std::size_t i) -> Status {
            switch (i) {
                case 0:
                    return slots(out.login_fields, [&](LoginField& f) { return login_field(f); });
                case 1:
                    return string(out.notes_plain);
                case 2:
                    return slots(out.sections, [&](Section& s) { return section(s); });
                case 3:
                    // Optional, unlike the notes, so an entry without a password can be told from
                    // one whose password is empty.
                    return optional_string(out.password);
                default:
                    return slots(out.password_history,
                                 [&](PasswordHistoryEntry& h) { return history_entry(h); });
            }
        });
    }

    Status history_entry(PasswordHistoryEntry& out) {
        static constexpr std::array<std::string_view, 2> kKeys{"value", "time"};
        return record(
            kKeys, [&](std::size_t i) -> Status { return i == 0 ? string(out.value) : integer(out.time); });
    }

    Status login_field(LoginField& out) {
        static constexpr std::array<std::string_view, 4> kKeys{"value", "name", "fieldType", "designation"};
        return record(kKeys, [&](std::size_t i) -> Status {
            switch (i) {
                case 0:
                    return string(out.value);
                case 1:
                    return string(out.name);
                case 2:
                    return string(out.field_type);
                default:
                    return optional_string(out.designation);
            }
        });
    }

    Status section(Section& out) {
        static constexpr std::array<std::string_view, 2> kKeys{"title", "fields"};
        return record(kKeys, [&](std::size_t i) -> Status {
            if (i == 0) return string(out.title);
            return slots(out.fields, [&](Field& f) { return field(f); });
        });
    }

    Status field(Field& out) {
        static constexpr std::array<std::string_view, 4> kKeys{"title", "id", "value", "guarded"};
        return record(kKeys, [&](std::size_t i) -> Status {
            switch (i) {
                case 0:
                    return string(out.title);
                case 1:
                    return string(out.id);
                case 2:
                    // The one member kept as a tree, because its meaning depends on the name
                    // inside the value and is worked out later.
                    return field_value(out.value);
                default:
                    return boolean(out.guarded);
            }
        });
    }

    // Only a value's first member counts (with the last value given under its name); the
    // other members are checked as if read, and kept nowhere.
    Status field_value(std::optional<JsonTree::Index>& out) {
        if (r_.peek() == 'n') {
            out.reset();
            return r_.read_null();
        }
        if (r_.peek() != '{') return fail("invalid type, expected a map");
        if (auto s = r_.begin_object(); !s) return s;
        // Uses >= where keep() uses >, as the object opened below needs a node itself. With a
        // budget of 100, 60 units of records and 40 nodes, keep() is content but one more object
        // is not. It also ensures that budget_ - records_ cannot wrap around.
        if (values_.node_count() + records_ >= budget_) {
            limit_ = ImportLimit::Values;
            return fail("too many values");
        }
        // Set anew for every value, since the records read in between have shrunk the share left
        // for nodes: with 60 of 100 spent, the tree may hold 40 in total.
        values_.set_node_budget(budget_ - records_);
        const JsonTree::Index object = values_.open_object();
        // A copy, because `key` is overwritten by the next call of next_member.
        std::string first;
        bool have_first = false;
        std::string_view key;
        for (;;) {
            auto more = r_.next_member(key);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            // In {"a":1,"b":2,"a":3} the tree gets a=1 and a=3, while "b" is only checked. A
            // lookup that searches from the end then finds 3.
            if (have_first && key != first) {
                if (auto s = r_.skip_read_value(); !s) return s;
                continue;
            }
            if (!have_first) first = std::string(key);
            have_first = true;
            // The name goes in first, so the node read next becomes its value.
            values_.add_key(key);
            auto node = r_.read_value(values_);
            if (!node) {
                // Tells a spent node budget from a syntax error, which would otherwise both
                // surface as "invalid".
                if (r_.over_budget()) limit_ = ImportLimit::Values;
                return std::unexpected(node.error());
            }
        }
        // Pairs with open_object. The failures above leave the object open, which does no harm
        // because the whole tree is then dropped with the document.
        values_.close();
        out = object;
        return {};
    }

    Status overview(Overview& out) {
        static constexpr std::array<std::string_view, 4> kKeys{"title", "url", "urls", "tags"};
        static constexpr std::array<std::string_view, 1> kUrl{"url"};
        return record(kKeys, [&](std::size_t i) -> Status {
            switch (i) {
                case 0:
                    return string(out.title);
                case 1:
                    return string(out.url);
                case 2:
                    return slots(out.urls, [&](UrlEntry& u) {
                        // An address given as null is a hole and is passed over by slots(),
                        // whereas a null tag below fails the document.
                        return record(kUrl, [&](std::size_t) { return string(u.url); });
                    });
                default:
                    return list(false, [&](bool) -> Status {
                        if (auto s = keep<SecretString>(); !s) return s;
                        return string(out.tags.emplace_back());
                    });
            }
        });
    }

    JsonReader r_;
    // Belongs to the ExportData being filled, which has to outlive the reader.
    JsonTree& values_;
    // Held by reference, so the context must live as long as the reader.
    const ImportContext& context_;
    // Fixed at construction from the length of the text; the shares of records and nodes are
    // measured against it.
    std::size_t budget_;
    // Sum of record sizes in 16-byte units, not a number of records.
    std::size_t records_ = 0;
    std::size_t entries_ = 0;
    ImportLimit limit_ = ImportLimit::None;
    bool stopped_ = false;
};

}  // namespace

std::expected<ExportData, ImportFailure> read_export_data(std::string_view text,
                                                          const ImportContext& context) {
    ExportData out;
    // The reader writes to out.values while document() fills the rest of `out`, so both parts must
    // belong to the same object for the indices to fit.
    DocumentReader reader(text, out.values, context);
    if (!reader.document(out)) {
        // The JsonError is dropped here; only the reason recorded in the reader decides between
        // stopped, too large and invalid.
        if (reader.stopped()) return std::unexpected(ImportStopped{});
        if (reader.limit() != ImportLimit::None)
            return std::unexpected(ImportRefusal(ImportError::TooLarge, reader.limit()));
        return std::unexpected(ImportError::Invalid);
    }
    return out;
}

std::expected<ExportData, ImportFailure> read_export_data(std::string_view text) {
    return read_export_data(text, ImportContext{});
}

}  // namespace kestrava::vault::transfer::onepux

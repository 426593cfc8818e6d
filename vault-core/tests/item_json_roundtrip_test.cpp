// Write -> read -> write is byte-identical for random items of every kind (seeded).
#include <gtest/gtest.h>

#include <random>

#include "kestrava/vault/item/item_json.hpp"

namespace kestrava::vault {
namespace {

// All values come from the single engine rng_, so each item depends on every draw before it.
// Adding, removing or reordering a draw changes all items that follow, even with the same seed.
class RandomItems {
  public:
    explicit RandomItems(std::uint64_t seed) : rng_(seed) {}

    Item item() {
        Item it;
        for (auto& b : it.id.bytes) b = byte();
        it.title = text();
        // pick(7) yields 0 to 6, one number for each branch of content().
        it.content = content(pick(7));
        it.notes = text();
        // The count is drawn once, in the loop's initialiser, so an item gets 0 to 2 tags and the
        // empty array turns up often.
        for (std::size_t i = pick(3); i > 0; --i) it.tags.push_back(text());
        it.favorite = coin();
        for (std::size_t i = pick(3); i > 0; --i) {
            // Braces evaluate left to right, so label, value and kind are drawn in a fixed order.
            // The cast checks nothing, so the bound of 4 must stay within the enum's values.
            it.fields.push_back(CustomField{text(), text(), static_cast<CustomFieldKind>(pick(4))});
        }
        it.created_at = time();
        it.updated_at = time();
        if (coin()) it.archived_at = time();
        if (coin()) {
            SiteIcon icon;
            icon.site = std::string(text().view());
            icon.media_type = "image/png";
            // Lengths of 0 to 40 cover empty data and all three base64 remainders.
            SecretBytes data = bytes(40);
            icon.data.assign(data.begin(), data.end());
            // text() can return an empty string, so an empty name and an absent one both occur and
            // must stay distinct through the round trip.
            if (coin()) icon.name = std::string(text().view());
            if (coin()) icon.fetched_at = time();
            if (coin()) icon.tile = byte();
            it.site_icon = std::move(icon);
        }
        return it;
    }

  private:
    // The distribution includes both ends, hence n - 1. n must be at least 1: with 0 the
    // subtraction wraps and the result could be any size_t.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 1; }
    // Drawn as size_t and then narrowed, because the standard does not define
    // uniform_int_distribution for 8-bit types.
    std::uint8_t byte() { return static_cast<std::uint8_t>(pick(256)); }
    // Half of the draws are the two int64 extremes, a quarter each. The rest come from a range
    // that also includes negative times.
    std::int64_t time() {
        switch (pick(4)) {
            case 0:
                return std::numeric_limits<std::int64_t>::min();
            case 1:
                return std::numeric_limits<std::int64_t>::max();
            default:
                return std::uniform_int_distribution<std::int64_t>(-1'000'000, 2'000'000'000'000)(rng_);
        }
    }
    // The + 1 makes max itself reachable: bytes(40) asks pick(41) and gets 0 to 40.
    SecretBytes bytes(std::size_t max) {
        SecretBytes b(pick(max + 1));
        for (auto& x : b) x = byte();
        return b;
    }
    // Valid UTF-8 with the characters that need escaping, slashes and multi-byte ones.
    SecretString text() {
        static constexpr std::string_view kPieces[] = {"a",
                                                       "Z",
                                                       "0",
                                                       " ",
                                                       "\"",
                                                       "\\",
                                                       "/",
                                                       "\n",
                                                       "\t",
                                                       "\x01",
                                                       "\x1f",
                                                       "\x7f",
                                                       "\xC3\xA9",
                                                       "\xE2\x82\xAC",
                                                       "\xF0\x9F\x94\x91",
                                                       "\b",
                                                       "\f",
                                                       "\r",
                                                       "{",
                                                       "]"};
        SecretString s;
        // Joins 0 to 11 whole pieces. Multi-byte characters are single entries in the table, so
        // they are never cut and the text stays valid UTF-8.
        for (std::size_t i = pick(12); i > 0; --i) s.append(kPieces[pick(std::size(kPieces))]);
        return s;
    }
    SecretVector<SecretString> texts() {
        SecretVector<SecretString> v;
        for (std::size_t i = pick(3); i > 0; --i) v.push_back(text());
        return v;
    }

    ItemContent content(std::size_t kind) {
        switch (kind) {
            case 0: {
                Login l;
                l.username = text();
                l.password = text();
                l.urls = texts();
                if (coin()) {
                    SecretBytes secret = bytes(20);
                    // bytes(20) may return nothing. One byte is then put in, since
                    // check_totp_record refuses a record with an empty secret.
                    if (secret.empty()) secret.push_back(7);
                    l.totp = TotpRecord{.secret = std::move(secret),
                                        .period = static_cast<std::uint32_t>(1 + pick(600)),
                                        .algorithm = static_cast<TotpAlgorithm>(pick(3)),
                                        .digits = static_cast<std::uint8_t>(6 + pick(3))};
                }
                for (std::size_t i = pick(3); i > 0; --i) {
                    // The 64-bit draw is cut to 32 bits, so sign_count spans its whole unsigned
                    // range.
                    l.passkeys.push_back(Passkey{bytes(16), text(), bytes(8), text(), text(), bytes(40),
                                                 static_cast<std::uint32_t>(rng_()), time()});
                }
                for (std::size_t i = pick(3); i > 0; --i) l.sign_ins.push_back(SignIn{text(), text()});
                for (std::size_t i = pick(3); i > 0; --i)
                    l.previous_passwords.push_back(PreviousPassword{text(), time()});
                if (coin()) {
                    PasswordRecipe r;
                    r.style = static_cast<PasswordStyle>(pick(2));
                    r.length = rng_();
                    r.lowercase = coin();
                    r.uppercase = coin();
                    r.digits = coin();
                    r.symbols = coin();
                    r.avoid_ambiguous = coin();
                    if (coin()) r.excluded = std::string(text().view());
                    l.password_recipe = r;
                }
                return l;
            }
            case 1:
                return SecureNote{};
            case 2: {
                CreditCard c{text(), text(), text(), std::nullopt, text(), text()};
                // Month takes any byte and year any 16-bit value, so the reader has to accept a
                // month such as 0 or 200 unchanged.
                if (coin()) c.expiry = CardExpiry{byte(), static_cast<std::uint16_t>(pick(65536))};
                return c;
            }
            case 3: {
                Identity i;
                i.entity = static_cast<IdentityEntity>(pick(2));
                // One loop over member pointers fills all the text members. A text member added to
                // Identity needs a place in this list, or the round trip sees only its default.
                for (SecretString* s :
                     {&i.first_name, &i.middle_name, &i.last_name, &i.email, &i.phone, &i.company, &i.tax_id,
                      &i.legal_name, &i.trade_name, &i.state_registration, &i.address.line1, &i.address.line2,
                      &i.address.city, &i.address.region, &i.address.postal_code, &i.address.country}) {
                    *s = text();
                }
                if (coin()) i.avatar = Avatar{text(), bytes(30)};
                return Boxed<Identity>(std::move(i));
            }
            case 4: {
                ApiKey k{text(), text(), text(), std::nullopt};
                if (coin()) k.expires_at = time();
                return k;
            }
            case 5:
                return AccountCode{text(), text()};
            // Takes kind 6, and being the default it also gives every path through the function a
            // return value.
            default: {
                Wifi w{text(), text(), std::nullopt};
                if (coin()) w.security = static_cast<WifiSecurity>(pick(4));
                return w;
            }
        }
    }

    std::mt19937_64 rng_;
};

TEST(ItemJsonRoundTrip, WriteReadWriteIsByteIdentical) {
    RandomItems gen(20261216);
    std::size_t kinds_seen[7] = {};
    for (int n = 0; n < 400; ++n) {
        SCOPED_TRACE(n);
        Item item = gen.item();
        // Counts by the variant's own index, not by the number drawn, so the check at the end
        // reflects the content really built.
        ++kinds_seen[item.content.index()];
        auto first = write_item_json(item);
        ASSERT_TRUE(first.has_value());
        std::string_view text(reinterpret_cast<const char*>(first->data()), first->size());
        auto back = read_item_json(text);
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a result that holds an item.
        ASSERT_TRUE(back.has_value()) << back.error().to_string() << "\n" << text;
        // Equal bytes alone would not reveal a member that the writer leaves out, as both texts
        // would lack it. Comparing the items does.
        EXPECT_EQ(*back, item);
        auto second = write_item_json(*back);
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(*second, *first);
        auto content_a = item_to_json(item);
        auto content_b = item_to_json(*back);
        ASSERT_TRUE(content_a.has_value() && content_b.has_value());
        EXPECT_EQ(*content_a, *content_b);
    }
    // 400 items over 7 kinds average about 57 each, so more than 20 leaves room for chance while
    // still catching a kind that is hardly generated.
    for (std::size_t k = 0; k < 7; ++k) EXPECT_GT(kinds_seen[k], 20u) << "kind " << k;
}

}  // namespace
}  // namespace kestrava::vault

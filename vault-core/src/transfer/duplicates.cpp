// The duplicate test of an import: what the user typed is compared, not what the vault keeps
// about the item (identifier, times, tags, favourite mark, icon).
#include "kestrava/vault/transfer/duplicates.hpp"

#include <algorithm>
#include <cstring>

namespace kestrava::vault::transfer {

// Tells whether an item already stands in a list, and reduces an item to a 64-bit digest that can
// narrow the search first. duplicate_digest feeds title, notes, custom fields and content through
// one Digest, the same four members that is_duplicate_item compares. Different items may share a
// digest, so a matching digest is only a hint and the full comparison settles it. A member
// compared here but left out of the digest costs extra collisions; one hashed but ignored by the
// comparison would give equal items different digests.
bool is_duplicate_item(const Item& item, std::span<const Item> items) {
    return std::ranges::any_of(items, [&](const Item& other) {
        // Titles first: most items differ there, and the content compares the most members.
        return other.title == item.title && other.notes == item.notes && other.fields == item.fields &&
               other.content == item.content;
    });
}

namespace {

// FNV-1a over length-prefixed members, so that ("ab", "c") and ("a", "bc") differ.
class Digest {
  public:
    void bytes(const void* data, std::size_t size) noexcept {
        // The length goes in first, so an empty member still changes the state and its null data
        // pointer is not read.
        number(size);
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) h_ = (h_ ^ p[i]) * 0x100000001b3ull;
    }
    void text(std::string_view s) noexcept { bytes(s.data(), s.size()); }
    void number(std::uint64_t v) noexcept {
        // Takes the value apart by shifts, lowest byte first, so the result does not depend on the
        // machine's byte order.
        for (int i = 0; i < 8; ++i) h_ = (h_ ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
    }
    template <typename Bytes>
    void blob(const Bytes& b) noexcept {
        bytes(b.data(), b.size());
    }
    std::uint64_t value() const noexcept { return h_; }

  private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

void digest_content(Digest& d, const ItemContent& content) noexcept {
    // The alternative's index leads, so a Wifi and an AccountCode holding the same two texts start
    // from different states. An alternative without a branch below adds nothing but this index.
    d.number(content.index());
    if (const auto* l = std::get_if<Login>(&content)) {
        d.text(l->username), d.text(l->password);
        // Counts go in front of the lists, so an entry cannot pass from one list to the next
        // unnoticed.
        d.number(l->urls.size());
        for (const auto& url : l->urls) d.text(url);
        d.number(l->totp ? 1 : 0);
        if (l->totp) d.blob(l->totp->secret);
        d.number(l->passkeys.size());
        for (const auto& p : l->passkeys) d.blob(p.credential_id), d.text(p.rp_id), d.blob(p.private_key);
        d.number(l->sign_ins.size());
        for (const auto& s : l->sign_ins) d.text(s.provider), d.text(s.account);
        d.number(l->previous_passwords.size());
        for (const auto& p : l->previous_passwords)
            d.text(p.password), d.number(std::uint64_t(p.replaced_at));
    } else if (const auto* c = std::get_if<CreditCard>(&content)) {
        d.text(c->issuer), d.text(c->cardholder_name), d.text(c->number), d.text(c->security_code),
            d.text(c->pin);
        // The added one reserves 0 for "no expiry": March 2027 gives (2027 << 8 | 3) + 1 = 518916.
        d.number(c->expiry ? (std::uint64_t(c->expiry->year) << 8 | c->expiry->month) + 1 : 0);
    } else if (const auto* boxed = std::get_if<Boxed<Identity>>(&content)) {
        const Identity& i = **boxed;
        d.number(std::uint64_t(i.entity));
        for (const SecretString* t :
             {&i.first_name, &i.middle_name, &i.last_name, &i.email, &i.phone, &i.company, &i.tax_id,
              &i.address.line1, &i.address.line2, &i.address.city, &i.address.region, &i.address.postal_code,
              &i.address.country, &i.legal_name, &i.trade_name, &i.state_registration})
            d.text(*t);
    } else if (const auto* k = std::get_if<ApiKey>(&content)) {
        d.text(k->key_id), d.text(k->secret), d.text(k->host);
    } else if (const auto* a = std::get_if<AccountCode>(&content)) {
        d.text(a->email), d.text(a->code);
    } else if (const auto* w = std::get_if<Wifi>(&content)) {
        d.text(w->ssid), d.text(w->password);
        // Shifted by one as well, so a security whose enum value is 0 stays apart from a missing
        // one.
        d.number(w->security ? std::uint64_t(*w->security) + 1 : 0);
    }
}

}  // namespace

std::uint64_t duplicate_digest(const Item& item) noexcept {
    Digest d;
    d.text(item.title);
    d.text(item.notes);
    d.number(item.fields.size());
    for (const auto& f : item.fields) d.text(f.label), d.text(f.value), d.number(std::uint64_t(f.kind));
    digest_content(d, item.content);
    return d.value();
}

}  // namespace kestrava::vault::transfer

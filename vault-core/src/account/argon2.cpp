// Argon2id around the block fill: H0 and the variable-length hash H' over BLAKE2b (libsodium),
// the working area, the passes and slices with a sync point after each slice, the final tag,
// and the libargon2 path.
#include "account/argon2.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "account/lane_pool.hpp"

namespace kestrava::vault::detail {

namespace {

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kArgon2id = 2;
constexpr std::size_t kPrehashBytes = 64;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void put_le32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void hash_le32(crypto_generichash_state& st, std::uint32_t v) {
    std::uint8_t b[4];
    put_le32(b, v);
    crypto_generichash_update(&st, b, sizeof b);
}

void hash_sized(crypto_generichash_state& st, std::span<const std::uint8_t> bytes) {
    hash_le32(st, static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty()) crypto_generichash_update(&st, bytes.data(), bytes.size());
}

// H': BLAKE2b stretched to any length of 16 bytes or more.
void hash_long(std::uint8_t* out, std::size_t out_len, std::span<const std::uint8_t> in) {
    crypto_generichash_state st;
    std::uint8_t len[4];
    put_le32(len, static_cast<std::uint32_t>(out_len));
    if (out_len <= crypto_generichash_BYTES_MAX) {
        crypto_generichash_init(&st, nullptr, 0, out_len);
        crypto_generichash_update(&st, len, sizeof len);
        crypto_generichash_update(&st, in.data(), in.size());
        crypto_generichash_final(&st, out, out_len);
        sodium_memzero(&st, sizeof st);
        return;
    }
    std::array<std::uint8_t, 64> v{};
    std::array<std::uint8_t, 64> w{};
    crypto_generichash_init(&st, nullptr, 0, v.size());
    crypto_generichash_update(&st, len, sizeof len);
    crypto_generichash_update(&st, in.data(), in.size());
    crypto_generichash_final(&st, v.data(), v.size());
    std::memcpy(out, v.data(), 32);
    out += 32;
    std::size_t left = out_len - 32;
    while (left > 64) {
        crypto_generichash(w.data(), w.size(), v.data(), v.size(), nullptr, 0);
        v = w;
        std::memcpy(out, v.data(), 32);
        out += 32;
        left -= 32;
    }
    crypto_generichash(w.data(), left, v.data(), v.size(), nullptr, 0);
    std::memcpy(out, w.data(), left);
    sodium_memzero(v.data(), v.size());
    sodium_memzero(w.data(), w.size());
    sodium_memzero(&st, sizeof st);
}

bool fits_u32(std::span<const std::uint8_t> s) {
    return s.size() <= std::numeric_limits<std::uint32_t>::max();
}

int run_libargon2(const Argon2Input& in, std::span<std::uint8_t> out) {
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    // libargon2 never writes these (no clearing flags are set).
    ctx.pwd = const_cast<std::uint8_t*>(in.password.data());
    ctx.pwdlen = static_cast<std::uint32_t>(in.password.size());
    ctx.salt = const_cast<std::uint8_t*>(in.salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(in.salt.size());
    ctx.secret = const_cast<std::uint8_t*>(in.secret.data());
    ctx.secretlen = static_cast<std::uint32_t>(in.secret.size());
    ctx.ad = const_cast<std::uint8_t*>(in.ad.data());
    ctx.adlen = static_cast<std::uint32_t>(in.ad.size());
    ctx.t_cost = in.iterations;
    ctx.m_cost = in.memory_kib;
    ctx.lanes = in.parallelism;
    ctx.threads = in.parallelism;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    return argon2_ctx(&ctx, Argon2_id);
}

}  // namespace

bool cpu_has_avx2() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

Argon2Engine default_argon2_engine() noexcept {
    return cpu_has_avx2() ? Argon2Engine::Avx2 : Argon2Engine::Libargon2;
}

// --- the working area

Argon2WorkArea::Argon2WorkArea(std::size_t bytes) noexcept {
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePage) return;
    // Under one large page a plain mapping does; a large page would only cost its zeroing.
    const bool large = bytes >= kHugePage;
    const std::size_t page = large ? kHugePage : static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t rounded = (bytes + page - 1) / page * page;
    // Room to start on a 2 MiB boundary, so the kernel can back it with large pages.
    const std::size_t want = large ? rounded + kHugePage : rounded;
    void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    auto* base = static_cast<std::uint8_t*>(p);
    std::size_t head = 0;
    if (large) {
        head = (kHugePage - reinterpret_cast<std::uintptr_t>(base) % kHugePage) % kHugePage;
        if (head > 0) munmap(base, head);
        const std::size_t tail = want - head - rounded;
        if (tail > 0) munmap(base + head + rounded, tail);
        (void)madvise(base + head, rounded, MADV_HUGEPAGE);  // a hint; refused on some systems
    }
    mapping_ = base + head;
    mapping_size_ = rounded;
    data_ = base + head;
    size_ = bytes;
}

Argon2WorkArea::~Argon2WorkArea() {
    if (mapping_ == nullptr) return;
    if (!wiped_) sodium_memzero(data_, size_);
    munmap(mapping_, mapping_size_);
}

void Argon2WorkArea::wipe(std::size_t offset, std::size_t bytes) noexcept {
    if (offset >= size_) return;
    sodium_memzero(data_ + offset, std::min(bytes, size_ - offset));
}

// --- the kept working areas

namespace {

struct KeptAreas {
    struct Slot {
        std::unique_ptr<Argon2WorkArea> area;  // all zero while not lent; the holder's while lent
        bool lent = false;
        std::uint32_t lanes = 0;                      // of the holder
        std::chrono::steady_clock::time_point since;  // the end of the last lease
    };
    std::mutex mutex;  // guards the slots but for a lent slot's area
    std::condition_variable returned;
    std::array<Slot, 2> slots;

    bool any_lent() const { return slots[0].lent || slots[1].lent; }
};

// Never destroyed: a lane worker may still come to release them while the process ends.
KeptAreas& kept() {
    static KeptAreas* const k = new KeptAreas;
    return *k;
}

// On a lane worker. A slot lent now posts a new release when its lease ends, and the last
// lease to end posted the pending one, so every slot not lent is idle by the time it runs.
void release_if_idle() noexcept {
    std::array<std::unique_ptr<Argon2WorkArea>, 2> idle;
    {
        std::lock_guard lock(kept().mutex);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < idle.size(); ++i) {
            auto& slot = kept().slots[i];
            if (!slot.lent && now - slot.since >= kWorkAreaIdle) idle[i] = std::move(slot.area);
        }
    }
    // Unmapped outside the lock (they are all zero already).
}

}  // namespace

Argon2AreaLease::Argon2AreaLease(std::size_t bytes, std::uint32_t lanes) noexcept {
    KeptAreas& k = kept();
    std::unique_ptr<Argon2WorkArea> smaller;
    {
        std::unique_lock lock(k.mutex);
        k.returned.wait(lock, [&] {
            if (!k.slots[0].lent) {
                slot_ = 0;
                return true;
            }
            if (lanes > 0 && !k.slots[1].lent && usable_cpus() >= std::uint64_t{k.slots[0].lanes} + lanes) {
                slot_ = 1;
                return true;
            }
            return false;
        });
        auto& slot = k.slots[slot_];
        slot.lent = true;
        slot.lanes = lanes;
        if (slot.area && slot.area->size() < bytes) smaller = std::move(slot.area);
    }
    // The lent slot's area is ours alone until the destructor hands it back.
    auto& area = k.slots[slot_].area;
    smaller.reset();  // unmapped before the new one is mapped
    if (!area) {
        area.reset(new (std::nothrow) Argon2WorkArea(bytes));
        if (area && !area->ok()) area.reset();
    }
    if (!area) return;
    area->mark_in_use();
    area_ = area.get();
}

Argon2AreaLease::~Argon2AreaLease() {
    if (area_ != nullptr && !area_->wiped()) {
        area_->wipe(0, area_->size());
        area_->mark_wiped();
    }
    KeptAreas& k = kept();
    std::unique_ptr<Argon2WorkArea> dropped;
    {
        std::lock_guard lock(k.mutex);
        auto& slot = k.slots[slot_];
        slot.lent = false;
        slot.lanes = 0;
        slot.since = std::chrono::steady_clock::now();
        // Without a worker to release it later, nothing is kept.
        const bool later = slot.area && call_later_on_lane_worker(kWorkAreaIdle, &release_if_idle);
        if (!later) dropped = std::move(slot.area);
    }
    k.returned.notify_all();
}

std::size_t kept_work_area_bytes() noexcept {
    KeptAreas& k = kept();
    std::unique_lock lock(k.mutex);
    k.returned.wait(lock, [&] { return !k.any_lent(); });
    std::size_t bytes = 0;
    for (const auto& slot : k.slots) bytes += slot.area ? slot.area->size() : 0;
    return bytes;
}

void release_kept_work_area() noexcept {
    KeptAreas& k = kept();
    std::array<std::unique_ptr<Argon2WorkArea>, 2> areas;
    {
        std::unique_lock lock(k.mutex);
        k.returned.wait(lock, [&] { return !k.any_lent(); });
        for (std::size_t i = 0; i < areas.size(); ++i) areas[i] = std::move(k.slots[i].area);
    }
}

// --- the derivation

namespace {

// The blocks of one slice in pieces: each lane's segment is a chain of pieces filled in order,
// and whichever thread is free takes the next piece of the lane with the most left that no one
// is filling. So four lanes on three processors take four thirds of a segment's time per slice,
// not two segments' time.
class SliceWork {
  public:
    SliceWork(std::uint32_t lanes, std::uint32_t pieces)
        : left_(lanes, pieces), busy_(lanes, false), pieces_(pieces) {}

    struct Piece {
        std::uint32_t lane;
        std::uint32_t index;  // 0 .. pieces - 1, in order within the lane
    };

    // The next piece to fill, or nothing when every lane is done or being filled.
    std::optional<Piece> claim() {
        std::lock_guard lock(mutex_);
        std::optional<Piece> best;
        std::uint32_t most = 0;
        for (std::uint32_t lane = 0; lane < left_.size(); ++lane) {
            if (!busy_[lane] && left_[lane] > most) {
                most = left_[lane];
                best = Piece{lane, 0};
            }
        }
        if (!best) return std::nullopt;
        busy_[best->lane] = true;
        best->index = pieces() - left_[best->lane];
        return best;
    }

    void finish(const Piece& p) {
        std::lock_guard lock(mutex_);
        busy_[p.lane] = false;
        --left_[p.lane];
    }

    std::uint32_t pieces() const { return pieces_; }

  private:
    std::mutex mutex_;
    std::vector<std::uint32_t> left_;
    std::vector<bool> busy_;
    std::uint32_t pieces_;
};

}  // namespace

int argon2id_with(Argon2Engine engine, const Argon2Input& in, std::span<std::uint8_t> out) {
    if (engine == Argon2Engine::Libargon2) return run_libargon2(in, out);
    if (engine == Argon2Engine::Avx2 && !cpu_has_avx2()) return ARGON2_INCORRECT_PARAMETER;
    if (out.size() < crypto_generichash_BYTES_MIN) return ARGON2_OUTPUT_TOO_SHORT;
    if (!fits_u32(out) || !fits_u32(in.password) || !fits_u32(in.salt) || !fits_u32(in.secret) ||
        !fits_u32(in.ad))
        return ARGON2_INCORRECT_PARAMETER;
    if (in.salt.size() < ARGON2_MIN_SALT_LENGTH) return ARGON2_SALT_TOO_SHORT;
    if (in.iterations < 1) return ARGON2_TIME_TOO_SMALL;
    if (in.parallelism < 1 || in.parallelism > ARGON2_MAX_LANES) return ARGON2_LANES_TOO_FEW;
    if (in.memory_kib < 8ull * in.parallelism) return ARGON2_MEMORY_TOO_LITTLE;

    Argon2Memory m;
    m.lanes = in.parallelism;
    m.passes = in.iterations;
    m.segment_length = in.memory_kib / (4 * in.parallelism);
    m.lane_length = m.segment_length * 4;
    m.total_blocks = m.lane_length * m.lanes;

    const Argon2AreaLease lease(std::size_t{m.total_blocks} * sizeof(Argon2Block), m.lanes);
    Argon2WorkArea* const area = lease.area();
    if (area == nullptr) return ARGON2_MEMORY_ALLOCATION_ERROR;
    m.blocks = reinterpret_cast<Argon2Block*>(area->data());

    // H0, followed by room for the block number and the lane of the first two blocks.
    std::array<std::uint8_t, kPrehashBytes + 8> h0{};
    {
        crypto_generichash_state st;
        crypto_generichash_init(&st, nullptr, 0, kPrehashBytes);
        hash_le32(st, in.parallelism);
        hash_le32(st, static_cast<std::uint32_t>(out.size()));
        hash_le32(st, in.memory_kib);
        hash_le32(st, in.iterations);
        hash_le32(st, kVersion);
        hash_le32(st, kArgon2id);
        hash_sized(st, in.password);
        hash_sized(st, in.salt);
        hash_sized(st, in.secret);
        hash_sized(st, in.ad);
        crypto_generichash_final(&st, h0.data(), kPrehashBytes);
        sodium_memzero(&st, sizeof st);
    }

    const auto fill = engine == Argon2Engine::Avx2 ? &fill_segment_avx2 : &fill_segment_portable;
    const std::uint32_t pieces = std::max(1u, m.segment_length / kArgon2PieceBlocks);
    const std::uint32_t piece_blocks = m.segment_length / pieces;  // the last piece takes the rest
    for (std::uint32_t pass = 0; pass < m.passes; ++pass) {
        for (std::uint32_t slice = 0; slice < 4; ++slice) {
            SliceWork work(m.lanes, pieces);
            run_on_lane_workers(m.lanes, [&](std::uint32_t) {
                while (const auto p = work.claim()) {
                    if (pass == 0 && slice == 0 && p->index == 0) {
                        auto seed = h0;
                        put_le32(seed.data() + kPrehashBytes + 4, p->lane);
                        for (std::uint32_t k = 0; k < 2; ++k) {
                            put_le32(seed.data() + kPrehashBytes, k);
                            hash_long(reinterpret_cast<std::uint8_t*>(
                                          &m.blocks[std::size_t{p->lane} * m.lane_length + k]),
                                      sizeof(Argon2Block), seed);
                        }
                        sodium_memzero(seed.data(), seed.size());
                    }
                    const std::uint32_t begin = p->index * piece_blocks;
                    const std::uint32_t end =
                        p->index + 1 == pieces ? m.segment_length : begin + piece_blocks;
                    fill(m, pass, p->lane, slice, begin, end);
                    work.finish(*p);
                }
            });
        }
    }

    Argon2Block last = m.blocks[m.lane_length - 1];
    for (std::uint32_t lane = 1; lane < m.lanes; ++lane) {
        const Argon2Block& b = m.blocks[std::size_t{lane} * m.lane_length + m.lane_length - 1];
        for (int i = 0; i < 128; ++i) last.v[i] ^= b.v[i];
    }
    hash_long(out.data(), out.size(), {reinterpret_cast<const std::uint8_t*>(&last), sizeof last});
    sodium_memzero(&last, sizeof last);
    sodium_memzero(h0.data(), h0.size());

    // Each lane wipes its own part, so the wipe runs as wide as the fill; the area is then all
    // zero again (a larger kept one was never written past these lanes) and may be lent again.
    const std::size_t lane_bytes = std::size_t{m.lane_length} * sizeof(Argon2Block);
    run_on_lane_workers(m.lanes, [&](std::uint32_t lane) { area->wipe(lane * lane_bytes, lane_bytes); });
    area->mark_wiped();
    return ARGON2_OK;
}

}  // namespace kestrava::vault::detail

// Our own Argon2id (version 0x13) block fill: kept working areas, lanes on the process-wide lane
// workers, an AVX2 compression where the processor has it. libargon2 stays as the path
// everywhere else and as the reference the tests compare with.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kestrava::vault::detail {

// Which code fills the memory.
enum class Argon2Engine : std::uint8_t {
    Avx2,       // ours, 256-bit vectors; only where the processor has AVX2
    Portable,   // ours, plain 64-bit arithmetic; a cross-check for the vector path
    Libargon2,  // the reference library, one thread per lane
};

// True when the processor and the system support AVX2; asked once per process.
bool cpu_has_avx2() noexcept;
// What derivations use: Avx2 where available, else Libargon2.
Argon2Engine default_argon2_engine() noexcept;

struct Argon2Input {
    std::span<const std::uint8_t> password;
    std::span<const std::uint8_t> salt;
    std::span<const std::uint8_t> secret;
    std::span<const std::uint8_t> ad;
    std::uint32_t iterations = 0;
    std::uint32_t memory_kib = 0;
    std::uint32_t parallelism = 0;
};

// Argon2id into `out`; 0 or a libargon2 status code (ARGON2_MEMORY_ALLOCATION_ERROR when the
// working area cannot be had). Our engines take tags of 16 bytes and more; Avx2 on a processor
// without it fails with ARGON2_INCORRECT_PARAMETER. Any thread; lanes run on the shared workers.
int argon2id_with(Argon2Engine engine, const Argon2Input& in, std::span<std::uint8_t> out);

// One Argon2 block: 128 little-endian 64-bit words.
struct alignas(64) Argon2Block {
    std::uint64_t v[128];
};
static_assert(sizeof(Argon2Block) == 1024);

// The filled memory and its shape, shared by the lanes of one derivation.
struct Argon2Memory {
    Argon2Block* blocks = nullptr;
    std::uint32_t lanes = 0;
    std::uint32_t lane_length = 0;     // blocks per lane
    std::uint32_t segment_length = 0;  // blocks per lane and slice
    std::uint32_t passes = 0;
    std::uint32_t total_blocks = 0;
};

// Fills blocks begin .. end - 1 of one segment (one lane of one slice of one pass), after the
// blocks before them; the first two blocks of the lane must already be there on the first pass.
// A segment may so be filled in pieces, one after the other, on different threads.
// The size of those pieces, in blocks: 1 MiB, fine enough to balance lanes that outnumber
// the threads, coarse enough that taking one costs nothing against filling it. A segment
// shorter than two pieces is one piece.
inline constexpr std::uint32_t kArgon2PieceBlocks = 1024;
void fill_segment_portable(const Argon2Memory& m, std::uint32_t pass, std::uint32_t lane, std::uint32_t slice,
                           std::uint32_t begin, std::uint32_t end);
void fill_segment_avx2(const Argon2Memory& m, std::uint32_t pass, std::uint32_t lane, std::uint32_t slice,
                       std::uint32_t begin, std::uint32_t end);

// The working area: one anonymous mapping aligned to 2 MiB, offered to the kernel for large
// pages, zero-filled by the system, wiped before it is unmapped. Empty when the system refuses.
class Argon2WorkArea {
  public:
    explicit Argon2WorkArea(std::size_t bytes) noexcept;
    Argon2WorkArea(const Argon2WorkArea&) = delete;
    Argon2WorkArea& operator=(const Argon2WorkArea&) = delete;
    ~Argon2WorkArea();

    bool ok() const noexcept { return data_ != nullptr; }
    std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    // Wipes now (the destructor then only unmaps); the caller may split it across threads.
    void wipe(std::size_t offset, std::size_t bytes) noexcept;
    void mark_wiped() noexcept { wiped_ = true; }
    // Written again: the destructor wipes unless mark_wiped follows.
    void mark_in_use() noexcept { wiped_ = false; }
    bool wiped() const noexcept { return wiped_; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    bool wiped_ = false;
};

// The working areas of derivations, kept by the process. One is lent to one derivation at a
// time; a derivation that finds it lent gets the second one when the process may use processors
// for both derivations' lanes, so that two at once run side by side, as two derivations of
// libargon2 would, each on memory of its own. Otherwise, and for a third at once, it waits its
// turn, which costs it no time on a machine the ones running already fill. Between derivations
// an area stays faulted in and all zero, so that derivations in a row skip the page faults of
// fresh memory; a lane worker unmaps it after kWorkAreaIdle without use. Any thread.
inline constexpr std::chrono::milliseconds kWorkAreaIdle{10'000};

class Argon2AreaLease {
  public:
    // Waits for an area as above, then holds it all zero and of at least `bytes` (a larger
    // kept one is lent whole; a smaller one is unmapped before a new one is mapped); area() is
    // null when the system refuses the memory. `lanes` is how many threads the holder fills
    // with; 0 never takes the second area.
    explicit Argon2AreaLease(std::size_t bytes, std::uint32_t lanes = 0) noexcept;
    Argon2AreaLease(const Argon2AreaLease&) = delete;
    Argon2AreaLease& operator=(const Argon2AreaLease&) = delete;
    // Wipes the area unless the holder did (mark_wiped), keeps it and hands it back.
    ~Argon2AreaLease();

    Argon2WorkArea* area() const noexcept { return area_; }

  private:
    Argon2WorkArea* area_ = nullptr;
    std::size_t slot_ = 0;
};

// The size of the kept areas together, 0 when none is kept; waits while one is lent.
std::size_t kept_work_area_bytes() noexcept;
// Unmaps the kept areas now; waits while one is lent.
void release_kept_work_area() noexcept;

}  // namespace kestrava::vault::detail

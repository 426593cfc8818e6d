// Costs of the password tools that the views call on every change: a new password, its
// strength figure, and as-you-type phone formatting; and the strength check of a vault.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kestrava/vault/generator/generator.hpp"
#include "kestrava/vault/phone/phone.hpp"
#include "kestrava/vault/security/security_report.hpp"
#include "kestrava/vault/strength/strength.hpp"

using namespace kestrava::vault;

static void make_default_password(benchmark::State& state) {
    const PasswordRecipe recipe;
    for (auto _ : state) benchmark::DoNotOptimize(make_password(recipe));
}
BENCHMARK(make_default_password);

static void entropy_bits_length_128(benchmark::State& state) {
    PasswordRecipe recipe;
    recipe.length = 128;
    for (auto _ : state) benchmark::DoNotOptimize(generator_entropy_bits(recipe));
}
BENCHMARK(entropy_bits_length_128);

static void format_phone_as_typed(benchmark::State& state) {
    (void)find_country("US");
    for (auto _ : state) benchmark::DoNotOptimize(format_phone_number("+55 11 98765 4321", "US"));
}
BENCHMARK(format_phone_as_typed);

static void fingerprint(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(password_fingerprint("c2FsdHNhbHRzYWx0c2FsdA==", "correct horse"));
}
BENCHMARK(fingerprint);

// The weak-password check of a vault's logins, as each unlock's security decision makes it:
// 10,000 passwords, three in four generated, the rest chosen by people (two words, a year and a
// mark). 4.7 ms while every password was lowered and listed in copies on the heap, 2.0 ms with
// ASCII ones read in place.
static void strength_of_ten_thousand_logins(benchmark::State& state) {
    const char* const kWords[] = {"Summer", "harbour", "Violet", "tundra",
                                  "Maple",  "falcon",  "Brasil", "monkey"};
    const char* const kMarks[] = {"!", "", "#", "?!", ".", "$"};
    const PasswordRecipe recipe;
    std::vector<std::string> passwords;
    for (int i = 0; i < 10'000; ++i) {
        if (i % 4 != 0) {
            auto made = make_password(recipe);
            if (!made) std::abort();
            passwords.emplace_back(made->view());
        } else {
            passwords.push_back(std::string(kWords[i % 8]) + kWords[(i / 8) % 8] +
                                std::to_string(1970 + i % 55) + kMarks[i % 6]);
        }
    }
    for (auto _ : state) {
        std::uint64_t bits = 0;
        for (const auto& p : passwords) bits += password_strength(p);
        benchmark::DoNotOptimize(bits);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * passwords.size()));
}
BENCHMARK(strength_of_ten_thousand_logins)->Unit(benchmark::kMillisecond);

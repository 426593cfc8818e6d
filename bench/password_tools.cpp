// Costs of the password tools that the views call on every change: a new password, its
// strength figure, and as-you-type phone formatting.
#include <benchmark/benchmark.h>

#include "kestrava/vault/generator/generator.hpp"
#include "kestrava/vault/phone/phone.hpp"
#include "kestrava/vault/security/security_report.hpp"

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

// Formulas rendered as text for the cell editor: the token string of one
// FORMULA record, which a file may fill to its 65,535-byte limit.
//
// SpaceAttributes: N space attributes of 255 blanks each before one
// integer (the blanks all wait for that integer). MissingArguments: N
// missing-argument tokens, each one more fragment on the stack, before a
// call. Parentheses: one integer inside N parenthesis tokens, each of
// which wraps the whole text so far. Sums: N additions of an integer to
// the sum so far, each joining a short operand to a long one. The time per token should stay flat
// as N grows (goal: the fitted complexity is N or N log N, never N squared); at N = 16,000 either
// formula renders in well under a second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/mem/mem.h"
#include "spreadsheet/formula/formulatext.h"
#include "tests/support/test_engine.h"

namespace {

constexpr size_t heapBytes = size_t(256) << 20;

void render(benchmark::State &state, const std::string &tokens)
{
    TestHeap heap{};
    if (!TestHeap_open(&heap, heapBytes, 0)) {
        state.SkipWithError("heap");
        return;
    }
    for (auto _ : state) {
        char *text = nullptr;
        int rc = Excel_Formula_toText(nullptr, reinterpret_cast<const uint8_t *>(tokens.data()),
                                      tokens.size(), &text);
        benchmark::DoNotOptimize(rc);
        Mem_free(text);
    }
    state.SetComplexityN(state.range(0));
    TestHeap_close(&heap);
}

void BM_SpaceAttributes(benchmark::State &state)
{
    std::string tokens;
    for (int64_t i = 0; i < state.range(0); i++)
        tokens += std::string("\x19\x40\x00\xFF", 4); // ptgAttr, space, blanks, 255
    tokens += std::string("\x1E\x01\x00", 3);         // ptgInt 1
    render(state, tokens);
}

void BM_MissingArguments(benchmark::State &state)
{
    std::string tokens;
    for (int64_t i = 0; i < state.range(0); i++)
        tokens += '\x16'; // ptgMissArg
    render(state, tokens);
}

void BM_Parentheses(benchmark::State &state)
{
    std::string tokens("\x1E\x01\x00", 3); // ptgInt 1
    for (int64_t i = 0; i < state.range(0); i++)
        tokens += '\x15'; // ptgParen
    render(state, tokens);
}

void BM_Sums(benchmark::State &state)
{
    std::string tokens("\x1E\x01\x00", 3); // ptgInt 1
    for (int64_t i = 0; i < state.range(0); i++)
        tokens += std::string("\x1E\x01\x00\x03", 4); // ptgInt 1, ptgAdd
    render(state, tokens);
}

} // namespace

BENCHMARK(BM_SpaceAttributes)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_MissingArguments)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_Parentheses)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 15)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_Sums)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

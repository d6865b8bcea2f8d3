// The strict JSON reader against nlohmann's own parser, on one audit line:
//   EntryReader       parse_audit_entry: the strict reader straight into the entry;
//   DocumentReader    parse_strict: the same reader building a document;
//   NlohmannDocument  nlohmann::json::parse of the same line (the parser the
//                     stores used before they moved to the strict reader).
// Run all three in one run and compare bytes per second.
//
//   build/linux/benchmarks/common/json_bench

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "audit_log/audit_entry.hpp"
#include "common/json.hpp"

namespace mwb::audit {
namespace {

std::string line() {
    AuditEntry e{
        7,
        1718000000000,
        DeviceArrived{"Serial(\"4C530001231122115043\")", 3, "\\\\?\\usbstor#disk&ven_sandisk&prod_ultra#4c53&0#{53f5}",
                      0x0781, 0x5581, "SanDisk Ultra USB Device", "4C530001231122115043"},
        std::string(64, 'a'),
        std::string(64, 'b'),
        std::string(128, 'c')};
    return *e.serialize_compact();
}

template <class Parse>
void run(benchmark::State& state, Parse parse) {
    const std::string text = line();
    for (auto _ : state) {
        auto v = parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void EntryReader(benchmark::State& state) {
    run(state, [](const std::string& t) { return parse_audit_entry(t).has_value(); });
}
void DocumentReader(benchmark::State& state) {
    run(state, [](const std::string& t) { return json::parse_strict(t).has_value(); });
}
void NlohmannDocument(benchmark::State& state) {
    run(state, [](const std::string& t) { return nlohmann::json::parse(t, nullptr, false).is_discarded(); });
}
BENCHMARK(EntryReader);
BENCHMARK(DocumentReader);
BENCHMARK(NlohmannDocument);

}  // namespace
}  // namespace mwb::audit

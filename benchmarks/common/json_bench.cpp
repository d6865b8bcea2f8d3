#include <benchmark/benchmark.h>
#include "audit_log/audit_entry.hpp"
#include "common/json.hpp"
#include "crypto/crypto.hpp"
namespace mwb::audit { namespace {
}
}
namespace mwb::audit { namespace {
std::string line() {
    AuditEntry e{7, 1718000000000, DeviceArrived{"Serial(\"4C530001231122115043\")", 3,
        "\\\\?\\usbstor#disk&ven_sandisk&prod_ultra#4c53&0#{53f5}", 0x0781, 0x5581, "SanDisk Ultra USB Device", "4C530001231122115043"},
        std::string(64,'a'), std::string(64,'b'), std::string(128,'c')};
    return *e.serialize_compact();
}
void Dom(benchmark::State& s) { auto l = line(); for (auto _ : s) { auto v = json::parse_strict(l); benchmark::DoNotOptimize(v); } s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()*l.size())); }
void Entry(benchmark::State& s) { auto l = line(); for (auto _ : s) { auto v = mwb::audit::parse_audit_entry(l); benchmark::DoNotOptimize(v); } s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()*l.size())); }
BENCHMARK(Dom); BENCHMARK(Entry);
}}


// A check for scripts: verifies the hash chain of the audit log at the path
// given and prints "{n} entries" (exit code 0) or the first break (exit 1).

#include <cstdio>

#include "audit_log/verify_chain.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: verify_audit_log AUDIT_LOG\n");
        return 2;
    }
    auto files = mwb::platform::make_host_file_system();
    auto verified = mwb::audit::verify_chain(*files, mwb::platform::path_from_utf8(argv[1]));
    if (!verified) {
        std::fprintf(stderr, "%s\n", verified.error().message().c_str());
        return 1;
    }
    std::printf("%llu entries\n", static_cast<unsigned long long>(*verified));
    return 0;
}

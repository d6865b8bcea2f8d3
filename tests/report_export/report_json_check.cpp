// Checks a JSON report from the report alone, as a verifier outside the
// system would, by the rules of the README's "Checking a report" (see
// report_check.hpp). Used by the program checks in CI.
//
//   report_json_check --fingerprint HEX REPORT.json
//
// HEX is the fingerprint of the audit signing key that should have signed the
// report, as the forensic posture window prints it (groups of four digits,
// quoted as one argument) or in one piece. Exit 0 when the report checks
// out, printing what was checked; 1 with the reason otherwise; 2 for a wrong
// command line.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "report_check.hpp"

int main(int argc, char** argv) {
    using namespace mwb;
    if (argc != 4 || std::string(argv[1]) != "--fingerprint") {
        std::fprintf(stderr, "usage: report_json_check --fingerprint HEX REPORT.json\n");
        return 2;
    }
    auto fingerprint = report_check::read_fingerprint(argv[2]);
    if (!fingerprint) {
        std::fprintf(stderr, "report_json_check: the fingerprint is not 64 hexadecimal digits: %s\n", argv[2]);
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "report_json_check: cannot read %s\n", argv[3]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto checked = report_check::check_report(text.str(), *fingerprint);
    if (!checked) {
        std::fprintf(stderr, "report_json_check: %s\n", checked.error().message().c_str());
        return 1;
    }
    std::printf("report_json_check: %s\n", checked->c_str());
    return 0;
}

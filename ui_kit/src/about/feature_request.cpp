/*
 * Sends a feature request to the service. feature_request_body builds the JSON document and
 * feature_request_args builds the curl command line. send_feature_request runs curl with that body
 * as its input. When curl cannot start or exits non-zero, it writes a diagnostics line and returns
 * false.
 */
#include "ui_kit/about/feature_request.hpp"

#include "base/json_escape.hpp"
#include "ui_kit/about/settings.hpp"

namespace mwb::ui_kit::about {

std::string feature_request_body(std::string_view product_id, std::string_view version, std::string_view email,
                                 std::string_view request) {
    // Each value goes through json::escaped before it is placed between quotes, and the four
    // fields always appear in this order.
    return "{\"product\":\"" + json::escaped(product_id) + "\",\"version\":\"" + json::escaped(version) +
           "\",\"email\":\"" + json::escaped(email) + "\",\"request\":\"" + json::escaped(request) + "\"}";
}

std::vector<std::string> feature_request_args(const ServiceConfig& config, std::string_view product_id,
                                              std::string_view version) {
    // The curl_safety_args come first, ahead of every argument this request adds.
    std::vector<std::string> args(std::begin(curl_safety_args), std::end(curl_safety_args));
    for (const char* a : {"-sSf", "--max-time", "15", "-X", "POST", "-H", "Content-Type: application/json", "-A"})
        args.emplace_back(a);
    args.push_back(user_agent(product_id, version));
    args.emplace_back("--data-binary");
    // With "--data-binary @-", curl sends its standard input unaltered as the POST body, and that
    // input is the JSON body given to the run.
    args.emplace_back("@-");
    args.push_back(service_url(config, feature_request_path, product_id));
    return args;
}

bool send_feature_request(Machine& machine, const ServiceConfig& config, std::string_view product_id,
                          std::string_view version, std::string_view email, std::string_view request) {
    ProgramRun run{"curl.exe", feature_request_args(config, product_id, version),
                   feature_request_body(product_id, version, email, request)};
    auto result = machine.run(run);
    if (!result) {
        append_diagnostic(machine, "feature-request curl spawn failed: " + result.error().message());
        return false;
    }
    // Because of -f, an HTTP error status also ends here; curl then exits 22, which is logged as
    // "Some(22)".
    if (result->exit_code != 0) {
        append_diagnostic(machine, "feature-request curl exit Some(" + std::to_string(result->exit_code) + ")");
        return false;
    }
    return true;
}

}  // namespace mwb::ui_kit::about

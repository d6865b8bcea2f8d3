#include "ui_kit/about/feature_request.hpp"

#include <cstdio>

#include "ui_kit/about/settings.hpp"

namespace mwb::ui_kit::about {

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += code;
                } else {
                    out += c;  // bytes of other characters pass unchanged
                }
        }
    }
    return out;
}

std::string feature_request_body(std::string_view product_id, std::string_view version, std::string_view email,
                                 std::string_view request) {
    return "{\"product\":\"" + json_escape(product_id) + "\",\"version\":\"" + json_escape(version) +
           "\",\"email\":\"" + json_escape(email) + "\",\"request\":\"" + json_escape(request) + "\"}";
}

std::vector<std::string> feature_request_args(const ServiceConfig& config, std::string_view product_id,
                                              std::string_view version) {
    std::vector<std::string> args(std::begin(curl_safety_args), std::end(curl_safety_args));
    for (const char* a : {"-sSf", "--max-time", "15", "-X", "POST", "-H", "Content-Type: application/json", "-A"})
        args.emplace_back(a);
    args.push_back(user_agent(product_id, version));
    args.emplace_back("--data-binary");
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
        append_diagnostic(machine, "feature-request curl spawn failed: " + result.error());
        return false;
    }
    if (result->exit_code != 0) {
        append_diagnostic(machine, "feature-request curl exit Some(" + std::to_string(result->exit_code) + ")");
        return false;
    }
    return true;
}

}  // namespace mwb::ui_kit::about

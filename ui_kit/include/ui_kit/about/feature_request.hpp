#pragma once
// The feature request: one JSON object posted to the maker's web service
// through curl.exe, on a worker thread of its own. The body goes to curl on
// its standard input, never on the command line.

#include <string>
#include <string_view>
#include <vector>

#include "ui_kit/about/machine.hpp"
#include "ui_kit/about/service.hpp"

namespace mwb::ui_kit::about {

// {"product":…,"version":…,"email":…,"request":…}, compact; the values are
// escaped as base/json_escape.hpp says.
std::string feature_request_body(std::string_view product_id, std::string_view version, std::string_view email,
                                 std::string_view request);
std::vector<std::string> feature_request_args(const ServiceConfig& config, std::string_view product_id,
                                              std::string_view version);
// Posts the request; a failure writes its diagnostics line. Blocking
// (about 15 s at most).
bool send_feature_request(Machine& machine, const ServiceConfig& config, std::string_view product_id,
                          std::string_view version, std::string_view email, std::string_view request);

}  // namespace mwb::ui_kit::about

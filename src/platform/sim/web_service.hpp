#pragma once
// The simulated machine's internet as curl.exe sees it: pages by address,
// answered by the machine's curl.exe, and the requests posted to it. The
// program table's curl.exe answers from here when no scripted answer fits;
// cmd.exe starts a script given as "/d /v:off /s /c ""<script>""" (and does
// nothing further).
//
// curl.exe understands the options the system uses: -q, -s, -S, -f, -L
// (alone or combined), --proto, --proto-redir, --max-time, --max-filesize,
// -A, -o, -X, -H, --data-binary @- (the body from standard input) and one
// address. It exits as curl does:
//   1  the address's scheme is not allowed by --proto
//   2  an option it does not know
//   6  no page lives on the address's host (the host does not resolve)
//   22 the page's status is 400 or above and -f was given
//   23 the -o file cannot be written
//   63 the body is larger than --max-filesize
//   or the page's own `curl_exit` (28: the transfer timed out).
// A page not found on a known host answers 404. The body goes to the -o
// file (created or truncated) or to standard output.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "platform/sim/programs.hpp"

namespace mwb::sim {

class Machine;

struct WebPage {
    std::uint32_t status = 200;
    std::string body;
    std::optional<std::uint32_t> curl_exit;  // the transfer fails with this code
};

struct WebRequest {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::string user_agent;
    std::string body;  // what was posted
};

class WebService {
public:
    explicit WebService(Machine& machine) : machine_(machine) {}

    void put(std::string url, WebPage page);
    // Every request curl.exe made, in order.
    std::vector<WebRequest> requests() const;

    // Scenario section "web": a list of
    //   {"url": "https://…", "status": 200, "body": "…", "curl_exit": 28}
    Result<void> load(const json::Value& section);

    // Installs the curl.exe and cmd.exe responders into `programs`.
    void install(Programs& programs);

    // The answer of curl.exe to `command`.
    ProgramAnswer curl(const platform::ChildCommand& command, std::string_view input);

private:
    Machine& machine_;
    mutable std::mutex mutex_;
    std::map<std::string, WebPage, std::less<>> pages_;
    std::vector<WebRequest> requests_;
};

}  // namespace mwb::sim

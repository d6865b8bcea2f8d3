/*
 * Wires the About part together: one machine over the application's ports and the given host, the
 * service settings, and the About state built on that machine.
 */
#include "frame/about_part.hpp"

namespace mwb::frame {

// The state is made from *machine, so machine must stay declared before state in AboutPart, since
// members initialize in declaration order.
AboutPart::AboutPart(const app::MachineAccess& access, platform::ProgramHost& host, std::function<void()> end_session)
    : machine(std::make_shared<AboutMachine>(AboutPorts{
          access.files, access.file_entries, access.env, access.clock, access.secrets, access.processes, host,
          [&threads = access.threads](std::function<void()> body) {
              threads.start(app::ThreadRole::AboutWorker, std::move(body));
          },
          std::move(end_session)})),
      service(ui_kit::about::build_service_config()),
      state(ui_kit::about::about_state_new(*machine)) {}

}  // namespace mwb::frame

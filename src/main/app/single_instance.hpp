#pragma once
// One program per data folder: the program takes the data folder's lock
// before it opens anything there, and a second start on the same folder is
// refused, so that two programs never write one audit chain (two entries of
// one sequence).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/instance_lock.hpp"
#include "platform/processes.hpp"
#include "records/store_file.hpp"

namespace mwb::app {

// The exit code of a start that was refused.
inline constexpr int refused_start_exit_code = 3;

// "Another Marrowby USB Write Blocker is already running on the data folder
// {}. Only one may write its audit trail; this one did not start."
std::string second_instance_text(std::string_view data_folder);

struct InstanceClaim {
    // Held for the whole run: the lock goes with it.
    std::unique_ptr<platform::InstanceLock> lock;
    // Set when the program must not start: the text to show.
    std::optional<std::string> refusal;
    // The levels of the data folder that someone else had made and that were
    // taken back (for the run's audit log and the posture card).
    std::vector<platform::TakenBack> taken_back;
    // The data folder's temporary folder (`records::data_temp_folder_name`),
    // made once the lock is held: the TEMP and TMP of the program's children.
    // None when the start is refused or the folder could not be made.
    std::optional<platform::Path> temp_folder;
};

// Creates and checks the data folder (a level someone else made first is
// taken back: `records::open_data_folder`) and takes its lock, a file in it
// that only the administrators can create or open. Refused when another program holds it,
// or when the lock cannot be taken ("… could not make sure that no other one
// runs on the data folder {}: {}"). A data folder that is refused (its
// failures are the stores' and the log's to report) is not locked: nothing
// of the run is written there. Once the lock is held, the data folder's
// signing key folder and temporary folder are made too (taken back as the
// data folder's levels are), and the temporary folder is given to `children`
// (when given) as the TEMP and TMP of every child.
//
// A lock held by another process is asked for again every
// `lock_retry_interval` for `lock_retry_count` times (2 s in all) before
// the start is refused: a backup agent or a virus scanner that opens the
// file for a moment is not another program. `pause` waits between the
// tries (the real clock's sleep unless a test steps it).
inline constexpr std::chrono::milliseconds lock_retry_interval{100};
inline constexpr int lock_retry_count = 20;
using LockPause = std::function<void(std::chrono::milliseconds)>;
void sleep_for_lock(std::chrono::milliseconds wait);

InstanceClaim claim_data_folder(platform::InstanceLocks& locks, const records::StoreContext& ctx,
                                platform::Processes* children = nullptr, const LockPause& pause = sleep_for_lock);

}  // namespace mwb::app

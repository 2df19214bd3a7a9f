#pragma once
// The "attachments.*" bridge operations (bridge/attachments.json) over the uploader of the open
// workspace session, and the file target setting. Bytes cross as standard base64.
#include "core/attachments/file_target.h"
#include "core/attachments/uploader.h"
#include "core/bridge/dispatcher.h"

namespace vd::attachments {

inline constexpr const char* kChangedEvent = "attachments:changed";
inline constexpr const char* kForgetEvent = "attachments:forget";
inline constexpr const char* kFileTargetEvent = "attachments:fileTarget";

// `current` answers the open session's uploader (nullptr without a session); `target` outlives
// the dispatcher's use of these operations.
void registerAttachmentOperations(bridge::Dispatcher& dispatcher, Engine& engine, std::function<Uploader*()> current,
                                  FileTarget& target);

}  // namespace vd::attachments

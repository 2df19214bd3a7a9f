#pragma once
// Every host operation the page can call, in one dispatcher.
#include "core/bridge/dispatcher.h"
#include "host/app/app.h"
#include "host/files/local_files_store.h"

namespace vd::host {

void registerHostOperations(App& app, bridge::Dispatcher& dispatcher, files::LocalFilesStore& files);

}  // namespace vd::host

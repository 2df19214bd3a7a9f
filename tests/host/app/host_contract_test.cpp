// The page's view of the bridge (bridge/*.json) and what the program registers must agree:
// an operation missing on either side is a call that can only fail.
#include "core/shell/core.h"
#include "host/app/app.h"
#include "host/app/host_operations.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace vd::host {
namespace {

std::set<std::string> contractOperations() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(VERDALIS_SOURCE_DIR) / "bridge")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const json contract = json::parse(in);
    const json operations = contract.value("operations", json::object());
    for (const auto& [name, _] : operations.items()) {
      EXPECT_TRUE(names.insert(name).second) << name << " is declared twice";
    }
  }
  return names;
}

TEST(BridgeContract, ProgramRegistersExactlyTheContractsOperations) {
  test::TempDir profile;
  bridge::Dispatcher dispatcher;
  App app(dispatcher, {});
  files::LocalFilesStore localFiles(profile.path(), [] { return nullptr; });
  registerHostOperations(app, dispatcher, localFiles);
  auto core = Core::open({.profileDir = profile.path()}, dispatcher);
  ASSERT_TRUE(core.ok()) << core.error().message;

  const auto registered = dispatcher.operations();
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), contractOperations());
}

}  // namespace
}  // namespace vd::host

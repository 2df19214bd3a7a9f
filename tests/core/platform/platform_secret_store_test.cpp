/*
 * Tests the file-backed secret store. Each secret is a "<name>.secret" file in a folder with
 * owner-only permissions, and a save replaces it whole without leaving a ".tmp" file. Removal
 * succeeds even when nothing is there, and names that could leave the folder are refused. With no
 * session bus address, openSecretStore keeps secrets in the profile's "secrets" folder.
 */
#include "core/platform/secret_store.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vd::platform {
namespace {

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The 0777 mask keeps only the permission bits and drops the file-type bits, so the result
  // compares directly with 0700 or 0600.
  return st.st_mode & 0777;
}

TEST(SecretStore, FilesAreOwnerOnlyAndReplacedWhole) {
  test::TempDir dir;
  auto store = fileSecretStore(dir / "secrets");
  EXPECT_FALSE(store->load("session")->has_value());
  ASSERT_TRUE(store->save("session", "first").ok());
  // The second value is longer than the first. Reading back exactly "second, longer" shows the old
  // content was replaced whole.
  ASSERT_TRUE(store->save("session", "second, longer").ok());
  EXPECT_EQ(store->load("session")->value(), "second, longer");
  EXPECT_EQ(modeOf(dir / "secrets"), 0700u);
  EXPECT_EQ(modeOf(dir / "secrets" / "session.secret"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets" / "session.secret.tmp"));

  ASSERT_TRUE(store->remove("session").ok());
  EXPECT_FALSE(store->load("session")->has_value());
  EXPECT_TRUE(store->remove("session").ok());  // already gone
}

TEST(SecretStore, NamesCannotLeaveTheFolder) {
  test::TempDir dir;
  auto store = fileSecretStore(dir / "secrets");
  // Save and load both refuse each name: a parent step, a separator, a leading dot, an empty name
  // and a trailing control character.
  for (const char* name : {"../escape", "a/b", ".hidden", "", "x\n"}) {
    EXPECT_FALSE(store->save(name, "s").ok()) << name;
    EXPECT_FALSE(store->load(name).ok()) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "escape.secret"));
}

TEST(SecretStore, WithoutASecretServiceTheProfileFolderHoldsTheSecrets) {
  test::TempDir dir;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  auto store = openSecretStore(dir.path());
  ASSERT_TRUE(store->save("verdalis-desktop-auth", "{}").ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "secrets" / "verdalis-desktop-auth.secret"));
}

}  // namespace
}  // namespace vd::platform

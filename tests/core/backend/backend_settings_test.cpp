// Backend settings: the file, the environment overriding it, and refusal of unsafe values.
#include "core/backend/settings.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

namespace vd::backend {
namespace {

// A fake environment backed by a map. Names not in the map are unset.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(BackendSettings, FileAndEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::map<std::string, std::string> env;
    std::optional<BackendSettings> expected;  // nothing: signed-out mode
  };
  // The URL loses its trailing slash, and serviceOrigin defaults to the URL. Environment values
  // replace the file's values, and with no origin in the file the origin follows the environment
  // URL. A file without a URL counts as nothing configured. That gives no settings, not an error.
  const Case cases[] = {
      {"nothing configured", std::nullopt, {}, std::nullopt},
      {"file without url", R"({"anonKey":"k"})", {}, std::nullopt},
      {"file", R"({"url":"https://api.example.test/","anonKey":"pub-key"})", {},
       BackendSettings{"https://api.example.test", "pub-key", "https://api.example.test"}},
      {"file with origin", R"({"url":"http://127.0.0.1:8080","anonKey":"k","serviceOrigin":"https://app.example.test"})", {},
       BackendSettings{"http://127.0.0.1:8080", "k", "https://app.example.test"}},
      {"environment wins", R"({"url":"https://a.example.test","anonKey":"file-key"})",
       {{"VERDALIS_BACKEND_URL", "https://b.example.test/base"}, {"VERDALIS_ANON_KEY", "env-key"}},
       BackendSettings{"https://b.example.test/base", "env-key", "https://b.example.test/base"}},
      {"environment alone", std::nullopt, {{"VERDALIS_BACKEND_URL", "http://localhost:1"}, {"VERDALIS_ANON_KEY", "k"}},
       BackendSettings{"http://localhost:1", "k", "http://localhost:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is a Result holding an optional: an error for invalid input, empty for signed-out
    // mode.
    auto got = parseBackendSettings(c.file, envOf(c.env));
    ASSERT_TRUE(got.ok()) << got.error().message;
    ASSERT_EQ(got->has_value(), c.expected.has_value());
    if (!c.expected) continue;
    EXPECT_EQ((*got)->url, c.expected->url);
    EXPECT_EQ((*got)->anonKey, c.expected->anonKey);
    EXPECT_EQ((*got)->serviceOrigin, c.expected->serviceOrigin);
  }
}

TEST(BackendSettings, RefusesUnsafeOrBrokenValues) {
  // Refused input includes bad JSON or types, a missing key, schemes other than http and https,
  // credentials, an empty host, spaces, a query, CR/LF in the key, a non-web origin, and plain
  // http to anything but loopback. Look-alike hosts that only begin with a loopback name are
  // refused too.
  const char* files[] = {
      "not json",
      "[1,2]",
      R"({"url":42,"anonKey":"k"})",
      R"({"url":"https://api.example.test"})",                         // no key
      R"({"url":"ftp://api.example.test","anonKey":"k"})",
      R"({"url":"https://user:pw@api.example.test","anonKey":"k"})",  // credentials in the URL
      R"({"url":"https://","anonKey":"k"})",
      R"({"url":"https://api.example.test","anonKey":"k\r\nx-evil: 1"})",  // header injection
      R"({"url":"https://api.example.test/a b","anonKey":"k"})",
      R"({"url":"https://api.example.test?x=1","anonKey":"k"})",
      R"x({"url":"https://api.example.test","anonKey":"k","serviceOrigin":"javascript:alert(1)"})x",
      R"({"url":"http://api.example.test","anonKey":"k"})",  // tokens in clear over the network
      R"({"url":"http://127.0.0.1.evil.test","anonKey":"k"})",
      R"({"url":"http://localhost.evil.test:80","anonKey":"k"})",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    auto got = parseBackendSettings(std::string_view(file), envOf({}));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, "invalid");
    // Error messages must not repeat the header-injection key.
    EXPECT_EQ(got.error().message.find("k\r\n"), std::string::npos);
  }
}

TEST(BackendSettings, ReadsTheProfileFile) {
  test::TempDir dir;
  // With no backend.json, the result is OK and empty.
  EXPECT_FALSE(loadBackendSettings(dir.path(), envOf({}))->has_value());
  std::ofstream(dir.path() / "backend.json") << R"({"url":"https://api.example.test","anonKey":"k"})";
  auto got = loadBackendSettings(dir.path(), envOf({}));
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ((*got)->url, "https://api.example.test");
}

// Random and mutated files never crash the reader; they either parse into checked values or fail.
TEST(BackendSettings, SurvivesRandomInput) {
  std::mt19937 rng(20261215);
  const std::string seed = R"({"url":"https://api.example.test","anonKey":"k","serviceOrigin":"https://o.test"})";
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // at may equal the size, so inserts can append. Erase and overwrite are skipped at that
      // index.
      const std::size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = static_cast<char>(rng() % 256); break;
      }
    }
    auto got = parseBackendSettings(text, envOf({}));
    if (got.ok() && got->has_value()) {
      const auto& s = **got;
      // Whatever gets through still has an http or https URL and a key with no CR, LF or space.
      EXPECT_TRUE(s.url.starts_with("http://") || s.url.starts_with("https://"));
      EXPECT_EQ(s.anonKey.find_first_of("\r\n "), std::string::npos);
    }
  }
  // 100'000 nested braces must be refused, not crash the reader.
  EXPECT_FALSE(parseBackendSettings(std::string(100'000, '{'), envOf({})).ok());
}

}  // namespace
}  // namespace vd::backend

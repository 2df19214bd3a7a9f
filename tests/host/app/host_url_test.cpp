/*
 * Exercises the URL helpers together with the launch parsers. A table checks which texts parseUrl
 * accepts and what lower-cased scheme it reports; parseQuery is checked for first-value and
 * decoding rules; authFromQuery must always build the same six-field payload. A seeded random run
 * and one very long input check that no parser breaks and that their outputs keep their promises.
 */
#include "host/app/launch_args.h"
#include "host/app/url.h"

#include <gtest/gtest.h>

#include <random>

namespace vd::host {
namespace {

TEST(HostUrl, SchemesAndMalformedForms) {
  struct Case {
    std::string text;
    bool ok;
    std::string scheme;
  };
  // A text with no scheme before its first colon parses with an empty scheme, including the empty
  // text and a colon after a slash. A text that starts with a colon or a digit, or has a space in
  // the scheme, is refused.
  const std::vector<Case> cases = {
      {"https://example.com/a?b=c#d", true, "https"},
      {"MAILTO:someone@example.com", true, "mailto"},
      {"verdalis:", true, "verdalis"},
      {"verdalis://callback?code=1", true, "verdalis"},
      {"file:///etc/passwd", true, "file"},
      {"javascript:alert(1)", true, "javascript"},
      {"relative/path:with-colon", true, ""},
      {"", true, ""},
      {"http://[::1]:8080/x", true, "http"},
      {"http://example.com:80x/", false, ""},
      {"http://[::1/", false, ""},
      {":no-scheme", false, ""},
      {"1http://x", false, ""},
      {"ht tp://x", false, ""},
      {"https://exa\nmple.com", false, ""},
      {std::string("https://a\0b", 11), false, ""},
      {"https://example.com/%zz", false, ""},
      {"https://example.com/%4", false, ""},
      {"https://example.com/?q=%zz", true, "https"},  // the query is read leniently, pair by pair
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.text);
    EXPECT_EQ(url.ok(), c.ok) << c.text;
    if (url.ok()) {
      EXPECT_EQ(url->scheme, c.scheme) << c.text;
    }
  }
}

TEST(HostUrl, QueryTakesFirstValuesAndDecodes) {
  // Worked through: "a=1&a=2" keeps 1; in b, "+" becomes a space and %21 becomes "!"; "c" with no
  // "=" maps to ""; "=e" gives the empty key; the "bad;pair" key is dropped; and %E2%82%AC decodes
  // to three raw bytes.
  const auto q = parseQuery("a=1&a=2&b=x+y%21&c&=e&d=%zz&d=ok&bad;pair=1&&e=%E2%82%AC");
  EXPECT_EQ(q.at("a"), "1");
  EXPECT_EQ(q.at("b"), "x y!");
  EXPECT_EQ(q.at("c"), "");
  EXPECT_EQ(q.at(""), "e");
  EXPECT_EQ(q.at("d"), "ok");  // the broken pair is skipped, the next one counts
  EXPECT_EQ(q.count("bad;pair"), 0u);
  EXPECT_EQ(q.at("e"), "\xE2\x82\xAC");
}

// Every key is present even when the query lacks it. error_description is renamed
// errorDescription, and unknown keys such as extra are left out.
TEST(HostUrl, AuthPayloadHasAllSixFields) {
  EXPECT_EQ(authFromQuery("code=X&state=Y&error_description=no+way&integration=drive&extra=1"),
            (json{{"code", "X"},
                  {"state", "Y"},
                  {"error", ""},
                  {"errorDescription", "no way"},
                  {"integration", "drive"},
                  {"service", ""}}));
  EXPECT_EQ(authFromQuery(""), (json{{"code", ""},
                                     {"state", ""},
                                     {"error", ""},
                                     {"errorDescription", ""},
                                     {"integration", ""},
                                     {"service", ""}}));
}

// Launch arguments and links come from other programs: random input must never crash, and
// what comes out keeps its promises.
TEST(HostUrl, RandomInputNeverBreaksTheParsers) {
  // The fixed seed gives every run the same 20000 inputs, so a failure repeats exactly.
  std::mt19937 rng(20261215);
  const std::string alphabet = "verdalis:/?#&=%+;@[]-.0123456789abcdefXYZ \t\n\x7f\x80\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 64);
    for (int i = 0; i < length; ++i) {
      // About one character in eight is any byte value; the rest come from an alphabet of URL
      // punctuation, digits, letters, whitespace, control and high bytes.
      text += rng() % 8 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    auto url = parseUrl(text);
    if (url.ok()) {
      for (char c : url->scheme) {
        // Whatever the input, an accepted scheme has no upper-case letters.
        EXPECT_FALSE(c >= 'A' && c <= 'Z');
      }
    }
    const json payload = authFromQuery(text);
    EXPECT_EQ(payload.size(), 6u);
    const std::vector<std::string> args = {text, "--note", text, "--workspace=" + text};
    // Whatever text holds, the later separate "--note text" replaces any note the first argument
    // set, and the --workspace= argument does not touch the note.
    EXPECT_EQ(parseNoteArgs(args).noteId, text);
    (void)parseLaunchOptions({"serve", "--port", text, text});
  }
  // One large input: linear work, no recursion.
  const std::string huge = "verdalis://x?" + std::string(1 << 20, '&') + "code=1";
  // The query holds about a million empty pairs before code=1. The dereference relies on parseUrl
  // accepting this text.
  EXPECT_EQ(authFromQuery(parseUrl(huge)->query)["code"], "1");
}

}  // namespace
}  // namespace vd::host

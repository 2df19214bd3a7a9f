// The server's own parsers under table cases and random input: query strings, redirect
// targets, base64url and tokens. No database needed.
#include "server/auth_service.h"
#include "server/crypto_util.h"
#include "server/jwt.h"
#include "server/url.h"

#include <gtest/gtest.h>

#include <random>

namespace vd::server {
namespace {

// Returns up to maxLen characters. With an empty alphabet each one is an arbitrary byte, zero
// bytes and non-UTF-8 included; otherwise each is picked from the alphabet.
std::string randomText(std::mt19937& rng, std::size_t maxLen, const std::string& alphabet = "") {
  std::uniform_int_distribution<std::size_t> len(0, maxLen);
  std::string s(len(rng), '\0');
  for (auto& c : s) {
    if (alphabet.empty()) c = static_cast<char>(rng() & 0xFF);
    else c = alphabet[rng() % alphabet.size()];
  }
  return s;
}

TEST(ServerParsers, QueryStrings) {
  // The false argument keeps '+' as is; with true it becomes a space, as the check below shows.
  const auto q = parseQuery("code=a%20b&state=x+y&code=second&empty=&flag&bad=%zz&%41=1", false);
  // The first occurrence of a repeated key wins, so code keeps "a b" and not "second".
  EXPECT_EQ(q.at("code"), "a b");
  EXPECT_EQ(q.at("state"), "x+y");
  EXPECT_EQ(q.at("empty"), "");
  EXPECT_EQ(q.at("flag"), "");
  EXPECT_EQ(q.at("A"), "1");
  // A pair whose value fails to decode is dropped, and keys are decoded too, so %41 becomes A.
  EXPECT_FALSE(q.count("bad"));
  EXPECT_EQ(parseQuery("a=x+y", true).at("a"), "x y");
  EXPECT_FALSE(percentDecode("%", false));
  EXPECT_FALSE(percentDecode("%4", false));
  // An encoded zero byte is refused, and so are truncated escapes.
  EXPECT_FALSE(percentDecode("a%00b", false));
  EXPECT_EQ(percentDecode(percentEncode("a b/ü&=?#"), false), "a b/ü&=?#");
  // 100000 empty pairs are skipped and do not count toward the limit below.
  EXPECT_EQ(parseQuery(std::string(100000, '&') + "a=1").size(), 1u);
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "k" + std::to_string(i) + "=v&";
  // 1000 pairs stop at 64 entries.
  EXPECT_EQ(parseQuery(many).size(), 64u);
}

TEST(ServerParsers, AppendQueryKeepsExistingParameters) {
  EXPECT_EQ(appendQuery("http://127.0.0.1:1/cb", {{"code", "a b"}, {"state", "s&t"}}),
            "http://127.0.0.1:1/cb?code=a%20b&state=s%26t");
  EXPECT_EQ(appendQuery("https://x.test/cb?app=1", {{"code", "c"}}), "https://x.test/cb?app=1&code=c");
}

TEST(ServerParsers, TargetUrls) {
  // Scheme and host are lower-cased, the port is split out, and the query is not part of path.
  const auto u = parseTargetUrl("HTTPS://Notes.Example.test:8443/a/b?x=1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "notes.example.test");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/a/b");
  // The brackets are stripped from an IPv6 host.
  EXPECT_EQ(parseTargetUrl("http://[::1]/cb")->host, "::1");
  // Each bad input breaks one rule: an unsupported scheme, a missing or empty host, a port that is
  // out of range, empty or non-numeric, userinfo, a fragment, a space, a backslash, an
  // unterminated bracket, an underscore in the host, or a relative path.
  for (const char* bad : {"", "ftp://x.test/", "http://", "http://:80/", "http://a.test:99999/", "http://a.test:/",
                          "http://u@a.test/", "http://a.test/#frag", "http://a.test/a b", "http://a.test\\@b.test/",
                          "http://[::1/", "http://a_b.test/", "/relative", "http://a.test:8x/"}) {
    EXPECT_FALSE(parseTargetUrl(bad)) << bad;
  }
}

TEST(ServerParsers, RedirectTargets) {
  // The second configured target ends in a slash, so only paths below /cb/ match it.
  const std::vector<std::string> configured = {"https://app.example.test/auth", "https://app.example.test:8443/cb/"};
  // Loopback means a dotted-decimal 127 address, localhost or ::1. Prefixes must end at a segment
  // boundary, dot segments are refused in plain or encoded form, and scheme and port must match
  // exactly.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:52847/callback", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost/", true},
      {"http://[::1]:1/", true},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.nip.test/", false},
      {"http://127.0.0.256/", false},
      {"http://0x7f.0.0.1/", false},
      {"https://app.example.test/auth", true},
      {"https://app.example.test/auth/cb", true},
      {"https://app.example.test/authx", false},
      {"https://app.example.test/auth/../admin", false},
      {"https://app.example.test/auth/%2e%2e/admin", false},
      {"https://app.example.test:444/auth", false},
      {"http://app.example.test/auth", false},
      {"https://app.example.test:8443/cb/x", true},
      {"https://app.example.test:8443/cbx", false},
      {"https://other.example.test/auth", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(redirectAllowed(url, configured), allowed) << url;
}

TEST(ServerParsers, RandomInputNeverBreaksTheParsers) {
  // The fixed seed makes every run produce the same random cases.
  std::mt19937 rng(20260101);
  // These are characters common in URLs, so random text often gets deep into the URL parser
  // instead of failing at once.
  const std::string urlish = "htps:/[]@.%?&=#\\:0123456789abcdefABCDEF127.0.0.1localhost-_~+ ";
  const JwtSigner signer("k", "i");
  for (int i = 0; i < 20000; ++i) {
    const std::string bytes = randomText(rng, 200);
    const std::string text = randomText(rng, 120, urlish);
    (void)parseQuery(bytes, i % 2 == 0);
    (void)parseQuery(text);
    (void)percentDecode(text, true);
    (void)parseTargetUrl(text);
    (void)parseTargetUrl("http://" + text);
    (void)redirectAllowed("https://" + text, {"https://a.test/x"});
    (void)redirectAllowed(bytes, {text});
    // A successful decode must round-trip to the exact input, so the decoder accepts only
    // canonical encodings.
    if (auto decoded = b64urlDecode(text)) {
      EXPECT_EQ(b64urlEncode(*decoded), text);
    }
    EXPECT_EQ(b64urlDecode(b64urlEncode(bytes)), bytes);
    // Three random segments must never pass verification with the key k.
    EXPECT_FALSE(signer.verify(text + "." + text + "." + text, 0).ok());
    (void)isValidCodeVerifier(bytes);
  }
}

TEST(ServerParsers, TokensSurviveOnlyUnchanged) {
  const JwtSigner signer(std::string(40, 'k'), "issuer");
  // Issued at 100 and expiring at 200; verify takes the current time as its second argument.
  const AccessClaims claims{"6f1f9c2e-1c1e-4c55-8f0e-6a3c1d2b9a10", "0a4c3b1e-9a8f-4d7e-8c6b-5a4f3e2d1c0b", "a@b.test", 100, 200};
  const std::string token = signer.sign(claims);
  ASSERT_TRUE(signer.verify(token, 150).ok());
  EXPECT_EQ(signer.verify(token, 150)->userId, claims.userId);
  // At exactly the expiry time the token already counts as expired.
  EXPECT_EQ(signer.verify(token, 200).error().code, "jwt_expired");
  // Every single-character change is refused (or decodes to the same bytes, which the strict
  // decoder rules out).
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < token.size(); ++i) {
    std::string changed = token;
    // Each position becomes A, or B if it was A, so every pass changes exactly one character.
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    if (changed == token) continue;
    EXPECT_FALSE(signer.verify(changed, 150).ok()) << i;
  }
  // A trailing dot adds a fourth segment, and the 9000-character string checks an oversized input.
  EXPECT_FALSE(signer.verify(token + ".", 150).ok());
  EXPECT_FALSE(signer.verify(std::string(9000, 'a'), 150).ok());
}

TEST(ServerParsers, CodeVerifiers) {
  // Valid verifiers are 43 to 128 characters long, from a set that includes '~' but not '+'.
  EXPECT_TRUE(isValidCodeVerifier(std::string(43, 'a')));
  EXPECT_TRUE(isValidCodeVerifier(std::string(128, '~')));
  EXPECT_FALSE(isValidCodeVerifier(std::string(42, 'a')));
  EXPECT_FALSE(isValidCodeVerifier(std::string(129, 'a')));
  EXPECT_FALSE(isValidCodeVerifier(std::string(43, '+')));
  // base64url(SHA-256), checked against another implementation.
  EXPECT_EQ(s256Challenge("dBjftJeZ4CVP-mB92K27uhbUJU2p1r_wW1gFWFOEjXk"), "q4kBDKNrgzS8bDCkGXg71yviKVsRgSVuTTyTHQPhLYM");
}

}  // namespace
}  // namespace vd::server

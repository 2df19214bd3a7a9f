// Features, attachment references and link targets of a document.
#include "core/document/document.h"

#include <gtest/gtest.h>

namespace vd::notes {
namespace {

json doc(std::string_view blocks) {
  return json::parse(R"({"type":"doc","content":[)" + std::string(blocks) + "]}");
}

std::string linked(std::string_view text, std::string_view href) {
  return R"({"type":"text","text":")" + std::string(text) +
         R"(","marks":[{"type":"bold"},{"type":"link","attrs":{"href":")" + std::string(href) + R"("}}]})";
}

TEST(DocumentLinks, FeaturesOfADocument) {
  const std::string id = "0b8e2f4c-1d3a-4e5f-9a7b-6c5d4e3f2a1b";
  const json d = doc(R"({"type":"paragraph","content":[)" + linked("a", "note:" + id) + "," +
                     linked("b", "https://example.com") + "," + linked("c", "note:" + id) + "," +
                     linked("d", "note:short-id") + "]}," +
                     R"({"type":"blockquote","content":[{"type":"paragraph","content":[)" +
                     linked("e", "note:second-1") + R"(]}]},
                     {"type":"image","attrs":{"src":"att:1","sketch":{"strokes":[[1,2]]}}},
                     {"type":"audio","attrs":{"src":"slocal:2","duration":3}})");
  const NoteFeatures f = noteFeatures(d);
  EXPECT_EQ(f.links, (std::vector<std::string>{id, "short-id", "second-1"}));
  EXPECT_TRUE(f.hasLink);
  EXPECT_TRUE(f.hasSketch);
  EXPECT_FALSE(f.hasImage);
  EXPECT_TRUE(f.hasAudio);
  EXPECT_FALSE(f.hasCode);
  EXPECT_EQ(f.toJson()["links"].size(), 3u);

  const NoteFeatures only = noteFeatures(doc(R"({"type":"paragraph","content":[)" +
                                             linked("x", "note:abcdefgh") + R"(]},
      {"type":"image","attrs":{"src":"https://x/y.png"}},{"type":"codeBlock","attrs":{"language":null}})"));
  EXPECT_EQ(only.links, std::vector<std::string>{"abcdefgh"});
  EXPECT_FALSE(only.hasLink);
  EXPECT_TRUE(only.hasImage);
  EXPECT_FALSE(only.hasSketch);
  EXPECT_TRUE(only.hasCode);

  EXPECT_EQ(noteFeatures(json::parse(R"({"type":"paragraph"})")).toJson(),
            json::parse(R"({"links":[],"hasLink":false,"hasImage":false,"hasSketch":false,
                            "hasAudio":false,"hasCode":false})"));
}

TEST(DocumentLinks, NoteLinks) {
  const struct {
    const char* href;
    bool isNote;
  } cases[] = {
      {"note:abcdefgh", true},
      {"note:0b8e2f4c-1d3a-4e5f-9a7b-6c5d4e3f2a1b", true},
      {"note:abcdefg", false},                          // 7 characters
      {"note:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},  // 64
      {"note:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // 65
      {"note:abcd_efgh", false},
      {"note:abcdefgh/..", false},
      {"NOTE:abcdefgh", false},
      {"https://abcdefgh", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isNoteLink(c.href), c.isNote) << c.href;
    EXPECT_EQ(isAllowedLink(c.href), c.isNote || std::string_view(c.href).starts_with("https")) << c.href;
  }
}

TEST(DocumentLinks, NormalisesTypedTargets) {
  const struct {
    const char* typed;
    const char* canonical;  // "" when refused
  } cases[] = {
      {"example.com", "https://example.com/"},
      {"  Example.COM/Path?q=a b#Frag ment ", "https://example.com/Path?q=a%20b#Frag%20ment"},
      {"//cdn.example.com/x", "https://cdn.example.com/x"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:0443/a", "https://example.com/a"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"HTTPS://user:pa ss@Example.com/", "https://user:pa%20ss@example.com/"},
      {"https:example.com", "https://example.com/"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https://example.com/a/./b/../c/%2e%2E/d", "https://example.com/a/d"},
      {"https://example.com/ä?ö#ü", "https://example.com/%C3%A4?%C3%B6#%C3%BC"},
      {"https://example.com/it's?it's", "https://example.com/it's?it%27s"},
      {"https://Bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://192.168.0.1./", "https://192.168.0.1/"},
      {"https://[2001:DB8:0:0:0:0:0:1]:8080/", "https://[2001:db8::1]:8080/"},
      {"https://[::ffff:192.0.2.1]/", "https://[::ffff:c000:201]/"},
      {"ex\tam\nple.com", "https://example.com/"},
      {"jane@example.com", "mailto:jane@example.com"},
      {"MAILTO:Jane@Example.com?subject=Hi there", "mailto:Jane@Example.com?subject=Hi%20there"},
      {"mailto:jane@example.com", "mailto:jane@example.com"},
      // Refused.
      {"javascript:alert(1)", ""},
      {" JavaScript:alert(1)", ""},
      {"java\tscript:alert(1)", ""},
      {"data:text/html,<script>alert(1)</script>", ""},
      {"file:///etc/passwd", ""},
      {"ftp://example.com", ""},
      {"localhost:8080", ""},  // reads as the scheme "localhost"
      {"https://", ""},
      {"https://exa mple.com", ""},
      {"https://example.com:99999/", ""},
      {"https://example.com:8o/", ""},
      {"https://user@/", ""},
      {"https://256.1.1.1/", ""},
      {"https://1.2.3.4.5/", ""},
      {"https://[1::2::3]/", ""},
      {"https://exa%mple.com/", ""},
      {"https://a<b.com/", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    const auto result = normalizeLink(c.typed);
    EXPECT_EQ(result.value_or(""), c.canonical) << c.typed;
    EXPECT_EQ(isAllowedLink(c.typed), *c.canonical != '\0') << c.typed;
  }
}

TEST(DocumentLinks, SafeSchemesForExport) {
  EXPECT_TRUE(hasSafeLinkScheme("https://a"));
  EXPECT_TRUE(hasSafeLinkScheme("HTTP://a"));
  EXPECT_TRUE(hasSafeLinkScheme("mailto:a@b.c"));
  EXPECT_FALSE(hasSafeLinkScheme("javascript:alert(1)"));
  EXPECT_FALSE(hasSafeLinkScheme(" https://a"));
  EXPECT_FALSE(hasSafeLinkScheme("note:abcdefgh"));
  EXPECT_FALSE(hasSafeLinkScheme(""));
}

TEST(DocumentLinks, AttachmentIds) {
  const json d = doc(R"({"type":"image","attrs":{"src":"att:a1"}},
      {"type":"paragraph","content":[{"type":"image","attrs":{"src":"slocal:b2"}}]},
      {"type":"audio","attrs":{"src":"att:a1"}},
      {"type":"image","attrs":{"src":"https://example.com/x.png"}},
      {"type":"image","attrs":{"src":"att:"}},
      {"type":"video","attrs":{"src":"att:c3"}},
      {"type":"image","attrs":{"src":7}},
      {"type":"audio","attrs":{"src":"slocal:d4"}})");
  EXPECT_EQ(attachmentIds(d), (std::vector<std::string>{"a1", "b2", "d4"}));
  EXPECT_TRUE(attachmentIds(json::parse(R"({"type":"image","attrs":{"src":"att:x"}})")).empty());
}

}  // namespace
}  // namespace vd::notes

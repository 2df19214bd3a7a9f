/*
 * Builds the sign-in and bad-link pages as HTML strings. page wraps a body in one document with
 * inline styles, and every value from a request passes through htmlEscape before it goes into text
 * or an attribute. The form posts back to the same authorisation path with the request's
 * parameters in hidden fields, so the submit handler receives them again.
 */
#include "server/sign_in_page.h"

namespace vd::server {
namespace {

constexpr const char* kStyle =
    "body{margin:0;min-height:100vh;display:grid;place-items:center;font-family:system-ui,sans-serif;"
    "background:#08130d;color:#e4f1e8}"
    "main{width:min(360px,90vw);padding:32px;background:#10241a;border-radius:12px}"
    "h1{font-size:22px;font-weight:600;margin:0 0 16px}"
    "label{display:block;margin:12px 0 4px;color:#9bb7a4}"
    "input{width:100%;box-sizing:border-box;padding:10px;border-radius:8px;border:1px solid #2f5a41;"
    "background:#08130d;color:#e4f1e8}"
    ".row{display:flex;gap:8px;margin-top:20px}"
    "button{flex:1;padding:10px;border:0;border-radius:8px;background:#2fae63;color:#08130d;font-weight:600}"
    "button.alt{background:transparent;color:#e4f1e8;border:1px solid #2f5a41}"
    ".error{background:#4a1d1d;color:#ffd9d9;padding:10px;border-radius:8px}";

std::string page(const std::string& body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>Verdalis</title><style>" +
         std::string(kStyle) + "</style></head><body><main>" + body + "</main></body></html>";
}

// The value sits inside a double-quoted attribute, which is why htmlEscape also escapes the quote.
std::string hidden(const char* name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + htmlEscape(value) + "\">";
}

}  // namespace

// Replaces the five characters that can end text or a quoted attribute and copies every other byte
// unchanged. For example, a<b"c becomes a&lt;b&quot;c.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string renderSignInPage(const AuthorizeParams& params, const std::string& error, const std::string& email) {
  std::string body = "<h1>Sign in to Verdalis</h1>";
  // An empty message adds no error element.
  if (!error.empty()) body += "<p class=\"error\" role=\"alert\">" + htmlEscape(error) + "</p>";
  body += "<form method=\"post\" action=\"/auth/v1/authorize\">";
  body += hidden("redirect_to", params.redirectTo) + hidden("code_challenge", params.codeChallenge) +
          hidden("code_challenge_method", params.codeChallengeMethod) + hidden("state", params.state) +
          hidden("provider", params.provider);
  // The given address is written back, escaped, as the field's value.
  body += "<label for=\"email\">E-mail</label><input id=\"email\" name=\"email\" type=\"email\" "
          "autocomplete=\"username\" required maxlength=\"320\" value=\"" + htmlEscape(email) + "\">";
  body += "<label for=\"password\">Password</label><input id=\"password\" name=\"password\" type=\"password\" "
          "autocomplete=\"current-password\" required minlength=\"8\" maxlength=\"1024\">";
  // Both buttons submit the same form; the handler tells sign-in from sign-up by the action field,
  // sign_in or sign_up.
  body += "<div class=\"row\"><button name=\"action\" value=\"sign_in\">Sign in</button>"
          "<button class=\"alt\" name=\"action\" value=\"sign_up\">Create account</button></div></form>";
  return page(body);
}

std::string renderBadLinkPage(const std::string& message) {
  return page("<h1>Sign-in link not valid</h1><p>" + htmlEscape(message) + "</p>");
}

}  // namespace vd::server

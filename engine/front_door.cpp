/*
 * Routes every HTTP request by path after checking its Host. "/launch" trades a one-time code for
 * a redirect carrying the token, "/api" demands that token before decoding a JSON request and
 * passing it to `handle`, and other paths are looked up in the embedded assets. The handlers
 * return an httpAnswer value rather than writing to the socket. The optional `a.life` hears of
 * launches and of the begin and end of API calls.
 */
#include "engine/front_door.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <memory>
#include <set>
#include <type_traits>

#include "core/fields.h"
#include "core/paths.h"
#include "engine/assets.h"
#include "engine/dispatcher.h"
#include "engine/json_writer.h"
#include "engine/records.h"

namespace tarvolin {

namespace http = boost::beast::http;

namespace {

const char* const expiredLink = "This Tarvolin link has expired or was already used. Open Tarvolin again.";

httpAnswer plain(unsigned status, std::string_view text) {
  httpAnswer a;
  a.status = status;
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  a.body.assign(text);
  a.body.push_back('\n');
  return a;
}

httpAnswer notFound() { return plain(404, "404 page not found"); }
httpAnswer forbidden() { return plain(403, "Forbidden"); }

// One field of the header, or nothing when absent.
std::optional<std::string_view> field(const httpHeader& h, std::string_view name) {
  // The view points into `h`, so it must not outlive the header.
  auto it = h.find(name);
  if (it == h.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Equal length and equal bytes; the time spent does not depend on where the
// values differ.
bool sameSecret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // XOR gives zero just for equal bytes and OR keeps any difference, so `diff` stays zero only if
  // all pairs match. Returning early from the loop would make the time depend on the position of
  // the mismatch.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

httpAnswer redirect(std::string location, bool headOnly) {
  httpAnswer a;
  a.status = 301;
  a.headers = {{"Location", location}, {"Content-Type", "text/html; charset=utf-8"}};
  a.body = "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
  a.headOnly = headOnly;
  return a;
}

// Quotes are escaped too, because the listing puts the result inside an attribute as well as in
// text.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// A binary search, so appAssets must be sorted by name in byte order; an entry out of place could
// be missed.
const asset* findAsset(std::string_view name) {
  auto all = appAssets();
  auto it = std::lower_bound(all.begin(), all.end(), name,
                             [](const asset& a, std::string_view n) { return a.name < n; });
  if (it != all.end() && it->name == name) return &*it;
  return nullptr;
}

// Fields whose own checks answer a NUL with their own problem: contents that
// are no path (the codecs refuse binary text), secrets (refused as unusable
// passwords), the server address (invalid connection details) and the key
// file (an unusable key path).
bool judgedElsewhere(std::string_view key) {
  static constexpr std::string_view keys[] = {"text", "content", "password", "passphrase",
                                              "host", "user",    "key"};
  for (auto k : keys)
    if (k == key) return true;
  return false;
}

// True when a text anywhere in `v` holds NUL. Every path and name of every
// action is such a text, so one look here covers actions not built yet.
template <class T>
bool holdsNul(const T& v) {
  // The branch is picked at compile time by type. Optionals and vectors recurse into their
  // contents, and the last branch takes any remaining type to be a record with visitFields.
  if constexpr (std::is_same_v<T, std::string>) {
    return v.find('\0') != std::string::npos;
  } else if constexpr (fields::isOptional<T>::value) {
    return v && holdsNul(*v);
  } else if constexpr (fields::isVector<T>::value) {
    for (const auto& item : v)
      if (holdsNul(item)) return true;
    return false;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return false;
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    if (v.is_string()) return v.get_string().find('\0') != boost::json::string::npos;
    if (v.is_array()) {
      for (const auto& item : v.get_array())
        if (holdsNul(item)) return true;
    }
    if (v.is_object()) {
      for (const auto& kv : v.get_object())
        if (!judgedElsewhere(kv.key()) && holdsNul(kv.value())) return true;
    }
    return false;
  } else {
    // visitFields goes through the fields without a way to stop, so `found` makes the rest cheap
    // and keeps a later clean field from resetting the result.
    bool found = false;
    T::visitFields([&](const char* name, auto member, fields::policy) {
      if (!found && !judgedElsewhere(name)) found = holdsNul(v.*member);
    });
    return found;
  }
}

problem nulProblem() {
  return problems::invalidPath(
      "Request", situations::invalidPath::nul, "This path or name cannot be used",
      "It holds a NUL character, which no file or folder name may contain. Open the folder again "
      "and choose the item from the list.");
}

httpAnswer api(app& a, const httpHeader& head, httpBody& body, std::stop_token cancel, std::size_t limit,
               std::size_t planLimit) {
  // A missing Origin becomes a newline, which no header value can hold, so it cannot pass for the
  // app's origin. This check and the token check come before the body is trusted or read.
  if (head.method_string() != "POST" || field(head, "Origin").value_or("\n") != a.origin) return forbidden();
  auto token = field(head, "X-Tarvolin-Token");
  if (!token || !sameSecret(*token, a.token)) return forbidden();
  body.trust();

  // The action is unknown until the body is decoded, so reading allows the larger limit and the
  // smaller one is applied afterwards. With the default limits, a body of 5,000,000 bytes is read
  // in full, then kept for "execute-plan" and answered 413 for any other action or if it does not
  // decode.
  auto text = body.read(std::max(limit, planLimit));
  // The page tells a request too large to take in from a malformed one.
  if (!text)
    return bodyTooLarge(text.error()) ? plain(413, "Request too large") : plain(400, "Invalid request");
  request req;
  const bool decoded = decodeRequest(*text, req).has_value();
  // Only an update plan may be larger than any other call.
  if (text->size() > limit && (!decoded || req.action != "execute-plan"))
    return plain(413, "Request too large");
  if (!decoded) return plain(400, "Invalid request");

  httpAnswer answer;
  if (a.life) {
    a.life->begin(req.action == "heartbeat");
    // A shared_ptr runs its deleter even for a null pointer, so `end` is called once, when the
    // last copy of `afterWrite` goes away. That pairs it with `begin` on every path out of here.
    // The raw pointer requires `a.life` to outlive the answer.
    answer.afterWrite = std::shared_ptr<void>(nullptr, [life = a.life.get()](void*) { life->end(); });
  }
  answer.headers = {{"Content-Type", "application/json"}};
  response res;
  // A NUL would cut the path short in the system's calls, so "/tmp\0/etc"
  // would act on /tmp.
  if (holdsNul(req))
    res.error = nulProblem();
  else
    res = handle(a, cancel, req);
  // A problem travels inside the JSON, with the HTTP status left as for a success.
  answer.body = jsonWriter::text(res);
  answer.body.push_back('\n');
  return answer;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& securityHeaders() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
       "connect-src 'self'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

httpAnswer serveLaunch(app& a, const httpHeader& head, std::string_view query) {
  if (head.method_string() != "GET") return plain(405, "Method not allowed");
  auto origin = field(head, "Origin");
  if (origin && *origin != a.origin) return forbidden();
  if (auto site = field(head, "Sec-Fetch-Site")) {
    // A navigation typed or opened by the engine is "none". The window's
    // forwarding page is a local file, from which the browser reports
    // "cross-site" and sends neither an origin nor a referrer.
    bool typed = *site == "none";
    bool forwarded = *site == "cross-site" && !origin && !field(head, "Referer");
    if (!typed && !forwarded) return forbidden();
  }
  std::string code;
  // The "?" makes the bare query a relative reference that the parser accepts. If parsing fails or
  // there is no code, `code` stays empty and goes to `redeem` as such.
  std::string relative = "?" + std::string(query);
  if (auto ref = boost::urls::parse_relative_ref(relative)) {
    for (auto p : ref->params()) {
      if (p.key == "code") {
        code = p.value;
        // The first code wins: "code=a&code=b" redeems "a".
        break;
      }
    }
  }
  if (a.launch && a.launch->redeem(code)) {
    if (a.life) a.life->touch(false);
    httpAnswer ok;
    ok.status = 303;
    // Browsers do not send the part after "#" to the server, so the token stays out of request
    // lines.
    ok.headers = {{"Location", "/#" + a.token}};
    return ok;
  }
  return plain(403, expiredLink);
}

httpAnswer serveStatic(std::string_view path, bool headOnly) {
  std::string clean = cleanPath("/" + std::string(path));
  std::string name = clean == "/" ? std::string() : clean.substr(1);
  // Taken from the path as given, since the redirects below depend on whether the browser's
  // address ends in a slash.
  bool slash = !path.empty() && path.back() == '/';
  auto sendFile = [&](const asset& f) {
    httpAnswer a;
    a.headers = {{"Content-Type", std::string(f.contentType)}};
    a.body.assign(f.bytes);
    a.headOnly = headOnly;
    return a;
  };
  if (!name.empty()) {
    if (const asset* f = findAsset(name)) {
      // Relative to an address that ends in a slash: "/js/app.js/" is sent to "../app.js", which
      // resolves to "/js/app.js".
      if (slash) return redirect("../" + name.substr(name.find_last_of('/') + 1), headOnly);
      return sendFile(*f);
    }
  }
  // A folder is every name below it.
  std::string prefix = name.empty() ? std::string() : name + "/";
  // The set sorts the names and merges duplicates, as many files can share one subfolder.
  std::set<std::string> children;
  for (const asset& f : appAssets()) {
    if (f.name.size() <= prefix.size() || f.name.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = f.name.substr(prefix.size());
    auto cut = rest.find('/');
    // Keeps the first segment, with its slash if more follows. For prefix "js/", the names
    // "js/a.js", "js/lib/b.js" and "js/lib/c.js" give "a.js" and "lib/".
    children.insert(cut == std::string_view::npos ? std::string(rest) : std::string(rest.substr(0, cut + 1)));
  }
  if (children.empty()) return notFound();
  // The slash is needed for relative links in the index or listing to resolve inside the folder:
  // "/js" goes to "js/".
  if (!slash && !name.empty()) return redirect(name.substr(name.find_last_of('/') + 1) + "/", headOnly);
  if (const asset* index = findAsset(prefix + "index.html")) return sendFile(*index);
  httpAnswer list;
  list.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  list.body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& c : children) list.body += "<a href=\"" + htmlEscape(c) + "\">" + htmlEscape(c) + "</a>\n";
  list.body += "</pre>\n";
  list.headOnly = headOnly;
  return list;
}

httpHandler routes(app& a, std::string listenerAddress, std::size_t bodyLimit, std::size_t planBodyLimit) {
  // The app is captured by reference and the address by value, so only the app has to outlive the
  // handler.
  return [&a, address = std::move(listenerAddress), bodyLimit, planBodyLimit](
             const httpHeader& head, httpBody& body, std::stop_token cancel) -> httpAnswer {
    // Runs before the target is parsed and wants exactly one Host field, equal to the address
    // including the port.
    if (head.count(http::field::host) != 1 || field(head, "Host").value_or("") != address) return notFound();
    std::string_view target(head.target().data(), head.target().size());
    auto url = boost::urls::parse_origin_form(target);
    if (!url) return plain(400, "Bad Request");
    std::string path = url->path();
    // Paths are compared decoded, but the query is passed on still encoded so that serveLaunch
    // splits it before decoding its values.
    if (path == "/launch") return serveLaunch(a, head, url->encoded_query());
    if (path == "/api") return api(a, head, body, cancel, bodyLimit, planBodyLimit);
    return serveStatic(path, head.method_string() == "HEAD");
  };
}

}  // namespace tarvolin

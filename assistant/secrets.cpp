#include "assistant/secrets.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "assistant/literal_search.h"
#include "assistant/secrets_fold.h"
#include "core/text.h"

namespace tarvolin {
namespace {

using re2::StringPiece;

bool secretStartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool secretEndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool secretInList(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}
constexpr bool asciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool asciiLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool asciiLetter(char c) { return asciiUpper(c) || asciiLowerLetter(c); }

std::string_view trimSecretSpace(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const std::size_t a = s.find_first_not_of(space);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

// Where `needle` next occurs in `text` from `from` (npos when it does not):
// glibc's memmem skips through the text instead of stopping at every byte
// that begins the needle, which the marker searches below meet on every
// dashed line.
std::size_t secretFind(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const void* at = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

std::unique_ptr<RE2> compileSecretPattern(std::string_view pattern) {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);
  auto re = std::make_unique<RE2>(StringPiece(pattern.data(), pattern.size()), o);
  // A pattern that does not compile is a fault of this file, caught by its
  // first test run; it never reaches a user.
  if (!re->ok()) std::abort();
  return re;
}

// One rule for a token of a public service. `literals` are strings every match
// holds: a line without any of them is not searched with the rule at all.
struct secretTokenRule {
  std::string_view kind;
  std::unique_ptr<RE2> re;
  std::size_t keep = 0;
  bool randomCheck = false;
  std::vector<std::string_view> literals;
};

// A credential on the command line of a tool. `tool` finds the tool's name;
// `option` the option whose word holds the credential, searched from there to
// the end of the line (none: the word right after the tool's match). The
// value is the word's part after its first `after` byte (the whole word when
// that is NUL); `attached`, the word must follow the option without a blank
// (mysql's -pSECRET, where -p alone asks for the password and the next word
// is a database).
struct secretCommandRule {
  std::unique_ptr<RE2> tool;
  std::unique_ptr<RE2> option;
  char after = '\0';
  bool attached = false;
};

// What finding one of the whole-text search's literals tells about its line.
enum class secretAnchorRole : std::uint8_t {
  keyword,    // a word of secret-looking names
  keyBefore,  // key, secret or token: also a key word before a random value
  pass,       // also a key word, and half of a netrc line
  auth,       // and perhaps "authorization"
  bearer,
  define,
  login,
  scheme,    // "://"
  closeTag,  // "</"
  tokenLiteral,
  command,      // the name of a tool that takes a credential on its command line
  pgpass,       // a port field of a .pgpass line
  keyMarker,    // "-----BEGIN ", where a key block may begin
  puttyMarker,  // "Private-Lines:"
};

struct secretAnchor {
  secretAnchorRole role = secretAnchorRole::keyword;
  std::uint64_t rules = 0;  // a token literal's rules
};

struct secretTables {
  // Danish beside English: the page speaks both, and so do the people who
  // paste their settings into it.
  std::unordered_set<std::string_view> strongWords{
      "password",     "passwd",     "pwd",         "passphrase",  "secret",        "secrets",
      "apikey",       "credential", "credentials", "privatekey",  "adgangskode",   "adgangskoden",
      "adgangskoder", "kodeord",    "kodeordet",   "hemmelighed", "hemmeligheden", "hemmeligheder"};
  std::unordered_set<std::string_view> weakWords{"token", "auth", "pass", "pw", "accesstoken"};
  std::unordered_set<std::string_view> keyPairs{
      "api key",        "access key", "private key",   "secret key", "signing key",
      "encryption key", "master key", "client secret", "app key",    "auth key"};
  std::unordered_set<std::string_view> entropyWords{"key",    "keys",       "signature", "sig",     "salt",
                                                    "seed",   "nonce",      "hmac",      "cookie",  "session",
                                                    "bearer", "encryption", "signing",   "private", "master"};
  std::unordered_set<std::string_view> weakAboutWords{"user",  "username", "login",   "email",    "prefix",
                                                      "limit", "service",  "handler", "callback", "redirect"};
  std::unordered_set<std::string_view> aboutWords{
      "type", "name", "label", "field", "placeholder", "hint", "title", "text", "message", "msg", "error",
      "url", "uri", "endpoint", "path", "file", "dir", "length", "len", "min", "max", "policy", "reset",
      "forgot", "regex", "pattern", "strength", "rounds", "input", "button", "icon", "style", "class",
      "visible", "show", "hide", "expiry", "expires", "expiration", "ttl", "timeout", "enabled", "enable",
      "required", "mode", "format", "validator", "help", "description", "changed", "updated", "date", "time",
      "hash", "hashed", "count", "id", "env", "var", "provider", "manager", "store", "storage", "kind",
      "version", "header", "method", "scope", "scopes", "location", "route", "param",
      // The same in Danish, as names written without æ, ø and å.
      "laengde", "navn", "felt", "tekst", "besked", "fejl", "regel", "nulstil", "glemt", "styrke", "antal",
      "dato", "tid", "udloeb", "krav"};
  std::unordered_set<std::string_view> defineWords{"key", "salt", "nonce"};
  std::unordered_set<std::string_view> lockfiles{"package-lock.json",
                                                 "npm-shrinkwrap.json",
                                                 "yarn.lock",
                                                 "pnpm-lock.yaml",
                                                 "go.sum",
                                                 "cargo.lock",
                                                 "composer.lock",
                                                 "gemfile.lock",
                                                 "poetry.lock",
                                                 "pipfile.lock",
                                                 "podfile.lock",
                                                 "bun.lock",
                                                 "mix.lock",
                                                 "flake.lock",
                                                 "packages.lock.json"};
  std::unordered_set<std::string_view> codeExtensions{
      "js",  "mjs",   "cjs",   "jsx",    "ts",  "tsx",    "mts", "cts", "py",  "pyw", "rb", "go",    "java",
      "kt",  "kts",   "scala", "groovy", "c",   "h",      "cc",  "cpp", "cxx", "hpp", "cs", "swift", "rs",
      "php", "phtml", "dart",  "lua",    "vue", "svelte", "m",   "mm",  "pl",  "pm",  "r",  "ex",    "exs"};
  std::unordered_set<std::string_view> placeholderWords{
      "\"\"",     "''",       "no",       "on",        "...",       "nil",       "off",
      "str",      "yes",      "todo",     "true",      "bool",      "none",      "null",
      "false",    "fixme",    "hidden",   "string",    "example",   "optional",  "redacted",
      "required", "[hidden]", "changeme", "change-me", "change_me", "undefined", "[redacted]"};

  std::vector<secretTokenRule> tokens;
  std::vector<std::unique_ptr<RE2>> placeholders;

  // Every literal of the token rules, and for each byte the literals that
  // begin with it, so that one look at a line's bytes tells which rules can
  // match there instead of one search of the line per literal.
  std::vector<std::string_view> tokenLiterals;
  std::vector<std::uint64_t> literalRules;  // per literal, the rules (bits) that hold it
  std::array<std::uint64_t, 256> literalsByFirst{};

  // The one search of a whole text: every word `examineLine` looks for (in
  // either case) and every token literal (as written), so that a line none
  // of them begins in is known to hold nothing a line-bound source finds.
  std::vector<secretAnchor> anchorRoles;
  std::unique_ptr<literalSearch> anchors;

  std::unique_ptr<RE2> npmAuth =
      compileSecretPattern("(?m)^[ \\t]*[^#;\\n]*(?:_authToken|_auth|_password)[ \\t]*=");
  std::unique_ptr<RE2> pemBegin =
      compileSecretPattern("-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY(?: BLOCK)?-----");
  std::unique_ptr<RE2> pemEnd = compileSecretPattern("-----END (?:[A-Z0-9]+ )*PRIVATE KEY(?: BLOCK)?-----");
  std::unique_ptr<RE2> puttyLines = compileSecretPattern("Private-Lines:[ ]*([0-9]{1,4})\\r?");
  std::unique_ptr<RE2> address =
      compileSecretPattern("\\b[A-Za-z][A-Za-z0-9+.\\-]{1,15}://[^\\s:/?#@\"'<>]+:([^\\s/?#@\"'<>]+)@");
  std::unique_ptr<RE2> authorization = compileSecretPattern(
      "(?i)\\b(?:proxy-)?authorization\\b[\"']?[ \\t]*[:=][ \\t]*[\"'`]?"
      "(?:(?:bearer|basic|token|digest|negotiate|apikey|key)[ \\t]+)?([^\\s\"'`,;]{4,})");
  std::unique_ptr<RE2> bearer = compileSecretPattern("(?i)\\bbearer[ \\t]+([A-Za-z0-9._~+/=-]{16,})");
  std::unique_ptr<RE2> envLine =
      compileSecretPattern("[ \\t]*(?:export[ \\t]+|ENV[ \\t]+)?[A-Z_][A-Z0-9_]*=");
  std::unique_ptr<RE2> define =
      compileSecretPattern("(?i)\\bdefine\\([ \\t]*[\"']([A-Za-z0-9_]+)[\"'][ \\t]*,[ \\t]*");
  std::unique_ptr<RE2> xmlElement = compileSecretPattern("<([A-Za-z_][A-Za-z0-9_.\\-]*)>([^<\\n]{1,256})</");
  std::unique_ptr<RE2> netrcLine =
      compileSecretPattern("(?i)\\blogin[ \\t]+\\S+[ \\t]+password[ \\t]+(\\S+)");
  // The other forms of .netrc lines: a machine with its password and no
  // login, and a password on a line of its own (the file's usual layout).
  std::unique_ptr<RE2> netrcMachine =
      compileSecretPattern("\\bmachine[ \\t]+\\S+(?:[ \\t]+login[ \\t]+\\S+)?[ \\t]+password[ \\t]+(\\S+)");
  std::unique_ptr<RE2> netrcPassword = compileSecretPattern("(?m)^[ \\t]*password[ \\t]+(\\S+)[ \\t]*\\r?$");
  // A .pgpass line, host:port:database:user:password, on the ports the
  // database servers listen on or any port.
  std::unique_ptr<RE2> pgpassLine = compileSecretPattern(
      "(?m)^[ "
      "\\t]*[A-Za-z0-9_\\-]*[A-Za-z.*][A-Za-z0-9_.\\-*]*:(?:5432|6432|\\*):[^:\\s]+:[^:\\s]+:(\\S+)"
      "[ \\t]*\\r?$");
  // An FTP client's PASS command in a log of its dialogue (the sent lines
  // marked as curl, lftp and FileZilla mark them) or sent by hand.
  std::unique_ptr<RE2> ftpPass =
      compileSecretPattern("(?:--->|>|\\bCommand:|\\bquote)[ \\t]*PASS[ \\t]+([^\\r\\n]*[^\\s])");
  // The password in an address of a file-transfer scheme up to the last "@"
  // before the host, so a password that holds "@" or "#" is hidden whole.
  std::unique_ptr<RE2> transferAddress = compileSecretPattern(
      "\\b(?i:s?ftps?|ftpes|smb|cifs|webdavs?|davs?|scp|rsync|sshfs)://[^\\s:/?#@\"'<>]+:");
  std::unique_ptr<RE2> afterKeyword = compileSecretPattern(
      "(?i)\\b(?:key|token|secret|password|passwd|apikey|adgangskoden?|kodeordet?|hemmeligheden?|n\u00f8glen?"
      ")"
      "\\b[^\\n]{0,24}?([A-Za-z0-9+/_\\-]{32,}={0,2})");

  std::vector<secretCommandRule> commands;

  secretTables() {
    auto rule = [&](std::string_view kind, std::string_view pattern, std::size_t keep, bool random,
                    std::vector<std::string_view> literals) {
      tokens.push_back({kind, compileSecretPattern(pattern), keep, random, std::move(literals)});
    };
    // AWS access key ids: "AKIA" for long-term keys, "ASIA" for temporary
    // (STS) ones, then 16 upper-case letters or digits.
    rule("aws-access-key", "\\b(?:AKIA|ASIA)[A-Z0-9]{16}\\b", 4, false, {"AKIA", "ASIA"});
    // Stripe API keys: "sk_" secret or "rk_" restricted, "live" or "test" mode.
    rule("stripe-key", "\\b(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{10,}", 4, false, {"k_live_", "k_test_"});
    // Stripe webhook signing secrets: "whsec_".
    rule("stripe-key", "\\bwhsec_[A-Za-z0-9+/=]{16,}", 4, false, {"whsec_"});
    // GitHub tokens: ghp_ (personal), gho_ (OAuth), ghu_ (user-to-server),
    // ghs_ (server-to-server), ghr_ (refresh), then base62.
    rule("github-token", "\\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{30,}", 4, false,
         {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"});
    // GitHub fine-grained personal access tokens: "github_pat_".
    rule("github-token", "\\bgithub_pat_[A-Za-z0-9_]{20,}", 4, false, {"github_pat_"});
    // GitLab personal access tokens: "glpat-".
    rule("gitlab-token", "\\bglpat-[A-Za-z0-9_\\-]{20,}", 4, false, {"glpat-"});
    // Slack tokens: "xox" and the type letter (a app, b bot, e export/
    // enterprise, o OAuth, p user, r refresh, s session), a hyphen.
    rule("slack-token", "\\bxox[abeoprs]-[A-Za-z0-9\\-]{10,}", 4, false, {"xox"});
    // Slack incoming webhooks: https://hooks.slack.com/services/T.../B.../...
    rule("slack-webhook", "https://hooks\\.slack\\.com/services/[A-Za-z0-9/_\\-]+", 33, false,
         {"hooks.slack.com/services/"});
    // Google API keys: "AIza" and 35 URL-safe characters.
    rule("google-api-key", "\\bAIza[A-Za-z0-9_\\-]{35}", 4, false, {"AIza"});
    // npm access tokens: "npm_" and 36 base62 characters.
    rule("npm-token", "\\bnpm_[A-Za-z0-9]{36}", 4, false, {"npm_"});
    // SendGrid API keys: "SG." id "." secret.
    rule("sendgrid-key", "\\bSG\\.[A-Za-z0-9_\\-]{16,32}\\.[A-Za-z0-9_\\-]{30,64}", 3, false, {"SG."});
    // OpenAI-style secret keys: "sk-", optionally "proj-" (project keys),
    // "ant-" with "api03-" (Anthropic) or "svcacct-" (service accounts).
    rule("api-key", "\\bsk-(?:(?:proj|svcacct|ant(?:-api[0-9]{2})?)-)?[A-Za-z0-9_\\-]{32,}", 3, true,
         {"sk-"});
    // JSON Web Tokens: base64url header and payload, both JSON objects (so
    // each begins with "eyJ", the encoding of `{"`), and a signature.
    rule("jwt", "\\beyJ[A-Za-z0-9_\\-]{5,}\\.eyJ[A-Za-z0-9_\\-]{5,}\\.[A-Za-z0-9_\\-]{10,}", 4, false,
         {"eyJ"});
    // PyPI API tokens: "pypi-" and a macaroon whose base64url form always
    // begins with "AgEIcHlwaS5vcmc" (its location, "pypi.org").
    rule("pypi-token", "\\bpypi-AgEIcHlwaS5vcmc[A-Za-z0-9_\\-]{50,}", 5, false, {"pypi-"});
    // Azure storage connection strings: "AccountKey=" and the 64-byte key in
    // base64 (88 characters); Service Bus and Event Hubs: "SharedAccessKey="
    // and a 32-byte key (44 characters). The setting's name stays visible.
    rule("azure-key", "\\bAccountKey=[A-Za-z0-9+/]{86}==", 11, false, {"AccountKey="});
    rule("azure-key", "\\bSharedAccessKey=[A-Za-z0-9+/]{43}=", 16, false, {"SharedAccessKey="});

    const auto command = [&](std::string_view tool, std::string_view option, char after, bool attached) {
      commands.push_back({compileSecretPattern(tool), option.empty() ? nullptr : compileSecretPattern(option),
                          after, attached});
    };
    constexpr std::string_view mysqlTools =
        "\\b(?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlcheck|mysqlpump|mysqlsh|mariadb|mariadb-dump|"
        "mariadb-admin)\\b";
    constexpr std::string_view sambaTools = "\\b(?:smbclient|smbget|smbcacls|smbtree|rpcclient)\\b";
    command("\\bcurl\\b", "[ \\t](?:-u|-U|--user|--proxy-user)(?:[ \\t]+|=)?", ':', false);
    command("\\bwget\\b", "[ \\t]--(?:ftp-|http-|proxy-)?password(?:[ \\t]+|=)", '\0', false);
    // sshpass's own options come before the command it runs, whose -p is a port.
    command("\\bsshpass(?:[ \\t]+-(?:[ev]|[dfP][ \\t]*[^\\s-]\\S*))*[ \\t]+-p[ \\t]*", "", '\0', false);
    command(mysqlTools, "[ \\t]-p", '\0', true);
    command(mysqlTools, "[ \\t]--password=", '\0', false);
    command("\\blftp\\b", "[ \\t]-u[ \\t]*", ',', false);
    command("\\blftp\\b", "[ \\t]--password(?:[ \\t]+|=)", '\0', false);
    command(sambaTools, "[ \\t](?:-U|--user(?:name)?)(?:[ \\t]+|=)?", '%', false);
    command(sambaTools, "[ \\t]--password(?:[ \\t]+|=)", '\0', false);
    command("\\brclone\\b", "[ \\t]--[a-z0-9]+-pass(?:word)?(?:[ \\t]+|=)", '\0', false);
    command("\\brclone[ \\t]+config[ \\t]+(?:create|update|password)\\b", "[ \\t](?:pass|password)[ \\t]+",
            '\0', false);
    command("\\brclone[ \\t]+obscure[ \\t]+", "", '\0', false);
    // The variables these tools read a password from, set before a command.
    command("\\b(?:PGPASSWORD|MYSQL_PWD|SSHPASS|LFTP_PASSWORD|RCLONE_CONFIG_PASS|SMBPASS)=", "", '\0', false);

    for (std::string_view p :
         {"^\\$\\{[^}]*\\}$", "^\\$[A-Za-z_][A-Za-z0-9_]*$", "^%[A-Za-z_][A-Za-z0-9_]*%$", "^\\{\\{.*\\}\\}$",
          "^\\{[A-Za-z_][A-Za-z0-9_.]*\\}$", "^<[^<>]*>$", "^%(?:\\([A-Za-z_]+\\))?[sd]$",
          "^[*xX.\u2022]{3,}$",
          "(?i)^(?:your|my|insert|enter|put)[_\\- ]?(?:[a-z]+[_\\- ])*?"
          "(?:password|passwd|secret|token|key|api[_\\- ]?key|pass|value)(?:[_\\- ]?here)?$",
          "(?i)^(?:din|dit|mit|min|inds\u00e6t|skriv)[_\\- ]?(?:[a-z\u00e6\u00f8\u00e5]+[_\\- ])*?"
          "(?:adgangskode|kodeord|hemmelighed|n\u00f8gle|token|v\u00e6rdi)(?:[_\\- ]?her)?$",
          "(?i)^(?:process\\.env|os\\.environ|os\\.getenv|getenv|env|ENV)\\b"})
      placeholders.push_back(compileSecretPattern(p));

    // More rules or literals than bits is a fault of this file, caught by its
    // first test run.
    if (tokens.size() > 64) std::abort();
    for (std::size_t r = 0; r < tokens.size(); ++r)
      for (std::string_view literal : tokens[r].literals) {
        const auto at = std::find(tokenLiterals.begin(), tokenLiterals.end(), literal);
        if (at != tokenLiterals.end()) {
          literalRules[static_cast<std::size_t>(at - tokenLiterals.begin())] |= std::uint64_t{1} << r;
          continue;
        }
        if (tokenLiterals.size() == 64) std::abort();
        literalsByFirst[static_cast<unsigned char>(literal[0])] |= std::uint64_t{1} << tokenLiterals.size();
        tokenLiterals.push_back(literal);
        literalRules.push_back(std::uint64_t{1} << r);
      }

    std::vector<literalSearch::literal> literals;
    const auto word = [&](std::string_view w, secretAnchorRole role) {
      literals.push_back({std::string(w), true});
      anchorRoles.push_back({role, 0});
    };
    for (std::string_view w : {"credential", "cookie", "encryption", "hmac", "master", "nonce", "pw",
                               "private", "sig", "salt", "seed", "session"})
      word(w, secretAnchorRole::keyword);
    for (std::string_view w :
         {"key", "secret", "token", "kode", "hemmelighed", "n\u00f8gle"})  // kode: adgangskode, kodeord
      word(w, secretAnchorRole::keyBefore);
    // Tools are named in lower case, as they are run: names in either case
    // would widen the search of every text. sshpass is found by its "pass".
    for (std::string_view w : {"curl", "wget", "mysql", "mariadb", "lftp", "smb", "rpcclient", "rclone"}) {
      literals.push_back({std::string(w), false});
      anchorRoles.push_back({secretAnchorRole::command, 0});
    }
    for (std::string_view port : {":5432:", ":6432:", ":*:"}) {
      literals.push_back({std::string(port), false});
      anchorRoles.push_back({secretAnchorRole::pgpass, 0});
    }
    word("pass", secretAnchorRole::pass);
    word("auth", secretAnchorRole::auth);
    word("bearer", secretAnchorRole::bearer);
    word("define", secretAnchorRole::define);
    word("login", secretAnchorRole::login);
    word("://", secretAnchorRole::scheme);
    word("</", secretAnchorRole::closeTag);
    for (std::size_t l = 0; l < tokenLiterals.size(); ++l) {
      literals.push_back({std::string(tokenLiterals[l]), false});
      anchorRoles.push_back({secretAnchorRole::tokenLiteral, literalRules[l]});
    }
    literals.push_back({"-----BEGIN ", false});
    anchorRoles.push_back({secretAnchorRole::keyMarker, 0});
    literals.push_back({"Private-Lines:", false});
    anchorRoles.push_back({secretAnchorRole::puttyMarker, 0});
    // The parts of a large text are searched apart, cut after line breaks:
    // a literal that held one could be cut in two and go unfound.
    for (const literalSearch::literal& l : literals)
      if (l.text.find('\n') != std::string::npos) std::abort();
    anchors = std::make_unique<literalSearch>(std::move(literals));
  }
};

const secretTables& tables() {
  static const secretTables built;
  return built;
}

// The lower-cased base name and the name of the folder it sits in (empty when
// the name has no folder).
struct secretNameParts {
  std::string base;
  std::string folder;
};

secretNameParts nameParts(std::string_view name) {
  std::string p(name);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty()) return {".", ""};
  const std::size_t last = p.find_last_not_of('/');
  if (last == std::string::npos) return {"/", ""};
  p.resize(last + 1);
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {asciiLower(p), ""};
  secretNameParts parts{asciiLower(std::string_view(p).substr(slash + 1)), ""};
  std::string_view up = std::string_view(p).substr(0, slash);
  const std::size_t upLast = up.find_last_not_of('/');
  if (upLast != std::string_view::npos) {
    up = up.substr(0, upLast + 1);
    const std::size_t upSlash = up.rfind('/');
    parts.folder = asciiLower(upSlash == std::string_view::npos ? up : up.substr(upSlash + 1));
  }
  return parts;
}

std::string_view extensionOf(std::string_view base) {
  const std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot + 1);
}

bool matchAt(const RE2& re, std::string_view text, std::size_t from, std::size_t to, RE2::Anchor anchor,
             StringPiece* groups, int count) {
  return re.Match(StringPiece(text.data(), text.size()), from, to, anchor, groups, count);
}

std::size_t offsetIn(std::string_view text, const StringPiece& piece) {
  return static_cast<std::size_t>(piece.data() - text.data());
}

std::string_view viewOf(const StringPiece& piece) { return {piece.data(), piece.size()}; }

bool holdsPrivateKeyMarker(std::string_view text) {
  const secretTables& t = tables();
  for (std::size_t at = secretFind(text, "-----BEGIN ", 0); at != std::string_view::npos;
       at = secretFind(text, "-----BEGIN ", at + 1))
    if (matchAt(*t.pemBegin, text, at, text.size(), RE2::ANCHOR_START, nullptr, 0)) return true;
  return false;
}

// The bytes that begin a name (1) and that a name holds (2), by value: the
// scan measures a name around every word it finds.
constexpr std::array<std::uint8_t, 256> secretNameBytes = [] {
  std::array<std::uint8_t, 256> bytes{};
  for (std::size_t c = 0; c < bytes.size(); ++c) {
    const char ch = static_cast<char>(c);
    const bool start = asciiLetter(ch) || ch == '_';
    bytes[c] = static_cast<std::uint8_t>((start ? 1 : 0) |
                                         (start || asciiDigit(ch) || ch == '.' || ch == '-' ? 2 : 0));
  }
  return bytes;
}();

bool secretNameStart(char c) { return (secretNameBytes[static_cast<unsigned char>(c)] & 1) != 0; }
bool secretNameChar(char c) { return (secretNameBytes[static_cast<unsigned char>(c)] & 2) != 0; }

// What one look at a line's bytes says it may hold.
struct secretLineFacts {
  bool keyword = false;  // a word that every secret-looking name holds
  bool pass = false;
  bool afterWord = false;  // key, token, secret or pass: what a key word before a value holds
  bool authorization = false;
  bool bearer = false;
  bool define = false;
  bool login = false;
  bool assignOp = false;
  bool scheme = false;     // "://"
  bool closeTag = false;   // "</"
  bool longToken = false;  // a run of 15 of [A-Za-z0-9_.+/=-]: every token is one
  bool longValue = false;  // a run of 32 of [A-Za-z0-9+/_-]
  bool command = false;    // the name of a tool that takes a credential
  bool pgpass = false;     // a port field of a .pgpass line
};

char secretFold(char c) { return asciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool secretWordAt(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 1; i < word.size(); ++i)
    if (secretFold(text[at + i]) != word[i]) return false;
  return true;
}

// Byte classes for the one look at a line: the characters of values (1), of
// tokens (2) and of random-looking values (8), the bytes a word of
// `examineLine` begins with (4), and for
// each byte pair whether such a word begins with it, so that most bytes cost
// one table look.
struct secretByteTables {
  std::array<std::uint8_t, 256> cls{};
  std::array<std::uint64_t, 256 * 256 / 64> pairs{};
  bool pair(unsigned char a, unsigned char b) const {
    const unsigned at = a * 256u + b;
    return ((pairs[at / 64] >> (at % 64)) & 1) != 0;
  }
  secretByteTables() {
    for (int c = 0; c < 256; ++c) {
      const char ch = static_cast<char>(c);
      const bool value =
          asciiLetter(ch) || asciiDigit(ch) || ch == '+' || ch == '/' || ch == '_' || ch == '-';
      const bool token = value || ch == '.' || ch == '=';
      const bool random = token || ch == '~' || ch == ':';
      cls[static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>((value ? 1 : 0) | (token ? 2 : 0) | (random ? 8 : 0));
    }
    const auto upper = [](char c) { return asciiLowerLetter(c) ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::string_view w :
         {"://",        "</",          "auth",    "bearer",      "credential", "cookie", "define",
          "encryption", "hmac",        "key",     "login",       "master",     "nonce",  "pw",
          "private",    "pass",        "secret",  "sig",         "salt",       "seed",   "session",
          "token",      "adgangskode", "kodeord", "hemmelighed", "n\u00f8gle", "curl",   "wget",
          "mysql",      "mariadb",     "lftp",    "smb",         "rpcclient",  "rclone", ":5432:",
          ":6432:",     ":*:"})
      for (char first : {w[0], upper(w[0])}) {
        cls[static_cast<unsigned char>(first)] |= 4;
        for (char second : {w[1], upper(w[1])}) {
          const unsigned at = static_cast<unsigned char>(first) * 256u + static_cast<unsigned char>(second);
          pairs[at / 64] |= std::uint64_t{1} << (at % 64);
        }
      }
    cls['='] |= 4;
    cls['\n'] |= 4;
  }
};

const secretByteTables& byteTables() {
  static const secretByteTables built;
  return built;
}

// Looks at the line of `text` that starts at `from`, up to the next LF or the
// end, and gives where it ends.
std::size_t examineLine(std::string_view text, std::size_t from, secretLineFacts& f) {
  const secretByteTables& bt = byteTables();
  // The runs are counted without a branch per byte: a byte outside a run's
  // class sets it back to 0, and only the longest of each run is kept.
  std::size_t tokenRun = 0;
  std::size_t valueRun = 0;
  std::size_t longestToken = 0;
  std::size_t longestValue = 0;
  const auto runs = [&] {
    if (longestToken >= 15) f.longToken = true;
    if (longestValue >= 32) f.longValue = true;
  };
  const std::size_t size = text.size();
  for (std::size_t i = from; i < size; ++i) {
    const char c = text[i];
    const std::uint8_t k = bt.cls[static_cast<unsigned char>(c)];
    tokenRun = (tokenRun + 1) * ((k >> 1) & 1u);
    valueRun = (valueRun + 1) * (k & 1u);
    longestToken = std::max(longestToken, tokenRun);
    longestValue = std::max(longestValue, valueRun);
    if ((k & 4) == 0) continue;
    if (c == '\n') {
      runs();
      return i;
    }
    if (c == '=') {
      f.assignOp = true;
      continue;
    }
    if (c == ':') f.assignOp = true;
    if (i + 1 >= size || !bt.pair(static_cast<unsigned char>(c), static_cast<unsigned char>(text[i + 1])))
      continue;
    const auto at = [&](std::string_view word) { return secretWordAt(text, i, word); };
    // The tools' names count only as they are written.
    const auto tool = [&](std::string_view name) { return text.compare(i, name.size(), name) == 0; };
    // A flag once set stays set, so a word is only looked for while one of
    // the flags it sets is still clear.
    switch (secretFold(c)) {
      case ':':
        if (!f.scheme && at("://")) f.scheme = true;
        if (!f.pgpass && (at(":5432:") || at(":6432:") || at(":*:"))) f.pgpass = true;
        break;
      case '<':
        if (!f.closeTag && at("</")) f.closeTag = true;
        break;
      case 'a':
        if (!(f.keyword && f.authorization) && at("auth")) {
          f.keyword = true;
          if (at("authorization")) f.authorization = true;
        }
        if (!f.afterWord && at("adgangskode")) f.keyword = f.afterWord = true;
        break;
      case 'b':
        if (!f.bearer && at("bearer")) f.keyword = f.bearer = true;
        break;
      case 'c':
        if (!f.keyword && (at("credential") || at("cookie"))) f.keyword = true;
        if (!f.command && tool("curl")) f.command = true;
        break;
      case 'd':
        if (!f.define && at("define")) f.define = true;
        break;
      case 'e':
        if (!f.keyword && at("encryption")) f.keyword = true;
        break;
      case 'h':
        if (!f.keyword && at("hmac")) f.keyword = true;
        if (!f.afterWord && at("hemmelighed")) f.keyword = f.afterWord = true;
        break;
      case 'k':
        if (!f.afterWord && (at("key") || at("kodeord"))) f.keyword = f.afterWord = true;
        break;
      case 'l':
        if (!f.login && at("login")) f.login = true;
        if (!f.command && tool("lftp")) f.command = true;
        break;
      case 'm':
        if (!f.keyword && at("master")) f.keyword = true;
        if (!f.command && (tool("mysql") || tool("mariadb"))) f.command = true;
        break;
      case 'n':
        if (!f.keyword && at("nonce")) f.keyword = true;
        if (!f.afterWord && at("n\u00f8gle")) f.keyword = f.afterWord = true;
        break;
      case 'r':
        if (!f.command && (tool("rclone") || tool("rpcclient"))) f.command = true;
        break;
      case 'w':
        if (!f.command && tool("wget")) f.command = true;
        break;
      case 'p':
        if (!f.keyword && (at("pw") || at("private"))) f.keyword = true;
        if (!(f.pass && f.afterWord) && at("pass")) f.keyword = f.pass = f.afterWord = true;
        break;
      case 's':
        if (!f.afterWord && at("secret")) f.keyword = f.afterWord = true;
        if (!f.keyword && (at("sig") || at("salt") || at("seed") || at("session"))) f.keyword = true;
        if (!f.command && tool("smb")) f.command = true;
        break;
      case 't':
        if (!f.afterWord && at("token")) f.keyword = f.afterWord = true;
        break;
      default:
        break;
    }
  }
  runs();
  return size;
}

// The token rules (bits, in table order) one of whose literals `line` holds.
std::uint64_t tokenRulesIn(std::string_view line) {
  const secretTables& t = tables();
  std::uint64_t rules = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    std::uint64_t literals = t.literalsByFirst[static_cast<unsigned char>(line[i])];
    while (literals != 0) {
      const auto l = static_cast<std::size_t>(std::countr_zero(literals));
      literals &= literals - 1;
      // Most candidates fail at their second byte, which is checked before
      // the whole literal is compared.
      const std::string_view literal = t.tokenLiterals[l];
      if (i + 1 < line.size() && line[i + 1] == literal[1] && line.substr(i).starts_with(literal))
        rules |= t.literalRules[l];
    }
  }
  return rules;
}

secretLineFacts examineText(std::string_view text) {
  secretLineFacts f;
  for (std::size_t at = 0; at < text.size(); at = examineLine(text, at, f) + 1) {
  }
  return f;
}

// Collects the spans of one text, line by line for every source that never
// reaches over a line break.
class secretFinder {
 public:
  // With `maskedLinesOnly`, the line-bound sources look only at lines that
  // hold the mask: the lines an earlier pass changed.
  secretFinder(std::string_view name, std::string_view text, secretLookup lookup,
               bool maskedLinesOnly = false, const secretScanLimits& lim = {})
      : text_(text), lookup_(lookup), maskedLinesOnly_(maskedLinesOnly), limits_(lim) {
    const secretNameParts parts = nameParts(name);
    const std::string_view ext = extensionOf(parts.base);
    code_ = tables_.codeExtensions.contains(ext);
    lock_ = tables_.lockfiles.contains(parts.base);
    json_ = ext == "json" || ext == "jsonc" || ext == "json5";
  }

  std::vector<secretSpan> run() {
    if (lookup_ == secretLookup::prefiltered && !maskedLinesOnly_) {
      std::vector<partFound> parts = inParts();
      std::vector<std::size_t> keys;
      std::vector<std::size_t> putty;
      for (const partFound& part : parts) {
        keys.insert(keys.end(), part.keys.begin(), part.keys.end());
        putty.insert(putty.end(), part.putty.begin(), part.putty.end());
      }
      keyMarkers_ = !keys.empty();
      puttyMarkers_ = !putty.empty();
      // In the order one pass over the whole text adds them: the blocks
      // first, then line by line.
      keyBlocks(keys);
      puttyBlocks(putty);
      for (partFound& part : parts) spans_.insert(spans_.end(), part.spans.begin(), part.spans.end());
      return std::move(spans_);
    }
    // A masked text holds no marker that its text before did not: the mask
    // is no part of one, and whatever it leaves between is the text's own.
    if (keyMarkers_) keyBlocks(placesOf("-----BEGIN "));
    if (puttyMarkers_) puttyBlocks(placesOf("Private-Lines:"));
    if (maskedLinesOnly_) {
      for (std::size_t at = text_.find(secretMask); at != std::string_view::npos;) {
        const std::size_t start = at == 0 ? 0 : text_.rfind('\n', at - 1) + 1;
        std::size_t end = text_.find('\n', at);
        if (end == std::string_view::npos) end = text_.size();
        secretLineFacts facts;
        examineLine(text_, start, facts);
        line(start, end, facts, nullptr);
        if (end == text_.size()) break;
        at = text_.find(secretMask, end + 1);
      }
      return std::move(spans_);
    }
    for (std::size_t start = 0; start < text_.size();) {
      secretLineFacts facts;
      const std::size_t end = examineLine(text_, start, facts);
      line(start, end, facts, nullptr);
      start = end + 1;
    }
    return std::move(spans_);
  }

  void add(std::size_t start, std::size_t end, std::size_t keep, int prio, std::string_view kind) {
    if (end <= start) return;
    spans_.push_back({start, end, std::min(keep, end - start), prio, kind});
  }

  // Whether the text held a key block's or a PuTTY key's marker: a masked
  // copy of it is searched for them again only if it did.
  bool keyMarkers() const { return keyMarkers_; }
  bool puttyMarkers() const { return puttyMarkers_; }
  void markersBefore(bool keys, bool putty) {
    keyMarkers_ = keys;
    puttyMarkers_ = putty;
  }

 private:
  // What one part of the text holds: the places of its key markers and the
  // spans of its lines.
  struct partFound {
    std::vector<std::size_t> keys;
    std::vector<std::size_t> putty;
    std::vector<secretSpan> spans;
  };

  // Where the parts begin, each cut right after a line break, and the
  // text's end: lines never reach over a cut, and no literal of the
  // whole-text search holds a line break, so each part's search finds
  // exactly the places the whole text's would there.
  std::vector<std::size_t> partCuts() const {
    const std::size_t size = text_.size();
    const std::size_t wanted = std::clamp<std::size_t>(size / std::max<std::size_t>(limits_.partBytes, 1), 1,
                                                       std::max<std::size_t>(limits_.parts, 1));
    std::vector<std::size_t> cuts{0};
    for (std::size_t k = 1; k < wanted; ++k) {
      const std::size_t from = std::max(cuts.back(), size / wanted * k);
      const void* lf = std::memchr(text_.data() + from, '\n', size - from);
      if (lf == nullptr) break;
      const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) + 1;
      if (cut >= size) break;
      cuts.push_back(cut);
    }
    cuts.push_back(size);
    return cuts;
  }

  // Searches the part [from, to) and looks at its lines, with a finder of
  // its own (its spans and its names' kinds), so that parts are looked at
  // side by side without sharing anything that changes.
  partFound findInPart(secretFinder& finder, std::size_t from, std::size_t to) const {
    partFound out;
    std::vector<literalHit> hits = tables_.anchors->find(text_.substr(from, to - from));
    for (literalHit& hit : hits) {
      hit.at += from;
      const secretAnchorRole role = tables_.anchorRoles[hit.literal].role;
      if (role == secretAnchorRole::keyMarker) out.keys.push_back(hit.at);
      if (role == secretAnchorRole::puttyMarker) out.putty.push_back(hit.at);
    }
    finder.linesWithAnchors(hits);
    out.spans = std::move(finder.spans_);
    return out;
  }

  std::vector<partFound> inParts() {
    const std::vector<std::size_t> cuts = partCuts();
    const std::size_t count = cuts.size() - 1;
    // Copies made before any work: each holds no span and no kind yet.
    std::vector<secretFinder> finders(count, *this);
    const auto work = [&](std::size_t k) { return findInPart(finders[k], cuts[k], cuts[k + 1]); };
    std::vector<std::future<partFound>> others;
    for (std::size_t k = 1; k < count; ++k) {
      try {
        others.push_back(std::async(std::launch::async, work, k));
      } catch (const std::system_error&) {
        others.push_back(std::async(std::launch::deferred, work, k));
      }
    }
    std::vector<partFound> parts;
    parts.push_back(work(0));
    for (std::future<partFound>& other : others) parts.push_back(other.get());
    return parts;
  }

  std::vector<std::size_t> placesOf(std::string_view needle) const {
    std::vector<std::size_t> places;
    for (std::size_t at = secretFind(text_, needle, 0); at != std::string_view::npos;
         at = secretFind(text_, needle, at + 1))
      places.push_back(at);
    return places;
  }

  void keyBlocks(const std::vector<std::size_t>& begins) {
    const secretTables& t = tables_;
    StringPiece marker;
    for (const std::size_t at : begins) {
      if (!matchAt(*t.pemBegin, text_, at, text_.size(), RE2::ANCHOR_START, &marker, 1)) continue;
      // The body starts right after the marker, not after its line: a key
      // written on one line (a JSON string with \n escapes) is hidden too.
      const std::size_t body = at + marker.size();
      std::size_t end = text_.size();
      for (std::size_t e = secretFind(text_, "-----END ", body); e != std::string_view::npos;
           e = secretFind(text_, "-----END ", e + 1))
        if (matchAt(*t.pemEnd, text_, e, text_.size(), RE2::ANCHOR_START, nullptr, 0)) {
          end = e;
          break;
        }
      add(body, end, 0, 0, "private-key");
    }
  }

  void puttyBlocks(const std::vector<std::size_t>& headers) {
    const secretTables& t = tables_;
    StringPiece groups[2];
    for (const std::size_t at : headers) {
      if (at > 0 && text_[at - 1] != '\n') continue;
      if (!matchAt(*t.puttyLines, text_, at, text_.size(), RE2::ANCHOR_START, groups, 2)) continue;
      const std::size_t headerEnd = at + groups[0].size();
      if (headerEnd < text_.size() && text_[headerEnd] != '\n') continue;
      int count = 0;
      for (char c : viewOf(groups[1])) count = count * 10 + (c - '0');
      std::size_t end = headerEnd;
      for (int i = 0; i < count && end < text_.size(); ++i) {
        const std::size_t next = text_.find('\n', end + 1);
        end = next == std::string_view::npos ? text_.size() : next;
      }
      add(headerEnd, end, 0, 0, "private-key");
    }
  }

  // Every source below that never reaches over a line break looks at one line
  // at a time, and only when the line holds what each of its matches must
  // hold; a line of ordinary code is passed over after one look at its bytes.
  // What the whole-text search found on a line: the token rules its literals
  // name, and the places of its words.
  struct lineHits {
    std::uint64_t rules = 0;
    std::span<const literalHit> hits;
  };

  // Only the lines that hold one of the whole-text search's literals are
  // looked at, each once with every literal found in it: the facts that
  // `examineLine` would give come from the literals, and the two it counts
  // byte by byte are asked only where a source needs them.
  void linesWithAnchors(const std::vector<literalHit>& hits) {
    const secretTables& t = tables_;
    const char* data = text_.data();
    std::size_t after = 0;  // where the next line may begin
    for (std::size_t h = 0; h < hits.size();) {
      if (!mayFind(hits[h])) {
        ++h;
        continue;
      }
      const std::size_t at = hits[h].at;
      const void* lf = memrchr(data + after, '\n', at - after);
      const std::size_t start =
          lf == nullptr ? after : static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
      const void* next = std::memchr(data + at, '\n', text_.size() - at);
      const std::size_t end =
          next == nullptr ? text_.size() : static_cast<std::size_t>(static_cast<const char*>(next) - data);
      // The hits passed over before this one on its line are the line's too.
      while (h > 0 && hits[h - 1].at >= start) --h;
      std::size_t last = h + 1;
      while (last < hits.size() && hits[last].at < end) ++last;
      lineHits found{0, std::span<const literalHit>(hits).subspan(h, last - h)};
      secretLineFacts facts;
      for (const literalHit& hit : found.hits) {
        const secretAnchor& anchor = t.anchorRoles[hit.literal];
        switch (anchor.role) {
          case secretAnchorRole::keyword:
            facts.keyword = true;
            break;
          case secretAnchorRole::keyBefore:
            facts.keyword = facts.afterWord = true;
            break;
          case secretAnchorRole::pass:
            facts.keyword = facts.pass = facts.afterWord = true;
            break;
          case secretAnchorRole::auth:
            facts.keyword = true;
            if (secretWordAt(text_, hit.at, "authorization")) facts.authorization = true;
            break;
          case secretAnchorRole::bearer:
            facts.keyword = facts.bearer = true;
            break;
          case secretAnchorRole::define:
            facts.define = true;
            break;
          case secretAnchorRole::login:
            facts.login = true;
            break;
          case secretAnchorRole::scheme:
            facts.scheme = true;
            break;
          case secretAnchorRole::closeTag:
            facts.closeTag = true;
            break;
          case secretAnchorRole::tokenLiteral:
            found.rules |= anchor.rules;
            break;
          case secretAnchorRole::command:
            facts.command = true;
            break;
          case secretAnchorRole::pgpass:
            facts.pgpass = true;
            break;
          case secretAnchorRole::keyMarker:
          case secretAnchorRole::puttyMarker:
            break;
        }
      }
      if (found.rules != 0) facts.longToken = runIn(start, end, 15, 2);
      line(start, end, facts, &found);
      h = last;
      after = end;
    }
  }

  // Whether the line of `hit` may hold a finding for its sake, asked before
  // the line is looked for, so that the many lines whose words name no
  // secret cost one look at each word. A word of names counts only as part
  // of a name that an assignment follows, of a kind that the value there
  // could have (a random-looking one is 32 characters in a row of its
  // alphabet), or before a random-looking value within reach. Every answer
  // of no is one that the line's sources would give too; a yes may still
  // find nothing.
  bool mayFind(const literalHit& hit) {
    const secretAnchorRole role = tables_.anchorRoles[hit.literal].role;
    switch (role) {
      case secretAnchorRole::keyMarker:
      case secretAnchorRole::puttyMarker:
        return false;
      case secretAnchorRole::tokenLiteral:
      case secretAnchorRole::scheme:
      case secretAnchorRole::bearer:
        return true;
      case secretAnchorRole::define:
      case secretAnchorRole::login:
      case secretAnchorRole::closeTag:
      case secretAnchorRole::command:
      case secretAnchorRole::pgpass:
        return !lock_;
      case secretAnchorRole::auth:
        if (secretWordAt(text_, hit.at, "authorization")) return true;
        break;
      case secretAnchorRole::keyword:
      case secretAnchorRole::keyBefore:
      case secretAnchorRole::pass:
        break;
    }
    if (lock_) return false;
    if (role == secretAnchorRole::pass && passLineMayFind(hit.at)) return true;
    if (assignmentMayFind(hit.at)) return true;
    if (role != secretAnchorRole::keyBefore && role != secretAnchorRole::pass) return false;
    // The value is on the word's line, whose end is most often close: a
    // line's rest shorter than a value is passed over without a look.
    const std::size_t reach = std::min(text_.size(), hit.at + keyWordReach);
    const void* lf = std::memchr(text_.data() + hit.at, '\n', reach - hit.at);
    return runIn(
        hit.at, lf == nullptr ? reach : static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()),
        32, 1);
  }

  // How far after the place of a key word the search found a random value
  // may end: the word (up to 16 bytes), 24 characters of up to four bytes,
  // and the value's 32.
  static constexpr std::size_t keyWordReach = 16 + 24 * 4 + 32;

  // Whether "pass" at `at` is part of what the sources of command lines and
  // of .netrc lines look for: an upper-case PASS (an FTP command, a variable
  // such as PGPASSWORD or SSHPASS), sshpass, or "password" with a word after
  // it.
  bool passLineMayFind(std::size_t at) const {
    if (text_.compare(at, 4, "PASS") == 0) return true;
    if (at >= 3 && text_.compare(at - 3, 7, "sshpass") == 0) return true;
    if (text_.compare(at, 8, "password") != 0) return false;
    std::size_t i = at + 8;
    if (i >= text_.size() || (text_[i] != ' ' && text_[i] != '\t')) return false;
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) ++i;
    // Anything but the blanks of the patterns' \s begins a value.
    return i < text_.size() && std::string_view("\t\n\f\r ").find(text_[i]) == std::string_view::npos;
  }

  // Whether the name that holds the word at `at` is assigned a value that
  // its kind would hide.
  bool assignmentMayFind(std::size_t at) {
    const std::size_t size = text_.size();
    // The name as `assignmentsNear` takes it: no line break is part of one.
    // Most names are not assigned, which their end already tells.
    std::size_t nameEnd = at + 1;
    while (nameEnd < size && secretNameChar(text_[nameEnd])) ++nameEnd;
    const std::optional<secretOperator> op = operatorAfter(nameEnd, size);
    if (!op || !op->assigns) return false;
    std::size_t nameStart = at;
    while (nameStart > 0 && secretNameChar(text_[nameStart - 1])) --nameStart;
    while (!secretNameStart(text_[nameStart])) ++nameStart;
    const secretNameKind kind = kindOf(text_.substr(nameStart, nameEnd - nameStart));
    if (kind.kind.empty()) return false;
    if (!kind.onlyRandom) return true;
    const void* lf = std::memchr(text_.data() + op->value, '\n', size - op->value);
    const std::size_t lineEnd =
        lf == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data());
    return runIn(op->value, lineEnd, 32, 8);
  }

  // Whether [from, to) holds `length` bytes in a row of byte class `cls`.
  // A run that long covers one of every `length` places, so only those are
  // looked at first, and a run is measured only where one of them is in it.
  bool runIn(std::size_t from, std::size_t to, std::size_t length, std::uint8_t cls) const {
    const secretByteTables& bt = byteTables();
    const auto in = [&](std::size_t i) { return (bt.cls[static_cast<unsigned char>(text_[i])] & cls) != 0; };
    for (std::size_t probe = from + length - 1; probe < to;) {
      if (!in(probe)) {
        probe += length;
        continue;
      }
      std::size_t start = probe;
      while (start > from && in(start - 1)) --start;
      std::size_t end = probe + 1;
      while (end < to && in(end) && end - start < length) ++end;
      if (end - start >= length) return true;
      probe = end + length;
    }
    return false;
  }

  // Whether `afterKeyword` could match on a line: its value of 32 characters
  // begins at most 24 characters (of up to four bytes) after a key word,
  // which ends at most eight bytes after the word the search found.
  bool valueNearWord(std::size_t to, std::span<const literalHit> hits) const {
    const secretTables& t = tables_;
    for (const literalHit& hit : hits) {
      const secretAnchorRole role = t.anchorRoles[hit.literal].role;
      if (role != secretAnchorRole::keyBefore && role != secretAnchorRole::pass) continue;
      if (runIn(hit.at, std::min(to, hit.at + keyWordReach), 32, 1)) return true;
    }
    return false;
  }

  void line(std::size_t from, std::size_t to, const secretLineFacts& facts, const lineHits* hits) {
    if (!(facts.longToken || facts.scheme || facts.authorization || facts.bearer || facts.keyword ||
          facts.command || facts.pgpass))
      return;
    const secretTables& t = tables_;
    const std::string_view text = text_.substr(from, to - from);
    if (facts.longToken) {
      const std::uint64_t candidates = hits != nullptr ? hits->rules : tokenRulesIn(text);
      for (std::size_t r = 0; r < t.tokens.size(); ++r) {
        if (((candidates >> r) & 1) == 0) continue;
        const secretTokenRule& rule = t.tokens[r];
        StringPiece m;
        for (std::size_t pos = from; pos < to && matchAt(*rule.re, text_, pos, to, RE2::UNANCHORED, &m, 1);) {
          const std::size_t at = offsetIn(text_, m);
          pos = at + m.size();
          if (rule.randomCheck && !secretRandom(viewOf(m))) continue;
          add(at, pos, rule.keep, 1, rule.kind);
        }
      }
    }
    if (facts.scheme)
      eachGroup(*t.address, from, to, [&](std::size_t s, std::string_view v) {
        if (!secretPlaceholder(v)) add(s, s + v.size(), 0, 2, "url-password");
      });
    const auto authorizationValue = [&](std::size_t s, std::string_view v) {
      if (!secretPlaceholder(v) && !secretExpression(v)) add(s, s + v.size(), 0, 2, "authorization");
    };
    if (facts.authorization) eachGroup(*t.authorization, from, to, authorizationValue);
    if (facts.bearer) eachGroup(*t.bearer, from, to, authorizationValue);
    if (facts.scheme) transferAddresses(from, to);
    if (lock_) return;
    if (facts.command || facts.pass) commandLines(from, to);
    const auto password = [&](std::size_t s, std::string_view v) {
      if (!secretPlaceholder(v)) add(s, s + v.size(), 0, 3, "password");
    };
    if (facts.pass) {
      eachGroup(*t.ftpPass, from, to, password);
      eachGroup(*t.netrcMachine, from, to, password);
      eachGroup(*t.netrcPassword, from, to, [&](std::size_t s, std::string_view v) {
        // A line of two words is also prose ("password reset"): only a
        // value that looks made up counts.
        const bool word = std::all_of(v.begin(), v.end(), asciiLowerLetter) || secretProse(v);
        if (!word) password(s, v);
      });
    }
    if (facts.pgpass) eachGroup(*t.pgpassLine, from, to, password);
    if (!facts.keyword) return;
    if (hits != nullptr)
      assignmentsNear(from, to, hits->hits);
    else if (facts.assignOp)
      assignments(from, to);
    if (facts.define) defines(from, to);
    if (facts.closeTag) xmlElements(from, to);
    if (facts.login && facts.pass)
      eachGroup(*t.netrcLine, from, to, [&](std::size_t s, std::string_view v) {
        if (!secretPlaceholder(v)) add(s, s + v.size(), 0, 3, "password");
      });
    if (facts.afterWord && (hits != nullptr ? valueNearWord(to, hits->hits) : facts.longValue)) {
      const auto randomValue = [&](std::size_t s, std::string_view v) {
        if (secretHighEntropy(v)) add(s, s + v.size(), 0, 5, "high-entropy");
      };
      if (lookup_ == secretLookup::everyLine)
        eachGroup(*t.afterKeyword, from, to, randomValue);
      else
        valuesAfterKeywords(from, to, randomValue);
    }
  }

  // The same as `eachGroup` with `afterKeyword`, whose value is told from the
  // place of the whole match instead of by the pattern: asked for its group,
  // the pattern searches each match once more, by a way that costs about a
  // thousand times the first search. The value is the run of its characters
  // (and up to two "=") that ends the match, from no earlier than the end of
  // the key word: the shortest gap comes first, and a gap that ends inside
  // the run would only begin the same value later. A key word that only
  // Unicode's case folding makes one asks the pattern.
  template <typename F>
  void valuesAfterKeywords(std::size_t from, std::size_t to, F&& f) {
    const secretTables& t = tables_;
    const secretByteTables& bt = byteTables();
    StringPiece whole;
    for (std::size_t pos = from;
         pos < to && matchAt(*t.afterKeyword, text_, pos, to, RE2::UNANCHORED, &whole, 1);) {
      const std::size_t start = offsetIn(text_, whole);
      const std::size_t end = start + whole.size();
      pos = start + std::max<std::size_t>(whole.size(), 1);
      std::size_t wordEnd = std::string_view::npos;
      for (std::string_view word :
           {"key", "token", "secret", "password", "passwd", "apikey", "adgangskoden", "adgangskode",
            "kodeordet", "kodeord", "hemmeligheden", "hemmelighed", "n\u00f8glen", "n\u00f8gle"})
        if (word.size() <= whole.size() && secretWordAt(text_, start, word) &&
            secretFold(text_[start]) == word[0]) {
          wordEnd = start + word.size();
          break;
        }
      std::size_t runEnd = end;
      while (runEnd > start && text_[runEnd - 1] == '=' && end - runEnd < 2) --runEnd;
      std::size_t value = runEnd;
      while (value > wordEnd && value > start &&
             (bt.cls[static_cast<unsigned char>(text_[value - 1])] & 1) != 0)
        --value;
      if (wordEnd == std::string_view::npos || end - value < 32) {
        StringPiece groups[2];
        if (matchAt(*t.afterKeyword, text_, start, to, RE2::ANCHOR_START, groups, 2) &&
            groups[1].data() != nullptr)
          f(offsetIn(text_, groups[1]), viewOf(groups[1]));
        continue;
      }
      f(value, text_.substr(value, end - value));
    }
  }

  // The shell word that begins at `at` on a line that ends at `to`, without
  // its quotes: up to the matching quote (to the line's end when none
  // follows), else up to the next blank.
  std::pair<std::size_t, std::size_t> shellWord(std::size_t at, std::size_t to) const {
    if (at >= to) return {at, at};
    const char q = text_[at];
    if (q == '\'' || q == '"') {
      std::size_t i = at + 1;
      while (i < to && text_[i] != q) i += q == '"' && text_[i] == '\\' ? 2 : 1;
      return {at + 1, std::min(i, to)};
    }
    std::size_t i = at;
    while (i < to && text_[i] != ' ' && text_[i] != '\t' && text_[i] != '\r') ++i;
    return {at, i};
  }

  // Credentials on the command lines of the tools people paste: each tool's
  // name, then each of its options that holds one, to the end of the line.
  void commandLines(std::size_t from, std::size_t to) {
    const secretTables& t = tables_;
    StringPiece m;
    const auto value = [&](const secretCommandRule& rule, std::size_t at) {
      if (rule.attached && (at >= to || text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\r')) return;
      auto [start, end] = shellWord(at, to);
      // A word that begins with a hyphen is the next option (curl's
      // --user-agent after --user), not a value.
      if (end > start && text_[start] == '-' && start == at) return;
      if (rule.after != '\0') {
        const std::size_t cut = text_.substr(start, end - start).find(rule.after);
        if (cut == std::string_view::npos) return;
        start += cut + 1;
      }
      while (end > start && text_[end - 1] == '\r') --end;
      const std::string_view v = text_.substr(start, end - start);
      if (v.empty() || secretPlaceholder(v)) return;
      add(start, end, 0, 3, "password");
    };
    for (const secretCommandRule& rule : t.commands) {
      for (std::size_t pos = from; pos < to && matchAt(*rule.tool, text_, pos, to, RE2::UNANCHORED, &m, 1);) {
        const std::size_t toolEnd = offsetIn(text_, m) + m.size();
        pos = std::max(toolEnd, pos + 1);
        if (!rule.option) {
          value(rule, toolEnd);
          continue;
        }
        StringPiece o;
        for (std::size_t at = toolEnd;
             at < to && matchAt(*rule.option, text_, at, to, RE2::UNANCHORED, &o, 1);) {
          const std::size_t optionEnd = offsetIn(text_, o) + o.size();
          at = std::max(optionEnd, at + 1);
          value(rule, optionEnd);
        }
        // The rest of the line was looked at for this tool's options.
        break;
      }
    }
  }

  // Addresses of file-transfer schemes whose password runs to the last "@"
  // of the address's authority.
  void transferAddresses(std::size_t from, std::size_t to) {
    const secretTables& t = tables_;
    StringPiece m;
    for (std::size_t pos = from;
         pos < to && matchAt(*t.transferAddress, text_, pos, to, RE2::UNANCHORED, &m, 1);) {
      const std::size_t start = offsetIn(text_, m) + m.size();
      pos = start;
      std::size_t end = start;
      while (end < to && std::string_view(" \t\r\"'<>").find(text_[end]) == std::string_view::npos) ++end;
      const std::string_view address = text_.substr(start, end - start);
      const std::size_t firstAt = address.find('@');
      if (firstAt == std::string_view::npos) continue;
      const std::size_t authority = address.find_first_of("/?", firstAt);
      const std::size_t lastAt = address.substr(0, authority).rfind('@');
      const std::string_view v = address.substr(0, lastAt);
      if (v.empty() || secretPlaceholder(v)) continue;
      add(start, start + lastAt, 0, 2, "url-password");
      pos = start + lastAt;
    }
  }

  // Calls `f` with the offset and text of the first group of every match of
  // `re` in [from, to), the matches taken left to right without overlap.
  template <typename F>
  void eachGroup(const RE2& re, std::size_t from, std::size_t to, F&& f) {
    StringPiece groups[2];
    for (std::size_t pos = from; pos < to && matchAt(re, text_, pos, to, RE2::UNANCHORED, groups, 2);) {
      const std::size_t at = offsetIn(text_, groups[0]);
      pos = at + std::max<std::size_t>(groups[0].size(), 1);
      if (groups[1].data() != nullptr) f(offsetIn(text_, groups[1]), viewOf(groups[1]));
    }
  }

  // The assignments of a line, left to right without overlap: an optional
  // quote, a name (a letter or "_", then letters, digits, "_", "." or "-"),
  // an optional quote, blanks, the operator (":=", "=>", "=" or ":", tried in
  // this order) and blanks. Written out instead of a pattern since almost
  // every line of code holds one; the first start from which this matches is
  // the one a leftmost-first search would find, since a shorter name or
  // another start inside the same name ends at the same place.
  void assignments(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to;) {
      const char c = text_[i];
      std::size_t nameStart = i;
      if ((c == '"' || c == '\'') && i + 1 < to && secretNameStart(text_[i + 1]))
        nameStart = i + 1;
      else if (!secretNameStart(c)) {
        ++i;
        continue;
      }
      std::size_t nameEnd = nameStart + 1;
      while (nameEnd < to && secretNameChar(text_[nameEnd])) ++nameEnd;
      i = assignmentAfter(nameStart, nameEnd, from, to);
    }
  }

  // The same names as `assignments` meets, but only those that hold one of
  // the words the search found. A name there is a run of name characters
  // without the digits, dots and hyphens it begins with, and each is judged
  // on its own: whatever comes before it, the walk above meets it whole.
  void assignmentsNear(std::size_t from, std::size_t to, std::span<const literalHit> hits) {
    const secretTables& t = tables_;
    std::size_t seen = from;  // the names before this were judged
    for (const literalHit& hit : hits) {
      const secretAnchorRole role = t.anchorRoles[hit.literal].role;
      if (hit.at < seen || !(role == secretAnchorRole::keyword || role == secretAnchorRole::keyBefore ||
                             role == secretAnchorRole::pass || role == secretAnchorRole::auth ||
                             role == secretAnchorRole::bearer))
        continue;
      std::size_t nameStart = hit.at;
      while (nameStart > from && secretNameChar(text_[nameStart - 1])) --nameStart;
      while (!secretNameStart(text_[nameStart])) ++nameStart;
      std::size_t nameEnd = hit.at + 1;
      while (nameEnd < to && secretNameChar(text_[nameEnd])) ++nameEnd;
      seen = nameEnd;
      assignmentAfter(nameStart, nameEnd, from, to, true);
    }
  }

  // The operator after the name that ends at `nameEnd`, on a line that ends
  // at `to` (an optional closing quote, blanks, then ":=", "=>", "=" or ":"):
  // where it ends and where the value after its blanks begins. A comparison
  // ("==") or a comment ("//") right after it assigns nothing.
  struct secretOperator {
    std::size_t end = 0;
    std::size_t value = 0;
    bool assigns = false;
  };
  std::optional<secretOperator> operatorAfter(std::size_t nameEnd, std::size_t to) const {
    std::size_t op = nameEnd;
    if (op < to && (text_[op] == '"' || text_[op] == '\'')) ++op;
    while (op < to && (text_[op] == ' ' || text_[op] == '\t')) ++op;
    if (op >= to) return std::nullopt;
    const char c = text_[op];
    const char after = op + 1 < to ? text_[op + 1] : '\0';
    std::size_t opEnd = op + 1;
    if ((c == ':' && after == '=') || (c == '=' && after == '>'))
      opEnd = op + 2;
    else if (c != '=' && c != ':')
      return std::nullopt;
    std::size_t end = opEnd;
    while (end < to && (text_[end] == ' ' || text_[end] == '\t')) ++end;
    const bool comparison = c == '=' && opEnd < text_.size() && text_[opEnd] == '=';
    const bool comment = opEnd + 1 < text_.size() && text_[opEnd] == '/' && text_[opEnd + 1] == '/';
    return secretOperator{opEnd, end, !comparison && !comment};
  }

  // Judges the name [nameStart, nameEnd) of the line [from, to) and the value
  // assigned to it, if an operator follows; gives where the next name may
  // begin.
  // `holdsWord` when the name is known to hold a word of secret-looking names.
  std::size_t assignmentAfter(std::size_t nameStart, std::size_t nameEnd, std::size_t from, std::size_t to,
                              bool holdsWord = false) {
    const secretTables& t = tables_;
    const std::optional<secretOperator> op = operatorAfter(nameEnd, to);
    if (!op) return nameEnd;
    const std::size_t opEnd = op->end;
    const std::size_t end = op->value;
    if (!op->assigns) return end;
    const std::string_view name = text_.substr(nameStart, nameEnd - nameStart);
    if (!holdsWord && !examineText(name).keyword) return end;
    const secretNameKind kind = kindOf(name);
    if (kind.kind.empty()) return end;
    bool envLine = false;
    if (code_ && end == opEnd) {
      const std::string_view head = text_.substr(from, end - from);
      envLine = RE2::FullMatch(StringPiece(head.data(), head.size()), *t.envLine);
    }
    const auto value = secretValue(text_, end, code_ && !envLine, json_);
    if (!value || value->end <= value->start) return end;
    const std::string_view v = text_.substr(value->start, value->end - value->start);
    // A variable and the words after it (PGPASSWORD=$PGPASS psql -h db, a
    // command run with the variable set) hide nothing.
    if (!value->quoted && v.front() == '$' && secretPlaceholder(v.substr(0, v.find_first_of(" \t"))))
      return end;
    if (!kind.onlyRandom) {
      if (secretPlaceholder(v)) return end;
      if (code_ && value->quoted && secretProse(v)) return end;
      add(value->start, value->end, 0, 3, kind.kind);
    } else if (secretHighEntropy(v)) {
      add(value->start, value->end, 0, 4, "high-entropy");
    }
    return end;
  }

  void defines(std::size_t from, std::size_t to) {
    const secretTables& t = tables_;
    StringPiece g[2];
    for (std::size_t pos = from; pos < to && matchAt(*t.define, text_, pos, to, RE2::UNANCHORED, g, 2);) {
      const std::size_t end = offsetIn(text_, g[0]) + g[0].size();
      pos = end;
      const secretNameKind named = secretKeyKind(viewOf(g[1]));
      if (named.kind.empty()) continue;
      std::string_view kind = named.onlyRandom ? std::string_view() : named.kind;
      if (named.onlyRandom) {
        const std::vector<std::string> words = secretSplit(viewOf(g[1]));
        if (std::any_of(words.begin(), words.end(),
                        [&](const std::string& w) { return t.defineWords.contains(w); }))
          kind = "secret";
      }
      const auto value = secretValue(text_, end, true, false);
      if (!value || value->end <= value->start) continue;
      const std::string_view v = text_.substr(value->start, value->end - value->start);
      if (secretPlaceholder(v)) continue;
      if (kind.empty()) {
        if (!secretHighEntropy(v)) continue;
        kind = "high-entropy";
      }
      add(value->start, value->end, 0, 3, kind);
    }
  }

  void xmlElements(std::size_t from, std::size_t to) {
    const secretTables& t = tables_;
    StringPiece g[3];
    for (std::size_t pos = from; pos < to && matchAt(*t.xmlElement, text_, pos, to, RE2::UNANCHORED, g, 3);) {
      pos = offsetIn(text_, g[0]) + g[0].size();
      const secretNameKind kind = secretKeyKind(viewOf(g[1]));
      if (kind.kind.empty()) continue;
      const std::string_view content = trimSecretSpace(viewOf(g[2]));
      if (content.empty() || secretPlaceholder(content)) continue;
      if (kind.onlyRandom && !secretHighEntropy(content)) continue;
      const std::size_t at = offsetIn(text_, g[2]);
      add(at, at + g[2].size(), 0, 3, kind.onlyRandom ? "high-entropy" : kind.kind);
    }
  }

  // Looked up once: the scan asks for them at every word it finds.
  const secretTables& tables_ = tables();
  std::string_view text_;
  secretLookup lookup_ = secretLookup::prefiltered;
  bool maskedLinesOnly_ = false;
  secretScanLimits limits_;
  bool keyMarkers_ = true;
  bool puttyMarkers_ = true;
  // The same few names are assigned on line after line of a file; each is
  // split and looked up once per text.
  secretNameKind kindOf(std::string_view name) {
    const auto [at, added] = nameKinds_.try_emplace(name);
    if (added) at->second = secretKeyKind(name);
    return at->second;
  }

  bool code_ = false;
  bool lock_ = false;
  bool json_ = false;
  std::vector<secretSpan> spans_;
  std::unordered_map<std::string_view, secretNameKind> nameKinds_;
};

// True when `s` is made only of bullets and line breaks: a place already
// masked, which holds no secret and which masking again would only change.
bool onlyMask(std::string_view s) {
  constexpr std::string_view bullet = "\u2022";
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\r' || s[i] == '\n') {
      ++i;
    } else if (s.substr(i, bullet.size()) == bullet) {
      i += bullet.size();
    } else {
      return false;
    }
  }
  return true;
}

void appendMaskRuns(std::string& out, std::string_view hidden) {
  bool inRun = false;
  for (char c : hidden) {
    if (c == '\r' || c == '\n') {
      out += c;
      inRun = false;
    } else if (!inRun) {
      out += secretMask;
      inRun = true;
    }
  }
}

}  // namespace

std::string secretsBlocked(std::string_view name, std::string_view text) {
  const secretNameParts parts = nameParts(name);
  const std::string_view base = parts.base;
  const std::string_view ext = extensionOf(base);
  if (base == ".env" ||
      (secretStartsWith(base, ".env.") &&
       !secretInList(base, {".env.dist", ".env.sample", ".env.example", ".env.template"})) ||
      secretEndsWith(base, ".env"))
    return "env";
  if (secretInList(ext, {"pem", "key", "ppk"})) return "private-key";
  if (secretInList(ext, {"p12", "pfx", "jks", "keystore"})) return "certificate-store";
  for (std::string_view p : {"id_rsa", "id_ed25519", "id_ecdsa", "id_dsa"})
    if (secretStartsWith(base, p)) return "ssh-key";
  if (secretInList(base, {".netrc", "_netrc", ".pgpass", ".git-credentials", ".htpasswd"})) return "netrc";
  if (secretStartsWith(base, "credentials")) return "credentials";
  if (secretInList(base, {".npmrc", ".yarnrc", ".yarnrc.yml"}) &&
      (RE2::PartialMatch(StringPiece(text.data(), text.size()), *tables().npmAuth) ||
       text.find("npmAuthToken") != std::string_view::npos))
    return "npmrc";
  // Linux keeps more stores under names of their own folders: any private key
  // in an .ssh folder (whatever it is called), registry logins of Docker, and
  // cluster keys and tokens of kubectl.
  if (parts.folder == ".ssh" && holdsPrivateKeyMarker(text)) return "ssh-key";
  if ((parts.folder == ".docker" && base == "config.json") || (parts.folder == ".kube" && base == "config"))
    return "credentials";
  return {};
}

namespace {

// The spans of `text` as a person reads it: found in its folded reading and
// mapped back to the bytes of `text`, each covering the whole characters it
// came from. `markers` tells a later pass over a masked copy what the first
// pass learned of key markers (and is set by the first).
struct secretMarkers {
  bool keys = true;
  bool putty = true;
  // Whether the text held a character that folding changes: the mask and the
  // line breaks a pass keeps change none, so a masked copy holds one only if
  // the text did.
  bool folds = true;
};

std::vector<secretSpan> spansAsRead(std::string_view name, std::string_view text, secretLookup lookup,
                                    bool maskedLinesOnly, const secretScanLimits& lim,
                                    secretMarkers& markers) {
  const std::optional<secretReading> reading = markers.folds ? secretReading::of(text) : std::nullopt;
  if (!maskedLinesOnly) markers.folds = reading.has_value();
  secretFinder finder(name, reading ? std::string_view(reading->text()) : text, lookup, maskedLinesOnly, lim);
  if (maskedLinesOnly) finder.markersBefore(markers.keys, markers.putty);
  std::vector<secretSpan> spans = finder.run();
  if (!maskedLinesOnly) {
    markers.keys = finder.keyMarkers();
    markers.putty = finder.puttyMarkers();
  }
  if (!reading) return spans;
  for (secretSpan& span : spans) {
    const std::size_t start = reading->originalStart(span.start);
    const std::size_t end = reading->originalEnd(span.end);
    span.keep = span.keep == 0 ? 0 : std::min(reading->originalEnd(span.start + span.keep), end) - start;
    span.start = start;
    span.end = end;
  }
  return spans;
}

}  // namespace

std::vector<secretSpan> findSecretSpans(std::string_view name, std::string_view text, secretLookup lookup,
                                        const secretScanLimits& lim) {
  secretMarkers markers;
  return spansAsRead(name, text, lookup, false, lim, markers);
}

secretScan scanSecrets(std::string_view name, std::string_view text, secretLookup lookup,
                       const secretScanLimits& lim) {
  secretMarkers markers;
  secretScan scan = secretApply(text, spansAsRead(name, text, lookup, false, lim, markers));
  // A mask can uncover what a longer match hid before: a key word's value
  // that was a token is now the mask, and the next random value after the
  // same key word is in reach. The lines that changed are scanned again until
  // nothing changes, so that a masked text scanned once more stays as it is.
  // Each pass hides at least one more character, so this ends; it is rare
  // that it takes more than one look.
  while (!scan.findings.empty()) {
    std::vector<secretSpan> again = spansAsRead(name, scan.text, lookup, true, {}, markers);
    // Most texts hold nothing more to hide: the masked copy is then the
    // answer, without another copy of the whole text.
    if (again.empty()) break;
    secretScan more = secretApply(scan.text, std::move(again));
    if (more.findings.empty()) break;
    scan.text = std::move(more.text);
    // By line, the earlier pass first on a line: a sort without ties.
    std::vector<std::pair<std::size_t, secretFinding>> all;
    for (secretFinding& f : scan.findings) all.emplace_back(all.size(), std::move(f));
    for (secretFinding& f : more.findings) all.emplace_back(all.size(), std::move(f));
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.second.line != b.second.line ? a.second.line < b.second.line : a.first < b.first;
    });
    scan.findings.clear();
    for (auto& [order, f] : all)
      if (scan.findings.empty() || scan.findings.back() != f) scan.findings.push_back(std::move(f));
  }
  return scan;
}

secretScan secretApply(std::string_view text, std::vector<secretSpan> spans) {
  secretScan out;
  if (spans.empty()) {
    out.text = std::string(text);
    return out;
  }
  // A sort by start that keeps the order of addition among equal starts.
  std::vector<std::size_t> order(spans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return spans[a].start != spans[b].start ? spans[a].start < spans[b].start : a < b;
  });
  out.text.reserve(text.size());
  std::size_t copied = 0;
  std::size_t lineAt = 0;
  std::int64_t line = 1;
  for (std::size_t i = 0; i < order.size();) {
    const secretSpan& first = spans[order[i]];
    const secretSpan* winner = &first;
    std::size_t end = first.end;
    for (++i; i < order.size() && spans[order[i]].start < end; ++i) {
      const secretSpan& next = spans[order[i]];
      end = std::max(end, next.end);
      if (next.prio < winner->prio) winner = &next;
    }
    const std::size_t start = first.start;
    std::size_t keep = winner->start == start ? std::min(winner->keep, end - start) : 0;
    while (keep > 0) {
      const std::string_view kept = text.substr(start, keep);
      if (validUTF8(kept) && kept.find_first_of("\r\n") == std::string_view::npos) break;
      --keep;
    }
    const std::string_view hidden = text.substr(start + keep, end - start - keep);
    if (onlyMask(hidden)) continue;
    line += static_cast<std::int64_t>(countByte(text.substr(lineAt, start - lineAt), '\n'));
    lineAt = start;
    if (out.findings.empty() || out.findings.back().type != winner->kind || out.findings.back().line != line)
      out.findings.push_back({std::string(winner->kind), line});
    out.text.append(text.substr(copied, start + keep - copied));
    appendMaskRuns(out.text, hidden);
    copied = end;
  }
  out.text.append(text.substr(copied));
  return out;
}

bool secretPlaceholder(std::string_view value) {
  const std::string_view v = trimSecretSpace(value);
  if (v.empty() || v.find(secretMask) != std::string_view::npos) return true;
  const secretTables& t = tables();
  if (v.size() <= 12 && t.placeholderWords.contains(asciiLower(v))) return true;
  const StringPiece piece(v.data(), v.size());
  return std::any_of(t.placeholders.begin(), t.placeholders.end(),
                     [&](const std::unique_ptr<RE2>& re) { return RE2::PartialMatch(piece, *re); });
}

bool secretExpression(std::string_view value) {
  if (value.find_first_of("${}()[]") != std::string_view::npos) return true;
  if (value.size() >= 20) return false;
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return asciiLetter(c) || c == '_' || c == '.' || c == '$'; });
}

bool secretProse(std::string_view value) {
  if (value.find_first_of(" \t") != std::string_view::npos) return true;
  if (value.size() > 20 || value.empty()) return false;
  return asciiUpper(value[0]) && std::all_of(value.begin() + 1, value.end(), asciiLowerLetter);
}

bool secretRandom(std::string_view value) {
  if (value.empty()) return false;
  bool letter = false;
  bool digit = false;
  std::unordered_map<std::uint32_t, std::size_t> counts;
  std::size_t total = 0;
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    std::size_t len = 1;
    if (c >= 0xC0 && c < 0xF8) len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::string_view unit = value.substr(i, len);
    // A byte that starts no complete character counts as one of its own.
    if (len > 1 && (unit.size() < len || !validUTF8(unit))) {
      unit = value.substr(i, 1);
      len = 1;
    }
    std::uint32_t key = 0;
    for (char b : unit) key = (key << 8) | static_cast<unsigned char>(b);
    ++counts[key];
    ++total;
    letter = letter || (len == 1 && asciiLetter(value[i]));
    digit = digit || (len == 1 && asciiDigit(value[i]));
    i += len;
  }
  if (!letter || !digit) return false;
  double entropy = 0;
  for (const auto& [unit, n] : counts) {
    const double p = static_cast<double>(n) / static_cast<double>(total);
    entropy -= p * std::log2(p);
  }
  return entropy >= 3.5;
}

bool secretHighEntropy(std::string_view value) {
  const std::string_view v = trimSecretSpace(value);
  if (v.size() < 32) return false;
  const std::string lower = asciiLower(v.substr(0, 8));
  for (std::string_view p : {"sha1-", "sha256-", "sha384-", "sha512-", "data:", "http://", "https://", "h1:"})
    if (secretStartsWith(lower, p)) return false;
  constexpr std::string_view allowed = "+/=_-.~:";
  if (!std::all_of(v.begin(), v.end(), [&](char c) {
        return asciiLetter(c) || asciiDigit(c) || allowed.find(c) != std::string_view::npos;
      }))
    return false;
  return secretRandom(v);
}

std::vector<std::string> secretSplit(std::string_view name) {
  std::vector<std::string> words;
  const auto piece = [&](std::string_view p) {
    std::size_t begin = 0;
    for (std::size_t i = 1; i < p.size(); ++i) {
      const bool cut =
          asciiUpper(p[i]) && ((asciiLowerLetter(p[i - 1]) || asciiDigit(p[i - 1])) ||
                               (asciiUpper(p[i - 1]) && i + 1 < p.size() && asciiLowerLetter(p[i + 1])));
      if (cut) {
        words.push_back(asciiLower(p.substr(begin, i - begin)));
        begin = i;
      }
    }
    if (begin < p.size()) words.push_back(asciiLower(p.substr(begin)));
  };
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '_' || name[i] == '-' || name[i] == '.') {
      if (i > begin) piece(name.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  return words;
}

std::string_view secretWordRoot(std::string_view word) {
  const secretTables& t = tables();
  if (t.strongWords.contains(word) || t.weakWords.contains(word) || word.size() > 24) return word;
  for (std::string_view end : {"password", "passwd", "passphrase", "secret", "apikey", "privatekey",
                               "adgangskode", "kodeord", "hemmelighed"})
    if (secretEndsWith(word, end)) return end;
  if (secretEndsWith(word, "secretkey") || secretEndsWith(word, "accesskey")) return "secret";
  if (word.size() > 5 && secretEndsWith(word, "token")) return "token";
  return word;
}

secretNameKind secretKeyKind(std::string_view name) {
  if (name.size() > 80) return {};
  const std::vector<std::string> words = secretSplit(name);
  if (words.empty()) return {};
  const secretTables& t = tables();
  std::string_view strong;
  std::string_view weak;
  bool entropy = false;
  bool about = false;
  bool weakAbout = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && strong.empty() && t.keyPairs.contains(words[i - 1] + " " + words[i]))
      strong = words[i - 1] == "client" || words[i - 1] == "secret" ? "secret" : "api-key";
    const std::string_view root = secretWordRoot(words[i]);
    if (t.strongWords.contains(root) && (strong.empty() || (strong == "api-key" && root != "apikey"))) {
      if (secretInList(root, {"password", "passwd", "pwd", "passphrase", "adgangskode", "adgangskoden",
                              "adgangskoder", "kodeord", "kodeordet"}))
        strong = "password";
      else if (root == "apikey")
        strong = "api-key";
      else if (root == "privatekey")
        strong = "private-key";
      else
        strong = "secret";
    } else if (t.weakWords.contains(root)) {
      weak = root == "pass" || root == "pw" ? "password" : "token";
    } else if (t.entropyWords.contains(root)) {
      entropy = true;
    }
    about = about || t.aboutWords.contains(root);
    weakAbout = weakAbout || t.weakAboutWords.contains(root);
  }
  if (!strong.empty() && !about) return {strong, false};
  if (!weak.empty() && !about && !weakAbout) return {weak, false};
  if (!strong.empty() || !weak.empty() || entropy) return {"high-entropy", true};
  return {};
}

std::optional<secretValueAt> secretValue(std::string_view text, std::size_t pos, bool codeMode,
                                         bool jsonMode) {
  if (pos >= text.size()) return std::nullopt;
  std::size_t lineEnd = text.find('\n', pos);
  if (lineEnd == std::string_view::npos)
    lineEnd = text.size();
  else if (lineEnd > pos && text[lineEnd - 1] == '\r')
    --lineEnd;
  const char first = text[pos];
  if (first == '"' || first == '\'' || first == '`') {
    for (std::size_t i = pos + 1; i < lineEnd; ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == first) {
        return secretValueAt{pos + 1, i, true};
      }
    }
    return std::nullopt;
  }
  if (codeMode || pos >= lineEnd) return std::nullopt;
  if (std::string_view("!&*[{|>(").find(first) != std::string_view::npos) return std::nullopt;
  std::size_t end = lineEnd;
  for (std::size_t i = pos + 1; i < lineEnd; ++i)
    if ((text[i] == '#' || text[i] == ';') && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
      end = i;
      break;
    }
  const std::string_view trailing = jsonMode ? ",} \t" : " \t";
  while (end > pos && trailing.find(text[end - 1]) != std::string_view::npos) --end;
  return secretValueAt{pos, end, false};
}

}  // namespace tarvolin

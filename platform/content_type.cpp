/*
 * Asks GIO which type a file has and reports that type when it belongs to a fixed list of
 * launching types. The public function puts up to three questions, each through a helper that
 * makes the guess and a second one that checks it against the list. The first hit ends the search.
 * No state is kept between calls.
 */
#include "platform/content_type.h"

#include <gio/gio.h>

#include <array>
#include <memory>

namespace tarvolin::platform {

namespace {

// Types that run or launch something, each standing for its subtypes too;
// several spellings of one type are listed because databases differ in which
// they call the type and which the alias.
constexpr auto launchingTypes = std::to_array<const char*>({
    "application/x-desktop",
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-elf",
    "application/x-mach-binary",
    "application/x-pef-executable",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-dosexec",
    "application/vnd.microsoft.portable-executable",
    "application/x-ms-shortcut",
    "application/x-mswinurl",
    "application/x-shellscript",
    "application/x-csh",
    "application/x-perl",
    "application/x-ruby",
    "application/x-php",
    "application/x-awk",
    "application/x-bat",
    "application/x-msdos-program",
    "application/javascript",
    "application/ecmascript",
    "text/javascript",
    "text/x-python",
    "text/x-python3",
    "text/x-lua",
    "text/tcl",
    "text/x-tcl",
    "text/vbscript",
    "text/x-ms-regedit",
    "application/x-powershell",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/vnd.debian.binary-package",
    "application/x-deb",
    "application/x-rpm",
    "application/x-source-rpm",
    "application/x-msi",
    "application/x-ms-installer",
    "application/x-java-archive",
    "application/java-archive",
    "application/x-java",
    "application/x-class-file",
    "application/x-java-jnlp-file",
    "application/vnd.android.package-archive",
    "application/x-xpinstall",
    "application/x-apple-diskimage",
    "application/x-ms-application",
    "text/html",
    "application/xhtml+xml",
    "image/svg+xml",
    "image/svg+xml-compressed",
    "application/x-mimearchive",
    "application/vnd.ms-htmlhelp",
});

// GIO hands out the guessed type as GLib memory, which has to go back through g_free and not
// delete.
struct gFree {
  void operator()(gchar* p) const { g_free(p); }
};
using ownedText = std::unique_ptr<gchar, gFree>;

// Gives back the guessed type itself, not the list entry it matched, so a caller sees the more
// exact name. The JSON check has to come before the loop, or the JavaScript entries would catch
// JSON. A null type gives nothing.
std::optional<std::string> launching(const gchar* type) {
  // JSON counts as a subtype of JavaScript in the database, by its syntax;
  // it is data, and no opener runs it.
  if (type == nullptr || g_content_type_is_a(type, "application/json")) return std::nullopt;
  for (const char* kind : launchingTypes) {
    if (g_content_type_is_a(type, kind) || g_content_type_equals(type, kind)) return std::string(type);
  }
  return std::nullopt;
}

// A null `name` leaves only the content to judge by, and an empty `head` only the name. The
// `uncertain` answer is not looked at, so an unsure guess counts as much as a sure one.
std::optional<std::string> guessed(const gchar* name, std::string_view head) {
  gboolean uncertain = FALSE;
  const auto* data = head.empty() ? nullptr : reinterpret_cast<const guchar*>(head.data());
  ownedText type(g_content_type_guess(name, data, head.size(), &uncertain));
  return launching(type.get());
}

}  // namespace

std::optional<std::string> launchingContentType(std::string_view name, std::string_view head) {
  // GIO reads the name as a C string, so it ends at the first zero byte: "a.desktop", a zero byte
  // and ".txt" is judged as "a.desktop". Without a zero byte the whole name is kept.
  const std::string file(name.substr(0, name.find('\0')));
  head = head.substr(0, contentSniffBytes);
  // Name and content can point to different types, and the combined guess settles on one of them;
  // asking for each alone keeps the other from being hidden.
  if (auto both = guessed(file.c_str(), head)) return both;
  if (auto byName = guessed(file.c_str(), {})) return byName;
  return guessed(nullptr, head);
}

}  // namespace tarvolin::platform

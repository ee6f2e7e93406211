/*
 * Turns XML text into a plain tree of names and text that no longer depends on the parser.
 * parseXML runs withinBounds over the raw text before pugixml sees it, so the limits on elements
 * and depth hold before a document is built. After parsing, declarationAllowed checks top-level
 * declarations and converted copies the elements recursively. A failure at any stage ends the work
 * with a short reason and no partial tree.
 */
#include "servers/site_import_xml.h"

#include <cstdint>
#include <pugixml.hpp>
#include <unordered_set>
#include <utility>

#include "core/fields.h"
#include "core/text.h"

namespace tarvolin {
namespace {

using failure = std::unexpected<std::string>;

bool validXMLCharacter(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the reference starting at `s` ("&...;"), or 0 when it is not
// one of the predefined entities or a character reference to an XML character.
std::size_t referenceAt(std::string_view s) {
  for (std::string_view known : {"&amp;", "&lt;", "&gt;", "&apos;", "&quot;"}) {
    if (s.starts_with(known)) return known.size();
  }
  if (!s.starts_with("&#")) return 0;
  std::size_t i = 2;
  // Only a lower-case x marks a hexadecimal reference, as XML demands; in "&#X41;" the X fails as
  // a digit and the result is 0.
  const bool hex = i < s.size() && s[i] == 'x';
  if (hex) ++i;
  const std::size_t digitsFrom = i;
  std::uint32_t value = 0;
  for (; i < s.size() && s[i] != ';'; ++i) {
    const char c = s[i];
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + d;
    // Checking after each digit also keeps the arithmetic in range: the value is at most 0x10FFFF
    // before the next multiplication by 16, which fits in 32 bits however many digits follow.
    if (value > 0x10FFFF) return 0;
  }
  // Refuses a reference without digits, one without its semicolon, and a number that is no XML
  // character, such as "&#0;". For "&#65;" the index stands at 4 and the length returned is 5.
  if (i == digitsFrom || i >= s.size() || !validXMLCharacter(value)) return 0;
  return i + 1;
}

// The bounds pugixml does not keep: it leaves unknown entities as they stand
// and reads any document type, so the raw text is walked first. The walk
// follows markup just far enough to count elements and levels, check every
// reference and refuse an internal subset; well-formedness is pugixml's.
std::expected<void, std::string> withinBounds(std::string_view s, const importLimits& lim) {
  std::size_t elements = 0;
  std::size_t depth = 0;
  std::size_t i = 0;
  auto skipPast = [&](std::string_view end) -> bool {
    const std::size_t at = s.find(end, i);
    if (at == std::string_view::npos) return false;
    i = at + end.size();
    return true;
  };
  // Moves past the closing '>' of a tag, checking references in its quoted values.
  auto skipTag = [&]() -> bool {
    char quote = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (quote != 0) {
        if (c == quote) {
          quote = 0;
        } else if (c == '&' && referenceAt(s.substr(i)) == 0) {
          return false;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        ++i;
        return true;
      }
    }
    return false;
  };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return failure("a control character");
    if (c == '&') {
      const std::size_t n = referenceAt(s.substr(i));
      if (n == 0) return failure("an unknown entity or character reference");
      i += n;
      continue;
    }
    if (c != '<') {
      ++i;
      continue;
    }
    std::string_view rest = s.substr(i);
    if (rest.starts_with("<!--")) {
      if (!skipPast("-->")) return failure("an unclosed comment");
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skipPast("]]>")) return failure("an unclosed CDATA section");
    } else if (rest.starts_with("<?")) {
      if (!skipPast("?>")) return failure("an unclosed processing instruction");
    } else if (rest.starts_with("<!DOCTYPE")) {
      char quote = 0;
      // Starts after the nine characters of "<!DOCTYPE". A bracket or '>' within a quoted
      // identifier is passed over, so only a bracket outside quotes counts as an internal subset.
      for (i += 9; i < s.size(); ++i) {
        const char d = s[i];
        if (quote != 0) {
          if (d == quote) quote = 0;
        } else if (d == '"' || d == '\'') {
          quote = d;
        } else if (d == '[') {
          return failure("a document type with declarations of its own");
        } else if (d == '>') {
          break;
        }
      }
      if (i >= s.size()) return failure("an unclosed document type");
      ++i;
    } else if (rest.starts_with("<!")) {
      return failure("a declaration outside a document type");
    } else if (rest.starts_with("</")) {
      if (depth == 0) return failure("an end tag without its start tag");
      --depth;
      if (!skipTag()) return failure("an unclosed end tag");
    } else {
      if (++elements > lim.xmlElements) return failure("too many elements");
      if (depth + 1 > lim.xmlDepth) return failure("too deep nesting");
      ++i;
      if (!skipTag()) return failure("an unclosed start tag");
      // The index is one past '>', so two back is the character before it; a slash there means an
      // empty element, which opens no level. In "<a><b/></a>" the depth goes to 1, stays there for
      // b and returns to 0, with two elements counted.
      if (s[i - 2] != '/') ++depth;
    }
  }
  return {};
}

// The version is required, as a missing attribute reads as an empty string and fails the
// comparison; the encoding may be left out.
std::expected<void, std::string> declarationAllowed(const pugi::xml_node& n) {
  const std::string_view version = n.attribute("version").value();
  if (version != "1.0") return failure("an XML version other than 1.0");
  const pugi::xml_attribute encoding = n.attribute("encoding");
  if (encoding && !fields::sameKey(encoding.value(), "UTF-8")) return failure("an encoding other than UTF-8");
  return {};
}

// Elements are matched without their namespace prefix: "x:Name" becomes "Name", and a name without
// a colon is kept whole.
std::string localName(std::string_view qualified) {
  const std::size_t colon = qualified.rfind(':');
  return std::string(colon == std::string_view::npos ? qualified : qualified.substr(colon + 1));
}

std::expected<void, std::string> converted(const pugi::xml_node& from, xmlNode& to, std::size_t level,
                                           const importLimits& lim) {
  if (level > lim.xmlDepth) return failure("too deep nesting");
  to.name = localName(from.name());
  std::unordered_set<std::string_view> names;
  for (const pugi::xml_attribute& a : from.attributes()) {
    // pugixml accepts repeated attributes, so they are caught here. Full names are compared, so
    // "a:x" and "b:x" may stand together. The views point into the parsed document, which outlives
    // this call.
    if (!names.insert(a.name()).second) return failure("a repeated attribute");
  }
  for (const pugi::xml_node& child : from.children()) {
    switch (child.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        // Pieces are joined in document order, so text split by a comment, a CDATA section or a
        // child element becomes one string; "a<b>x</b>c" gives "ac", with "x" kept in the child.
        to.text += child.value();
        break;
      case pugi::node_element: {
        // The reference stays valid during the recursion, which adds to the child's own list and
        // not to this one.
        xmlNode& kid = to.children.emplace_back();
        if (auto ok = converted(child, kid, level + 1, lim); !ok) return ok;
        break;
      }
      case pugi::node_declaration:
        return failure("an XML declaration inside an element");
      default:
        break;
    }
  }
  return {};
}

}  // namespace

// The first direct child of that name wins, and a missing child gives the same empty string as an
// empty one.
std::string xmlNode::value(std::string_view child) const {
  for (const xmlNode& c : children) {
    if (c.name == child) return std::string(trimUnicodeSpace(c.text));
  }
  return {};
}

std::expected<std::vector<xmlNode>, std::string> parseXML(std::string_view content, const importLimits& lim) {
  if (auto bounded = withinBounds(content, lim); !bounded) return failure(bounded.error());
  // Without parse_doctype the document type is read past, never interpreted;
  // pugixml knows no entities beyond the predefined ones.
  constexpr unsigned options = pugi::parse_escapes | pugi::parse_eol | pugi::parse_declaration |
                               pugi::parse_cdata | pugi::parse_ws_pcdata;
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(content.data(), content.size(), options, pugi::encoding_utf8);
  if (!parsed) return failure(parsed.description());
  std::vector<xmlNode> roots;
  for (const pugi::xml_node& n : doc.children()) {
    if (n.type() == pugi::node_declaration) {
      if (auto ok = declarationAllowed(n); !ok) return failure(ok.error());
    } else if (n.type() == pugi::node_element) {
      // Roots count as level 1, matching the depth count of withinBounds. The strings are copied,
      // so the tree stays usable after the document is destroyed on return.
      if (auto ok = converted(n, roots.emplace_back(), 1, lim); !ok) return failure(ok.error());
    }
  }
  if (roots.empty()) return failure("no element");
  return roots;
}

}  // namespace tarvolin

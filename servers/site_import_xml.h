#pragma once
// The XML reader of the imports: other programs' site files as a small tree
// of elements. Strict and bounded: well-formed XML only, only the predefined
// entities and character references, no internal document type subset (so
// no entity can be declared, let alone expanded), nothing fetched, at most
// so many elements and levels. Pure; any thread.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "servers/site_import.h"

namespace tarvolin {

// One element: its local name (any namespace prefix dropped), the character
// data directly inside it (entities decoded, text of child elements not
// included) and its child elements in order.
struct xmlNode {
  std::string name;
  std::string text;
  std::vector<xmlNode> children;

  // The trimmed text of the first child named `child`, or empty.
  std::string value(std::string_view child) const;
};

// The root elements of `content`, in order; several may follow one another,
// with declarations, comments and document type declarations between them.
// The reason when the text has no element, is malformed, declares a version
// other than 1.0 or an encoding other than UTF-8, holds an internal subset,
// or passes the element or depth limit.
std::expected<std::vector<xmlNode>, std::string> parseXML(std::string_view content,
                                                          const importLimits& lim = {});

}  // namespace tarvolin

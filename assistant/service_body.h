#pragma once
// What the engine writes to the cloud assistant and to the local model: a
// JSON body whose every string went through the secrets scanner on its way
// in. The clients of both services take nothing else as a body, and nothing
// but `serviceBody::masked` makes one, so whatever an action puts into a
// request reaches the service masked, and an action added later cannot send
// a text around the scanner.

#include <boost/json/value.hpp>
#include <span>
#include <string>
#include <string_view>

namespace tarvolin {

// A string of the body that holds a file's text: masked as a file of that
// name (its kind decides what counts, as in a file question) rather than as
// a message.
struct serviceBodyFile {
  std::string_view pointer;  // where the string is: "/attachment/text"
  std::string_view name;     // the file's name
};

class serviceBody {
 public:
  // No body at all (a GET).
  serviceBody() = default;

  // `value` with every string value masked (member names are the engine's
  // own words and stay), written as JSON text.
  static serviceBody masked(boost::json::value value, std::span<const serviceBodyFile> files = {});
  // The same for a body the caller wrote as JSON text, kept byte for byte
  // when the scanner finds nothing to hide. A text that is not one JSON
  // value gives the empty body: a fault of the caller that sends nothing.
  static serviceBody maskedJson(std::string_view json, std::span<const serviceBodyFile> files = {});

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }

 private:
  explicit serviceBody(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace tarvolin

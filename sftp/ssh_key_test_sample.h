#pragma once
// A real key the SSH key tests read, so a reader and a scan are checked
// against the bytes OpenSSH writes, not against what this code would write.

#include <string>

namespace tarvolin::testing {

// The base64 blob of a real Ed25519 public key.
inline const std::string ed25519Blob = "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";

}  // namespace tarvolin::testing

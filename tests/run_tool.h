#pragma once
// Running a system tool from a test fixture (useradd, ssh-keygen, openssl)
// and waiting for it; the tool's own complaints go to the test's log.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/context.h"
#include "net/process.h"

namespace tarvolin::testing {

// True when `program` ran with `args` (and `input` on its standard input) and
// exited with 0 within a minute.
inline bool runTool(const std::string& program, const std::vector<std::string>& args,
                    const std::string& input = {}) {
  using namespace std::chrono_literals;
  processOptions o;
  o.program = program;
  o.args = args;
  o.in = input.empty() ? stdioMode::null : stdioMode::pipe;
  o.err = stdioMode::inherit;
  auto p = process::spawn(o);
  if (!p) return false;
  if (!input.empty()) {
    if (!(*p)->in->writeAll(context().child(10s), input)) return false;
    (void)(*p)->in->closeWrite();
  }
  auto st = (*p)->wait(context().child(60s));
  return st && st->success();
}

// Tests run in parallel processes; the account tools lock /etc/passwd and
// /etc/shadow, so a busy lock is waited out.
inline bool retried(const std::function<bool()>& step) {
  for (int i = 0; i < 50; ++i) {
    if (step()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace tarvolin::testing

// Test programs run like the engine does: SIGPIPE ignored (a peer that goes
// away mid-write is an error to report, not a reason for the test program to
// die) and closed standard descriptors filled.
#include <gtest/gtest.h>

#include "net/process.h"

int main(int argc, char** argv) {
  tarvolin::prepareProcess();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

/*
 * Lets askpassMode claim the process first; otherwise the engine starts.
 */
#include "engine/startup.h"
#include "sftp/askpass.h"

int main(int argc, char** argv) {
  if (auto status = tarvolin::askpassMode(argc, argv)) return *status;
  return tarvolin::runEngine(argc, argv);
}

#pragma once
// Every window, count and time limit of the SSH and SFTP layer. The engine uses
// the defaults; tests build the layer with short ones.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "sftp/backoff.h"

namespace tarvolin::sftp {

struct limits {
  // Listing.
  std::uint32_t dirWindow = 16;     // most READDIR requests in flight for one folder
  std::uint32_t linkWindow = 128;   // most requests in flight while links are followed
  std::size_t maxEntries = 100000;  // per listing, and per NAME reply
  std::size_t maxLinks = 1000;      // links followed per listing
  std::uint32_t readSize = 32768;   // bytes asked for by one READ
  // File contents: bytes of one READ or WRITE of a transfer, and how many of
  // them are in flight on one session (64 x 32 KiB = 2 MiB at most).
  std::uint32_t blockSize = 32768;
  std::uint32_t pipeline = 64;
  // Once the window is full, new requests wait until this many answers were
  // taken (at most half the window), then leave together: one write to `ssh`
  // and one channel packet instead of a wake-up of `ssh` and the server for
  // every answer.
  std::uint32_t refill = 16;
  // Bytes read ahead from `ssh` at most: room for several whole DATA replies,
  // so one read serves many.
  std::size_t readBuffer = 262144;
  // Queued requests are written once they pass this many bytes (or when the
  // loop waits for a reply): a window of READs, or eight WRITEs, per write.
  std::size_t writeBatch = 262144;
  // The size asked for the pipes to and from `ssh`, so that a batch fits and
  // neither side wakes for every 64 KiB; the system may give less.
  int pipeBytes = 1 << 20;
  // How long replies still in flight are read after the session was stopped.
  std::chrono::milliseconds drainGrace{2000};

  // Sessions.
  std::chrono::milliseconds killGrace{2000};  // waiting for a killed `ssh`'s pipes
  // Reading what `ssh` still sends after its input was closed, so it never
  // sits blocked on a full pipe instead of ending.
  std::chrono::milliseconds endDrain{10000};
  std::size_t errorOutputCap = 8192;  // bytes of `ssh`'s error output kept
  std::chrono::milliseconds listTimeout{18000};

  // Askpass channel.
  std::chrono::milliseconds askpassTimeout{20000};     // life of one channel
  std::chrono::milliseconds askpassAnswerTime{5000};   // one connection to the channel
  std::chrono::milliseconds askpassConnectTime{5000};  // askpass mode reaching the channel
  std::chrono::milliseconds askpassExchangeTime{10000};
  std::size_t maxSecret = 4096;
  std::size_t maxTokenLine = 256;

  // Host keys.
  std::chrono::milliseconds keyscanTimeout{9000};
  int keyscanWait = 5;                     // seconds, passed to ssh-keyscan -T
  std::size_t keyscanOutputCap = 1 << 20;  // bytes of ssh-keyscan's output read
  std::chrono::milliseconds scanCacheAge{300000};
  std::size_t trustFileBytes = 65536;  // bytes of one trust file read for the trusted-servers list

  // SSH keys.
  std::size_t maxKeysListed = 200;
  std::size_t maxPublicKeyFile = 16384;  // bytes of one .pub file
  std::size_t minKeyBlob = 16;           // bytes of a decoded public key
  std::size_t maxKeyBlob = 8192;
  std::size_t maxKeyComment = 200;  // bytes of UTF-8
  std::size_t maxPassphrase = 1024;
  std::uint64_t maxAuthorizedKeys = 1048576;  // bytes of a server's authorized_keys
  std::chrono::milliseconds sshKeygenTimeout{30000};
  std::chrono::milliseconds keyInstallTimeout{30000};  // the whole SFTP session

  backoffLimits backoff{};
};

}  // namespace tarvolin::sftp

#pragma once
// The engine's one state record, built once at start-up and shared by every
// request thread. Its fields are set during start-up and never replaced; every
// registry and lock in it starts empty. Each subsystem adds the fields it owns.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assistant/cloud_chat.h"
#include "assistant/cloud_client.h"
#include "assistant/local_model.h"
#include "core/bandwidth.h"
#include "core/rwlock.h"
#include "documents/edit_session.h"
#include "engine/launch.h"
#include "engine/lifetime.h"
#include "engine/queue_job.h"
#include "engine/queue_writer.h"
#include "engine/read_path.h"
#include "files/search.h"
#include "net/context.h"
#include "servers/registry.h"
#include "sftp/session.h"
#include "sync/watch.h"
#include "transfer/gate.h"
#include "transfer/history.h"
#include "transfer/tracked.h"

namespace tarvolin {

// Bounds of the engine core; tests pass short ones.
struct appLimits {
  browseLimits browsing;
  gateLimits gate;
  transferLimits transfers;
};

struct app {
  explicit app(const appLimits& limits = {})
      : browsing(limits.browsing), gate(limits.gate), transferLimit(limits.transfers) {
    // A tab's connection replaced or removed ends the watches that upload through it.
    conns.onStopWatches([this](const std::string& id) { watchers.stopConnection(id); });
  }
  app(const app&) = delete;
  app& operator=(const app&) = delete;

  std::string data;    // absolute path of the settings folder
  std::string token;   // the API token, 48 lower-case hexadecimal digits
  std::string origin;  // "http://127.0.0.1:PORT", also the exact Origin the page sends
  // Takes one line for the engine log; standard error when empty. Any thread.
  std::function<void(const std::string&)> log;

  sharedMutex connection;              // engine-wide connection lock (writers preferred)
  browseSlots browsing;                // read slots
  std::unique_ptr<launchCode> launch;  // absent with --no-open
  std::unique_ptr<lifetime> life;      // absent with --no-open

  workGate gate;             // exclusive actions and transfer slots
  activeTransfers running;   // tracked operations while they run
  stallWatchers stallWatch;  // their stall watches, on one thread
  remoteConns conns;         // the open connections of the page's tabs
  transferLimits transferLimit;
  // The free bytes of a folder's file system for a copy between servers
  // (platform::diskFree unless a test run narrows it).
  std::function<result<std::uint64_t>(const std::string& folder)> relayFreeSpace;

  // The engine's one bandwidth limiter, reading its stored setting on first use.
  bandwidthLimiter& bandwidth() {
    std::call_once(bandwidthOnce_, [this] { bandwidthLimit_.load(data); });
    return bandwidthLimit_;
  }

  // Held by "load-queue", "save-queue" and "update-queue" for their whole read
  // or write.
  std::mutex queueGate;
  // The queue as the page last sent or was given it, under `queueGate`, so
  // that a change of a few jobs need not carry the whole queue; none until the
  // first load or save of this run, or after a load that failed.
  std::optional<keptQueue> queueKept;
  // The queue's writes, coalesced while transfers run; what waits is written
  // before a load and when the engine ends.
  coalescedWriter queueWrites;

  historyLog history;  // "history.jsonl" of the settings folder

  searchRegistry searches;  // running searches by the page's id
  searchRegistry sizes;     // running folder sizes by the page's id

  editSessions edits;  // server files edited through a local copy

  // The local model service (a test run may name a stand-in on loopback),
  // and the one slot of its actions, only ever tried.
  ollamaService ollama;
  std::mutex aiGate;
  // The cloud assistant: the service of this build (or a test run's stand-in),
  // the client's limits and the chats. A chat's task holds copies of the
  // first two and touches nothing else here; the registry stops and joins
  // every task when it goes.
  aiCloudTarget cloudTarget;
  aiCloudClientLimits cloudLimits;
  std::unique_ptr<aiCloudChats> cloudChats = std::make_unique<aiCloudChats>();

  sftp::connectionBackoff backoff;  // reconnect pauses by server endpoint
  sftp::scanCache scans;            // recent host-key scans by endpoint
  // SFTP sessions that ended cleanly, for the next job or listing of their
  // account; closed when their tab disconnects and with the engine.
  sftp::sessionPool sessions;

  // True while a tracked operation runs, the work gate is active or a
  // comparison runs. Any thread.
  bool busy();

  // The one running comparison scan: its page-chosen id and its stop. Set
  // when a scan starts and cleared when it ends; a stop with another id, or
  // with none, changes nothing. Any thread.
  void startComparison(std::string id, context stop);
  void endComparison();
  void cancelComparison(const std::string& id);

 private:
  struct comparisonOperation {
    std::string id;
    context stop;
  };
  std::mutex comparisonMu_;  // leaf: held only while the slot changes
  std::optional<comparisonOperation> comparison_;

  std::once_flag bandwidthOnce_;
  bandwidthLimiter bandwidthLimit_;

 public:
  // The running folder watches. Last, so that it goes first: its end stops
  // every watch and waits for their tasks while what they use still stands.
  watchRegistry watchers;
};

}  // namespace tarvolin

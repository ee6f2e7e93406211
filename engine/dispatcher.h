#pragma once
// The action dispatcher. Its order of tests is the engine's concurrency policy:
// immediate actions take no lock, reads go through the read path, transfers
// take counted slots, and everything else runs alone under the work gate.
// Handlers are registered in an `actionTable` so each subsystem adds its own.

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app.h"
#include "engine/records.h"

namespace tarvolin {

// Where an action runs, in the dispatcher's order.
enum class actionRoute {
  immediate,  // before any check, no lock
  unlocked,   // after the job-pattern check, no lock, ignores the gate
  read,       // the read path (slots, connection lock shared)
  direct,     // neither gate nor slot; the handler takes what it needs
  transfer,   // the handler takes transfer slots itself
  exclusive,  // under the work gate, held alone
};

// Extra lock an exclusive action holds inside the gate.
enum class connectionHold {
  none,
  connectionLock,  // the engine-wide connection lock, exclusively
  // The own lock of the open connection `connectionId` names, when there is
  // one, waited for: the tab's FTP client then serves this action alone.
  ownConnection,
};

using actionHandler = std::function<response(app&, std::stop_token, request&)>;
// Validates a list of job patterns; a problem refuses the call.
using patternCheck = std::function<std::optional<problem>(const texts&)>;

struct actionRule {
  std::string name;
  bool prefix = false;  // a family: every action beginning with `name`
  actionRoute route = actionRoute::exclusive;
  actionHandler run;
  connectionHold hold = connectionHold::none;
  // With `protocolSplit` ("remote"), `run` serves SFTP profiles by `route` and
  // `otherProtocols` serves the rest directly, without gate or slot. Either may
  // be empty while that protocol has no handler.
  bool protocolSplit = false;
  actionHandler otherProtocols;
};

// A rule for one whole action name.
actionRule actionOf(std::string name, actionRoute route, actionHandler run,
                    connectionHold hold = connectionHold::none);

class actionTable {
 public:
  // Adds or replaces the rule of `rule.name`.
  void add(actionRule rule);
  // The rule for an action string: a whole, case-sensitive match first, then
  // the longest prefix family. Null when nothing handles it.
  const actionRule* find(std::string_view action) const;

  // Checks `jobExclude` and `jobInclude`; empty: no check.
  patternCheck jobPatterns;

 private:
  std::map<std::string, actionRule, std::less<>> whole_;
  std::vector<actionRule> families_;
};

// The actions whose `connectionId` must be empty or a well-formed id.
bool namesConnection(std::string_view action);
// The connection id rule: empty, or 1 to 40 of a-z, 0-9 and "-".
std::optional<problem> checkConnectionID(const std::string& id);

// The engine's own table of built handlers.
const actionTable& engineActions();

// Answers one decoded API call. Never fails as a call: every failure is a
// problem in `response.error`. `cancel` stops when the page abandons the call.
// Runs on the request's own thread; any number run at once.
response handle(app& a, std::stop_token cancel, request& req);
// The same with another table (tests, or a table extended by a subsystem).
response handle(const actionTable& table, app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin

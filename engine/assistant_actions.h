#pragma once
// The engine's handlers of the assistant's file questions: "ondri-file-prepare"
// on the read path (a read slot of this computer or of the server account,
// the connection lock shared), so a question is prepared beside transfers.
// It answers `ondriFile`, or the problem in `error`, and never calls the
// assistant itself. The proposed changes of a file of this computer or of an
// SFTP server: "ondri-change-read" and "ondri-change-diff" on the read path,
// "ondri-apply-change" alone under the work gate, with the tab's own
// connection held when the page names one; each answers `ondriChange` (the
// diff also `textDiff`).

#include "engine/dispatcher.h"

namespace tarvolin {

void addAssistantActions(actionTable& t);

}  // namespace tarvolin

#pragma once
// The constructors of the problems only the assistant raises: its file
// questions under the stage "Ask Ondri about a file", its proposed changes
// under "Ondri's change", the cloud service under "Tarvolin AI", plans under
// "Ondri's plan" and the explanations of a model on this computer under "AI
// troubleshooting".

#include "core/problem.h"

namespace tarvolin::problems {

// A link, folder or special file, or a request whose kind is not "file".
problem ondriFileNotFile();
// A range that starts below line 1, ends before it starts, or starts past the end.
problem ondriFileRange();
// A server file over FTP or FTPS.
problem ondriFileUnavailable();
// A file above the read limit.
problem ondriFileTooLarge();
// A NUL byte, or content that is not UTF-8.
problem ondriFileBinary();

// A diff or save of a change without the hash of the version the assistant read.
problem ondriChangeIncomplete();
// A change that removes or alters a line with a hidden secret, or writes the mask.
problem ondriChangeSecrets();

// The local model's problems, under "AI troubleshooting". Another
// "ai-models" or "ai-explain" holds the one local-model slot.
problem aiLocalBusy();
// A model name or a protocol that is not acceptable.
problem aiLocalModel();
// No answer from the local service, another status than 200, a reply over
// its cap, an unreadable model list or the time limit.
problem aiLocalUnavailable();
// An explanation that is unreadable, not done, empty or over its cap.
problem aiLocalResponse();
// The cloud assistant, under the stage "Tarvolin AI" unless said otherwise.
// The service target is not configured in this build.
problem aiNotSetUp();
// The server's key did not match the pin: nothing was sent.
problem aiUnverified();
// No connection to the service came about, or the request could not be built.
problem aiUnreachable();
// The service answered with a refusal it did not explain, or a failed health reply.
problem aiUnavailable();
problem aiTimeout();
// Stage "Tarvolin AI": a chat field failed its check.
problem aiBadQuestion();
problem aiTooLarge();
problem aiRateLimit();
// The service says it is busy.
problem aiServiceBusy();
// Another answer of this engine is still being written.
problem aiAlreadyAnswering();
// A broken or unfinished answer.
problem aiResponse();
problem aiPlanInvalid();
problem aiConsent();
problem aiChatUnknown();
// Stage "Ondri's plan": the task is missing, too long or unreadable.
problem ondriPlanTask();
// Stage "Ondri's plan": the folders open in the panels are missing or malformed.
problem ondriPlanOpenFolders();
// Stage "Ondri's plan": the plan's local folder is not a folder of this computer.
problem ondriPlanFolderMissing();

}  // namespace tarvolin::problems

#pragma once
// The constructors of the problems only the assistant's file questions raise,
// under the stage "Ask Ondri about a file", its proposed changes, under
// "Ondri's change", and the explanations of a model on this computer.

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

}  // namespace tarvolin::problems

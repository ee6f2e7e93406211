/*
 * Builds the problem values that the assistant's features return when they refuse or fail. Each
 * function takes no input and hands makeProblem a stage, a code, a title and advice for the user.
 * Several situations share one code, above all aiUnavailable and aiBusy, and there an extra
 * wording argument tells them apart. Nothing is kept between calls and nothing is checked here:
 * the caller decides which situation applies and must raise it at a point where the text is true,
 * for example before any write when it says that nothing was saved.
 */
#include "assistant/problems.h"

namespace tarvolin::problems {
namespace {

constexpr const char* ondriFileStage = "Ask Ondri about a file";
// proposed_change.cpp holds its own constant with this same text for the problems it explains
// itself. Change both together, or one feature will report under two stage names.
constexpr const char* ondriChangeStage = "Ondri's change";
constexpr const char* aiLocalStage = "AI troubleshooting";
constexpr const char* aiCloudStage = "Tarvolin AI";
constexpr const char* ondriPlanStage = "Ondri's plan";

}  // namespace

// readSFTPText also uses this as its answer for a server path that is not a regular file, so edits
// to this text show up when a proposed change is read or saved too.
problem ondriFileNotFile() {
  return makeProblem(
      ondriFileStage, codes::fileRequired, "Choose a regular file",
      "Ondri can read one text file at a time. Links, folders and special files cannot be sent.",
      wording(situations::fileRequired::ondri));
}

problem ondriFileRange() {
  return makeProblem(
      ondriFileStage, codes::ondriFileRange, "Choose lines that are in the file",
      "The chosen lines are outside the file. Choose the lines again, or send the whole file.");
}

problem ondriFileUnavailable() {
  return makeProblem(ondriFileStage, codes::ondriFileUnavailable, "Use SFTP to ask Ondri about server files",
                     "Connect using SFTP, or download a copy and ask Ondri about the file on this computer.");
}

// The 8 MiB is written into the text and not taken from a constant, so it has to be kept in step
// with the limit the reader applies. Proposed changes on a server use maxTextBytes and
// textTooLarge instead.
problem ondriFileTooLarge() {
  return makeProblem(ondriFileStage, codes::ondriFileTooLarge, "This file is too large for Ondri",
                     "Ondri reads text files up to 8 MiB, of which she sees the start and the end. Choose a "
                     "smaller file or a part of it.");
}

problem ondriFileBinary() {
  return makeProblem(ondriFileStage, codes::ondriFileBinary, "Ondri can only read text files",
                     "This file is not UTF-8 text. Images, archives and other binary files cannot be sent to "
                     "Ondri.");
}

problem ondriChangeIncomplete() {
  return makeProblem(ondriChangeStage, codes::invalidText, "The suggested change is incomplete",
                     "Nothing was saved. Show the change again from Ondri's answer.",
                     wording(situations::invalidText::change));
}

// Both save functions return this before they write anything, which is what makes "Nothing was
// saved" true. The bullets are spelled out here, so a change to secretMask does not reach this
// sentence.
problem ondriChangeSecrets() {
  problem p =
      makeProblem(ondriChangeStage, codes::ondriChangeSecrets, "The change touches lines with hidden secrets",
                  "Nothing was saved. Ondri only saw \u2022\u2022\u2022\u2022 in those lines, so Tarvolin "
                  "never writes her version of them. Fix them yourself in the editor.");
  // The same proposal is refused the same way however often it is sent.
  p.noRetry = true;
  return p;
}

// One of three situations under aiBusy. Each passes its own wording because the way out differs:
// close the dialog here, wait a minute for aiServiceBusy, or choose Stop for aiAlreadyAnswering.
problem aiLocalBusy() {
  return makeProblem(aiLocalStage, codes::aiBusy, "An AI request is already running",
                     "Wait for it to finish or close the AI dialog to cancel it.",
                     wording(situations::aiBusy::local));
}

problem aiLocalModel() {
  return makeProblem(aiLocalStage, codes::aiModel, "Choose an installed model",
                     "Reload the model list and select a model from your local Ollama service.");
}

// Shares aiUnavailable with four cloud situations. The stage and the wording are what separate a
// stopped local service from a cloud one.
problem aiLocalUnavailable() {
  return makeProblem(
      aiLocalStage, codes::aiUnavailable, "The local AI service is unavailable",
      "Start Ollama on this computer with a model you have chosen, then reload the model list. "
      "Tarvolin does not install or download models.",
      wording(situations::aiUnavailable::local));
}

problem aiLocalResponse() {
  return makeProblem(
      aiLocalStage, codes::aiResponse, "The model did not return a complete explanation",
      "Try a different installed model. Use the original Tarvolin diagnosis while the AI response "
      "is unavailable.",
      wording(situations::aiResponse::local));
}

// The advice leaves out trying again, unlike aiUnreachable and aiUnavailable, because a repeat
// cannot change how this build is configured.
problem aiNotSetUp() {
  return makeProblem(aiCloudStage, codes::aiUnavailable, "Tarvolin AI is not set up in this version",
                     "Use a local model (Ollama) or Help & support instead.",
                     wording(situations::aiUnavailable::notSetUp));
}

// The text promises that the question was not sent, so this fits only a failure found before any
// of the question leaves the computer.
problem aiUnverified() {
  return makeProblem(aiCloudStage, codes::aiUnavailable, "Tarvolin AI could not be verified",
                     "Tarvolin did not send your question. Update Tarvolin, or use a local model (Ollama) or "
                     "Help & support.",
                     wording(situations::aiUnavailable::unverified));
}

problem aiUnreachable() {
  return makeProblem(aiCloudStage, codes::aiUnavailable, "Tarvolin AI could not be reached",
                     "Check your internet connection and try again, or use a local model (Ollama) or Help & "
                     "support.",
                     wording(situations::aiUnavailable::unreachable));
}

problem aiUnavailable() {
  return makeProblem(aiCloudStage, codes::aiUnavailable, "Tarvolin AI is unavailable right now",
                     "Try again later, or use a local model (Ollama) or Help & support.",
                     wording(situations::aiUnavailable::unavailable));
}

problem aiTimeout() {
  return makeProblem(aiCloudStage, codes::aiTimeout, "Tarvolin AI took too long to answer",
                     "Ask again, perhaps with a shorter question.");
}

// Shares aiBadRequest with ondriPlanTask. The wording keeps a rejected chat question apart from a
// rejected plan task.
problem aiBadQuestion() {
  return makeProblem(aiCloudStage, codes::aiBadRequest, "Tarvolin AI could not read the question",
                     "Write your question again or start a new conversation.",
                     wording(situations::aiBadRequest::question));
}

problem aiTooLarge() {
  return makeProblem(aiCloudStage, codes::aiTooLarge, "The conversation is too long for Tarvolin AI",
                     "Start a new conversation or shorten your question.");
}

problem aiRateLimit() {
  return makeProblem(aiCloudStage, codes::aiRateLimit,
                     "Tarvolin AI has had many questions from this computer",
                     "Wait a little before you ask again.");
}

problem aiServiceBusy() {
  return makeProblem(aiCloudStage, codes::aiBusy, "Tarvolin AI is busy right now",
                     "Wait a minute, then ask again.", wording(situations::aiBusy::service));
}

problem aiAlreadyAnswering() {
  return makeProblem(aiCloudStage, codes::aiBusy, "Tarvolin AI is already answering",
                     "Wait for the answer or choose Stop before you ask again.",
                     wording(situations::aiBusy::answering));
}

// Uses the same code as aiLocalResponse but passes no wording, so code that handles aiResponse has
// to look at the stage or the wording to tell the two apart.
problem aiResponse() {
  return makeProblem(aiCloudStage, codes::aiResponse, "Tarvolin AI did not finish its answer",
                     "Ask again. Tarvolin's own diagnosis still applies.");
}

// Reported under the cloud stage although it concerns a plan; the three problems at the end of the
// file use the plan stage. It states that nothing was transferred, so it must be raised before a
// plan starts to run.
problem aiPlanInvalid() {
  return makeProblem(aiCloudStage, codes::aiPlanInvalid, "Ondri could not turn this into a safe plan",
                     "Write the task again with the folder names, for example: upload dist to public_html "
                     "without .map files. Nothing was transferred.");
}

problem aiConsent() {
  return makeProblem(aiCloudStage, codes::aiConsent, "Tarvolin AI needs your consent first",
                     "Read what Tarvolin AI sends, tick the box and choose Use Tarvolin AI.");
}

problem aiChatUnknown() {
  return makeProblem(aiCloudStage, codes::aiChatUnknown, "This answer is no longer available",
                     "Ask your question again.");
}

// The limit of 500 characters is literal text and must follow the check that enforces it.
problem ondriPlanTask() {
  return makeProblem(ondriPlanStage, codes::aiBadRequest, "Write the task for Ondri's plan",
                     "Describe what to transfer in at most 500 characters, for example: upload dist to "
                     "public_html without .map files.",
                     wording(situations::aiBadRequest::plan));
}

// Shares ondriPlanFolder with ondriPlanFolderMissing. The "open" wording is for panels without
// usable folders, while "notFound" is for a folder that the plan names and this computer lacks.
problem ondriPlanOpenFolders() {
  return makeProblem(
      ondriPlanStage, codes::ondriPlanFolder, "Open a local folder and a server folder first",
      "Ondri's plan works in the folders open in the two panels. Open them, then make the plan "
      "again.",
      wording(situations::ondriPlanFolder::open));
}

problem ondriPlanFolderMissing() {
  return makeProblem(ondriPlanStage, codes::ondriPlanFolder,
                     "The folder in Ondri's plan was not found on this computer",
                     "Check the folder name in your task or open the right local folder, then make the plan "
                     "again. Nothing was transferred.",
                     wording(situations::ondriPlanFolder::notFound));
}

}  // namespace tarvolin::problems

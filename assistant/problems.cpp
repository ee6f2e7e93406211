#include "assistant/problems.h"

namespace tarvolin::problems {
namespace {

constexpr const char* ondriFileStage = "Ask Ondri about a file";
constexpr const char* ondriChangeStage = "Ondri's change";
constexpr const char* aiLocalStage = "AI troubleshooting";

}  // namespace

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

problem ondriChangeSecrets() {
  problem p =
      makeProblem(ondriChangeStage, codes::ondriChangeSecrets, "The change touches lines with hidden secrets",
                  "Nothing was saved. Ondri only saw \u2022\u2022\u2022\u2022 in those lines, so Tarvolin "
                  "never writes her version of them. Fix them yourself in the editor.");
  // The same proposal is refused the same way however often it is sent.
  p.noRetry = true;
  return p;
}

problem aiLocalBusy() {
  return makeProblem(aiLocalStage, codes::aiBusy, "An AI request is already running",
                     "Wait for it to finish or close the AI dialog to cancel it.",
                     wording(situations::aiBusy::local));
}

problem aiLocalModel() {
  return makeProblem(aiLocalStage, codes::aiModel, "Choose an installed model",
                     "Reload the model list and select a model from your local Ollama service.");
}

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

}  // namespace tarvolin::problems

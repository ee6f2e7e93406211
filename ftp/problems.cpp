/*
 * Builds the problems of the FTP and FTPS client by handing a stage, a code, a title and a next
 * step to makeProblem. Where the same failure can occur at several points the caller names the
 * stage; the others fix it here. A wording with a situation is added only for the reply and TLS
 * problems, whose single constructor or code covers more than one text. The certificate problems
 * also carry the presented certificate.
 */
#include "ftp/problems.h"

namespace tarvolin::problems {

problem ftpReplyTooLarge(std::string stage) {
  return makeProblem(
      std::move(stage), codes::ftpReplyTooLarge, "The server sent a reply that is too large",
      "Ask your hosting provider to shorten the FTP welcome or status message, or connect with SFTP.");
}

problem ftpConnection(std::string stage) {
  return makeProblem(std::move(stage), codes::ftpConnection, "The file server stopped responding",
                     "Check the host, port and network. Reconnect before trying the operation again.");
}

// The code comes from the reply number in each branch; only the texts and the situation differ.
// The number also goes into the wording as a parameter. For example, 426 gets the channel text,
// 550 the path text and 530 falls through to the general one.
problem ftpReply(std::string stage, int reply) {
  // Both replies concern the data connection, so the advice points to passive mode rather than to
  // the path.
  if (reply == 425 || reply == 426)
    return makeProblem(std::move(stage), codes::ftpReply(reply), "The file channel could not complete",
                       "Check the server's passive FTP settings and try again.",
                       wording(situations::ftpReply::channel, {{"reply", reply}}));
  if (reply == 550)
    return makeProblem(std::move(stage), codes::ftpReply(reply), "The server refused access to this path",
                       "Check that the file or folder exists and that your account can access it.",
                       wording(situations::ftpReply::refused, {{"reply", reply}}));
  return makeProblem(
      std::move(stage), codes::ftpReply(reply), "The server refused this step",
      "Check the server settings and try again. The technical details show the FTP reply code.",
      wording(situations::ftpReply::other, {{"reply", reply}}));
}

// The general case, for callers with nothing more exact to say: it passes the verify situation and
// its texts to the overload below.
problem ftpsTls(std::string stage) {
  return ftpsTls(std::move(stage), situations::ftpsTls::verify,
                 "The encrypted connection could not be verified",
                 "Check the server name and certificate with your hosting provider.");
}

// The code is the same for every situation, so the situation is what tells these problems apart.
// It should fit the title and next step given with it.
problem ftpsTls(std::string stage, std::string_view situation, std::string title, std::string next) {
  return makeProblem(std::move(stage), codes::ftpsTls, std::move(title), std::move(next), wording(situation));
}

problem ftpsUnavailable() {
  return makeProblem("Start FTPS", codes::ftpsUnavailable, "The server did not start encrypted FTP",
                     "Verify the host, port and explicit FTPS support with your provider.");
}

problem ftpsDataProtection() {
  return makeProblem("Protect file channel", codes::ftpsDataProtection,
                     "The server could not protect the file channel",
                     "Check that the server supports private FTPS data connections.");
}

problem ftpsDataTls(std::string stage) {
  return makeProblem(std::move(stage), codes::ftpsDataTls, "The secure file channel could not start",
                     "Check that the FTPS server supports encrypted passive transfers.");
}

// For a certificate that differs from one trusted earlier, unlike ftpsCertUntrusted, which asks
// for a first decision.
problem ftpsCertChanged(std::string stage, ftpsCertificate presented) {
  problem p = makeProblem(std::move(stage), codes::ftpsCertChanged, "The server certificate changed",
                          "This server presents a different certificate than the one you trusted. Continue "
                          "only if your hosting provider confirmed the new fingerprint.");
  // makeProblem takes no certificate here, so it is attached afterwards. `presented` is a by-value
  // parameter and can be moved from.
  p.certificate = std::move(presented);
  return p;
}

problem ftpsCertUntrusted(std::string stage, ftpsCertificate presented) {
  problem p = makeProblem(std::move(stage), codes::ftpsCertUntrusted, "Verify this server certificate",
                          "The certificate is self-signed, expired or issued for another name. Compare its "
                          "fingerprint with the one supplied by your hosting provider before trusting it.");
  p.certificate = std::move(presented);
  return p;
}

problem ftpSizeMismatch() {
  return makeProblem(
      "Verify download", codes::ftpSizeMismatch, "The download size did not match",
      "Refresh the folder and try again. If it repeats, ask the hosting provider to check the file.");
}

// STOU lets the server choose a unique name for the upload.
problem ftpStouUnavailable() {
  problem p =
      makeProblem("Upload file", codes::ftpStouUnavailable, "This server does not accept unique uploads",
                  "Connect with SFTP or ask your host to enable the FTP STOU command.");
  // Repeating the upload on a server without STOU would meet the same refusal; the way on is SFTP
  // or a change by the host.
  p.noRetry = true;
  return p;
}

// The upload may have left a file under a name the client never learned, so the advice is to look
// in the folder before a second attempt.
problem ftpUploadNameUnknown() {
  return makeProblem("Upload file", codes::ftpUploadNameUnknown, "The server did not confirm a filename",
                     "Check the server folder for an incomplete copy before uploading again.");
}

problem ftpReplaceUnavailable() {
  return makeProblem("Replace file", codes::ftpReplaceUnavailable, "Use SFTP to replace server files",
                     "FTP uploads create a separate copy. Use SFTP for confirmed replacement.");
}

}  // namespace tarvolin::problems

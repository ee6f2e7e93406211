#pragma once
// The constructors of the problems only the FTP and FTPS client raises, one
// per code of core/problem_codes.h.

#include <string>

#include "core/problem.h"

namespace tarvolin::problems {

problem ftpReplyTooLarge(std::string stage);
// The control connection failed or the server closed it (421).
problem ftpConnection(std::string stage);
// A refusing reply without a closer code: FTP_ and the reply code.
problem ftpReply(std::string stage, int reply);
problem ftpsTls(std::string stage);
problem ftpsTls(std::string stage, std::string_view situation, std::string title, std::string next);
problem ftpsUnavailable();
problem ftpsDataProtection();
problem ftpsDataTls(std::string stage);
// The refused certificate goes with the problem so the page can show it.
problem ftpsCertChanged(std::string stage, ftpsCertificate presented);
problem ftpsCertUntrusted(std::string stage, ftpsCertificate presented);
// A download whose byte count differs from the server's SIZE.
problem ftpSizeMismatch();
problem ftpStouUnavailable();
problem ftpUploadNameUnknown();
// An FTP upload asked to replace a server file: unique stores never do.
problem ftpReplaceUnavailable();

}  // namespace tarvolin::problems

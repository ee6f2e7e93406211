#pragma once
// The one HTTP handler of the engine: fixed security headers, the Host check,
// the one-time launch link, the guarded "/api" road and the embedded front end.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/app.h"
#include "engine/http_server.h"

namespace tarvolin {

// The four header fields every answer carries.
const std::vector<std::pair<std::string, std::string>>& securityHeaders();

// The handler of the server listening on `listenerAddress` ("127.0.0.1:PORT").
// `a` must outlive the server. Each call runs on its request's own thread.
// `bodyLimit` bounds an "/api" body, `planBodyLimit` one of "execute-plan"
// (an update plan of many long names).
httpHandler routes(app& a, std::string listenerAddress, std::size_t bodyLimit = 4194304,
                   std::size_t planBodyLimit = 33554432);

// The "/launch" road: redeems the code of the query `query` (the text after
// "?", still encoded) and redirects to the token, or refuses. Any thread.
httpAnswer serveLaunch(app& a, const httpHeader& head, std::string_view query);

// The embedded front end at the decoded path `path`: "/" is "index.html", a
// folder lists its entries, a name that is no file answers 404. `headOnly`
// leaves the body out. Any thread.
httpAnswer serveStatic(std::string_view path, bool headOnly);

}  // namespace tarvolin

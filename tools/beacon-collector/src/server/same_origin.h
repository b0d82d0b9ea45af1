#pragma once

#include <optional>
#include <string>

namespace vantrel::collector {

// Whether a request may come from a web page of another site, judged by the headers a browser
// sets and a page cannot: a Host other than the collector's own address (a page that reaches it
// through a name of its own, as DNS rebinding does), or an Origin or Referer of another site.
// The collector's own address is 127.0.0.1:PORT or localhost:PORT (the port may be left out when
// it is 80); curl, the tests and other tools send that Host and neither of the other headers.
//
// Each header is passed as its value, or nullptr when the request has none. Returns why the
// request is refused, or nothing when it is the collector's own or a tool's.
std::optional<std::string> CrossSiteReason(const std::string* host, const std::string* origin,
                                           const std::string* referer, int port);

// Whether a request comes from a web page of another site by its Origin or Referer alone: a
// browser names the page in them on every post, even one a page sends without being allowed to
// read the answer, while the SDK sends neither. For beacon posts, whose Host is not judged: the
// agent may know the collector by any name.
std::optional<std::string> ForeignPageReason(const std::string* origin, const std::string* referer,
                                             int port);

}  // namespace vantrel::collector

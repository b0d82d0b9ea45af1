#pragma once

#include <string>
#include <string_view>

namespace vantrel::collector {

// The Content-Security-Policy under which the page and its data are served: everything comes
// from the collector alone, no other site may frame the page, and its inline scripts and styles
// run only as the exact text the collector serves, named by their SHA-256 hashes, so that nothing
// a beacon gets onto the page could run as script even if it were ever taken as markup.
std::string ContentSecurityPolicy(std::string_view page);

// The policy of WebPage(), made once.
const std::string& WebPagePolicy();

}  // namespace vantrel::collector

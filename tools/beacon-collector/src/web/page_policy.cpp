/*
 * Derives the Content-Security-Policy from the page's own markup: the text of each inline script
 * and style is cut out, hashed and named in its directive, so the policy follows the page when the
 * page changes. The policy of the served page is worked out on first use and shared from then on.
 */
#include "web/page_policy.h"

#include <openssl/evp.h>

#include "web/web_view.h"

namespace vantrel::collector {
namespace {

// "'sha256-BASE64'", the form in which a policy names a script or style by its text.
std::string HashSource(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 makes 4 characters of each 3 bytes begun, and EVP_EncodeBlock adds a closing NUL: 32
  // bytes of SHA-256 give 44 characters.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), written) + "'";
}

// The hashes of the text of every <tag>...</tag> in the page.
std::string HashesOf(std::string_view page, std::string_view tag) {
  // Only a bare tag is found; text in a tag with attributes gets no hash.
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  std::string sources;
  for (std::size_t at = page.find(open); at != std::string_view::npos; at = page.find(open, at)) {
    const std::size_t begin = at + open.size();
    const std::size_t end = page.find(close, begin);
    if (end == std::string_view::npos) break;
    // The browser hashes the exact text between the tags, so whitespace counts too.
    sources += " " + HashSource(page.substr(begin, end - begin));
    at = end + close.size();
  }
  return sources;
}

}  // namespace

std::string ContentSecurityPolicy(std::string_view page) {
  return "default-src 'none'; script-src" + HashesOf(page, "script") + "; style-src" +
         HashesOf(page, "style") +
         "; connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

const std::string& WebPagePolicy() {
  static const std::string policy = ContentSecurityPolicy(WebPage());
  return policy;
}

}  // namespace vantrel::collector

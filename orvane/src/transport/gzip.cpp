#include "transport/gzip.h"

#include <climits>

#include <zlib.h>

namespace orvane::transport {

namespace {

std::string ZlibError(const char* call, int code, const z_stream& stream) {
  std::string text = std::string("gzip: ") + call + " failed with code " + std::to_string(code);
  if (stream.msg != nullptr) text += std::string(": ") + stream.msg;
  return text;
}

}  // namespace

GzipResult GzipCompress(std::string_view data) {
  GzipResult result;
  if (data.size() > UINT_MAX) {
    result.error = "gzip: input too large";
    return result;
  }
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer instead of the zlib ones.
  int code =
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) {
    result.error = ZlibError("deflateInit2", code, stream);
    return result;
  }
  result.data.resize(deflateBound(&stream, static_cast<uLong>(data.size())));
  // zlib's interface is not const-correct; it only reads the input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(result.data.data());
  stream.avail_out = static_cast<uInt>(result.data.size());
  code = deflate(&stream, Z_FINISH);
  if (code != Z_STREAM_END) {
    result.error = ZlibError("deflate", code, stream);
    result.data.clear();
    deflateEnd(&stream);
    return result;
  }
  result.data.resize(stream.total_out);
  deflateEnd(&stream);
  return result;
}

}  // namespace orvane::transport

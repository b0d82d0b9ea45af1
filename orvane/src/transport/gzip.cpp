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

GzipResult GzipDecompress(std::string_view gzip, size_t maxBytes) {
  GzipResult result;
  if (gzip.size() > UINT_MAX) {
    result.error = "gzip: input too large";
    return result;
  }
  z_stream stream{};
  int code = inflateInit2(&stream, 15 + 16);
  if (code != Z_OK) {
    result.error = ZlibError("inflateInit2", code, stream);
    return result;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  stream.avail_in = static_cast<uInt>(gzip.size());
  char buffer[16384];
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    code = inflate(&stream, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END) break;
    result.data.append(buffer, sizeof buffer - stream.avail_out);
    if (result.data.size() > maxBytes) {
      code = Z_MEM_ERROR;
      break;
    }
  } while (code != Z_STREAM_END && (stream.avail_in > 0 || stream.avail_out == 0));
  if (code != Z_STREAM_END) {
    result.error = code == Z_OK ? std::string("gzip: the data is cut short")
                                : ZlibError("inflate", code, stream);
  } else if (stream.avail_in != 0) {
    result.error = "gzip: more data follows the member";
  }
  if (result.error) result.data.clear();
  inflateEnd(&stream);
  return result;
}

}  // namespace orvane::transport

#include "transport/gzip.h"

#include <climits>
#include <string>
#include <utility>

#include <zlib.h>

namespace orvane::transport {

namespace {

std::string ZlibError(const char* call, int code, const z_stream& stream) {
  std::string text = std::string("gzip: ") + call + " failed with code " + std::to_string(code);
  if (stream.msg != nullptr) text += std::string(": ") + stream.msg;
  return text;
}

// A deflate stream kept for the thread's later calls. Setting one up costs far more than
// compressing a beacon: zlib allocates and clears about 256 KiB for it, which the allocator then
// hands back to the system and faults in again for the next beacon. Reset, the same stream gives
// the same output.
class DeflateStream {
 public:
  DeflateStream() {
    // 15 window bits plus 16: a gzip header and trailer instead of the zlib ones.
    code_ =
        deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  }
  ~DeflateStream() {
    if (code_ == Z_OK) deflateEnd(&stream_);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  // The thread's stream, ready for a new member; null with the error when zlib refused it.
  static z_stream* ForThisThread(std::string& error) {
    thread_local DeflateStream kept;
    if (kept.code_ != Z_OK) {
      error = ZlibError("deflateInit2", kept.code_, kept.stream_);
      return nullptr;
    }
    const int code = deflateReset(&kept.stream_);
    if (code != Z_OK) {
      error = ZlibError("deflateReset", code, kept.stream_);
      return nullptr;
    }
    return &kept.stream_;
  }

 private:
  z_stream stream_{};
  int code_ = Z_OK;
};

}  // namespace

GzipResult GzipCompress(std::string_view data) {
  GzipResult result;
  if (data.size() > UINT_MAX) {
    result.error = "gzip: input too large";
    return result;
  }
  std::string error;
  z_stream* stream = DeflateStream::ForThisThread(error);
  if (stream == nullptr) {
    result.error = std::move(error);
    return result;
  }
  result.data.resize(deflateBound(stream, static_cast<uLong>(data.size())));
  // zlib's interface is not const-correct; it only reads the input.
  stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream->avail_in = static_cast<uInt>(data.size());
  stream->next_out = reinterpret_cast<Bytef*>(result.data.data());
  stream->avail_out = static_cast<uInt>(result.data.size());
  const int code = deflate(stream, Z_FINISH);
  if (code != Z_STREAM_END) {
    result.error = ZlibError("deflate", code, *stream);
    result.data.clear();
    return result;
  }
  result.data.resize(stream->total_out);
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

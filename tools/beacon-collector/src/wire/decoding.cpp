/*
 * Decodes what arrives on the wire: gzip bodies are inflated, and URL queries and beacon text are
 * split into ordered pairs. Both splitters cut at the raw '&' and '=' first and unescape the parts
 * afterwards, so an escaped separator stays inside its key or value. They share one unescaping
 * loop and differ in whether '+' means a space. Lookups scan from the front, so the first of
 * several equal keys counts.
 */
#include "wire/decoding.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace vantrel::collector {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies the runs between marks whole and handles one mark at a time. Without plus_is_space a '+'
// is no mark and passes through with its run.
std::string Decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  const std::string_view marks = plus_is_space ? "%+" : "%";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t mark = std::min(text.find_first_of(marks, i), text.size());
    out.append(text, i, mark - i);
    i = mark;
    if (i == text.size()) break;
    // "%41" gives 4 * 16 + 1 = 65, 'A'. A '%' with fewer than two characters after it, or with
    // other characters than hex digits, falls through and is copied as it stands. Output is not
    // read again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexDigit(text[i + 1]);
      const int lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i] == '+' ? ' ' : text[i]);
    ++i;
  }
  return out;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  return Decode(text, false);
}

Pairs ParseQuery(std::string_view query) {
  Pairs pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    // The first '=' splits the piece, so "a=b=c" gives the value "b=c"; without one the whole
    // piece is a key with an empty value.
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(Decode(piece, true), std::string());
    } else {
      pairs.emplace_back(Decode(piece.substr(0, eq), true), Decode(piece.substr(eq + 1), true));
    }
  }
  return pairs;
}

std::string EncodePairs(const Pairs& pairs) {
  std::string out;
  const auto append = [&out](std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t mark = std::min(text.find_first_of("%&=", i), text.size());
      out.append(text, i, mark - i);
      if (mark == text.size()) break;
      // '%' is escaped as well, or a value holding the text "%26" would come back as '&'.
      out += text[mark] == '%' ? "%25" : text[mark] == '&' ? "%26" : "%3D";
      i = mark + 1;
    }
  };
  for (const auto& [key, value] : pairs) {
    // A pair writes at least its '=', so `out` is empty only before the first pair, even when a
    // key is empty.
    if (!out.empty()) out.push_back('&');
    append(key);
    out.push_back('=');
    append(value);
  }
  return out;
}

Pairs DecodePairs(std::string_view text) {
  Pairs pairs;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    pairs.emplace_back(
        PercentDecode(piece.substr(0, eq)),
        eq == std::string_view::npos ? std::string() : PercentDecode(piece.substr(eq + 1)));
  }
  return pairs;
}

const std::string* FindValue(const Pairs& pairs, std::string_view key) {
  const auto it =
      std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
  // The pointer leads into `pairs` and holds only as long as they stay unchanged.
  return it == pairs.end() ? nullptr : &it->second;
}

std::string TextValue(const Pairs& pairs, std::string_view key) {
  const std::string* value = FindValue(pairs, key);
  return value != nullptr ? *value : std::string();
}

int64_t IntegerValue(const Pairs& pairs, std::string_view key) {
  const std::string* value = FindValue(pairs, key);
  return value != nullptr ? std::strtoll(value->c_str(), nullptr, 10) : 0;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The length of the sequence and the range its second byte must fall in (Unicode 15,
    // table 3-7), which rules out overlong forms, surrogates and code points past U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Checked before the loop reads ahead: a sequence cut off by the end of the text is malformed.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      // The narrowed range applies to the second byte alone. E0 9F BF, an overlong form of U+07FF,
      // fails here because 9F is below A0.
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (byte < min || byte > max) return false;
    }
    i += length;
  }
  return true;
}

Expected<std::string> Gunzip(std::string_view data, std::size_t max_size) {
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f ||
      static_cast<unsigned char>(data[1]) != 0x8b) {
    return Error{"body is not gzip data"};
  }
  z_stream stream{};
  // 16 + MAX_WBITS: gzip wrapper only.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Error{"inflateInit2 failed"};
  std::string out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    rc = inflate(&stream, Z_NO_FLUSH);
    // When the input ends too early inflate can make no progress and returns Z_BUF_ERROR, which
    // leaves the loop here and becomes the error below.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buffer, sizeof(buffer) - stream.avail_out);
    // Checked after each buffer, so `out` exceeds max_size by at most 16384 bytes before the body
    // is refused.
    if (out.size() > max_size) {
      inflateEnd(&stream);
      return Error{"gzip body inflates to more than " + std::to_string(max_size) + " bytes"};
    }
    if (rc == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      // Another gzip member follows.
      if (inflateReset(&stream) != Z_OK) break;
    }
  }
  // Copied before inflateEnd releases the stream's state.
  const std::string message = stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    return Error{"corrupt or truncated gzip body" + (message.empty() ? "" : ": " + message), rc};
  }
  return out;
}

}  // namespace vantrel::collector

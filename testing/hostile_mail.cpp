#include "testing/hostile_mail.h"

#include <cstdint>
#include <string>

namespace test_support {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBinHexAlphabet =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// Groups of three bytes as four characters of `alphabet`, `per_line` characters to a line;
// a last partial group is padded with zero bytes (BinHex) or "=" (base64).
std::string SixBitLines(std::string_view data, std::string_view alphabet, std::size_t per_line,
                        bool pad_with_fill) {
  std::string out;
  std::size_t column = 0;
  auto put = [&](char c) {
    out += c;
    if (++column == per_line) {
      out += "\r\n";
      column = 0;
    }
  };
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t left = data.size() - i;
    std::uint32_t n = static_cast<std::uint8_t>(data[i]) << 16;
    if (left > 1) n |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i + 1])) << 8;
    if (left > 2) n |= static_cast<std::uint8_t>(data[i + 2]);
    put(alphabet[(n >> 18) & 63]);
    put(alphabet[(n >> 12) & 63]);
    put(left < 2 && pad_with_fill ? '=' : alphabet[(n >> 6) & 63]);
    put(left < 3 && pad_with_fill ? '=' : alphabet[n & 63]);
  }
  if (column != 0) out += "\r\n";
  return out;
}

std::string Number(std::size_t n, std::size_t width) {
  std::string digits = std::to_string(n);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

const std::string kCommonHeaders =
    "From: Sender <sender@example.org>\r\n"
    "Date: Tue, 2 Jan 2001 10:00:00 +0100\r\n"
    "Message-Id: <hostile@example.org>\r\n";

std::string MultipartHeaders(std::string_view subject, std::string_view boundary) {
  return kCommonHeaders + "To: rcpt@example.org\r\nSubject: " + std::string(subject) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" +
         std::string(boundary) + "\"\r\n\r\n";
}

// Header lines "X-<count>: v" until the message has `size` bytes, counted in `count`.
void AppendShortHeaders(HostileMessage& m, std::size_t size) {
  while (m.text.size() < size) {
    m.text += "X-" + Number(m.count, 6) + ": v\r\n";
    ++m.count;
  }
}

HostileMessage FoldedHeader(std::size_t size) {
  HostileMessage m{HostileShape::kFoldedHeader, "folded_header", {}, 0, 0};
  m.text = kCommonHeaders + "To: rcpt@example.org\r\nSubject: start";
  m.bytes = 5;
  const std::string piece = "folded words of a subject that never seems to end, line";
  while (m.text.size() < size) {
    const std::string line = piece + Number(m.count, 7);
    m.text += "\r\n\t" + line;
    m.bytes += 1 + line.size();
    ++m.count;
  }
  m.text += "\r\n\r\nbody\r\n";
  return m;
}

HostileMessage FoldedPartHeader(std::size_t size) {
  HostileMessage m{HostileShape::kFoldedPartHeader, "folded_part_header", {}, 0, 0};
  m.text = MultipartHeaders("folded part header", "b");
  m.text += "--b\r\nContent-Type: text/plain\r\nContent-Description: start";
  m.bytes = 5;
  const std::string piece = "a description folded over many lines of a part header, line";
  for (std::size_t n = 0; m.text.size() < size / 2; ++n) {
    const std::string line = piece + Number(n, 7);
    m.text += "\r\n " + line;
    m.bytes += 1 + line.size();
  }
  // The other half: short header lines of the same block, each of which the reader keeps
  // among the part's extra headers.
  m.text += "\r\n";
  AppendShortHeaders(m, size);
  m.text += "\r\npart text\r\n--b--\r\n";
  return m;
}

HostileMessage EncodedWords(std::size_t size) {
  HostileMessage m{HostileShape::kEncodedWords, "encoded_words", {}, 0, 0};
  m.text = kCommonHeaders + "To: rcpt@example.org\r\nSubject:";
  // Blank space between encoded words is not text, so the words run together: "café" each.
  constexpr std::string_view kWord = "=?ISO-8859-1?Q?caf=E9?=";
  std::size_t column = 8;
  while (m.text.size() < size) {
    if (column + 1 + kWord.size() > 76) {
      m.text += "\r\n";
      column = 0;
    }
    m.text += ' ';
    m.text += kWord;
    column += 1 + kWord.size();
    ++m.count;
  }
  m.bytes = 4 * m.count;
  m.text += "\r\n\r\nbody\r\n";
  return m;
}

HostileMessage Recipients(std::size_t size) {
  HostileMessage m{HostileShape::kRecipients, "recipients", {}, 0, 0};
  m.text = kCommonHeaders + "Subject: many recipients\r\nTo: ";
  std::size_t column = 4;
  while (m.text.size() < size) {
    std::string address = Number(m.count, 6);
    address.insert(0, 1, 'u');
    address += "@example.org";
    if (m.count > 0) {
      m.text += ',';
      if (column + address.size() > 74) {
        m.text += "\r\n";
        column = 0;
      }
      m.text += ' ';
    }
    m.text += address;
    column += address.size() + 2;
    ++m.count;
  }
  m.text += "\r\n\r\nbody\r\n";
  return m;
}

HostileMessage HeaderLines(std::size_t size) {
  HostileMessage m{HostileShape::kHeaderLines, "header_lines", {}, 0, 0};
  m.text = kCommonHeaders + "To: rcpt@example.org\r\nSubject: many header lines\r\n";
  m.count = 5;
  AppendShortHeaders(m, size);
  m.text += "\r\nbody\r\n";
  return m;
}

HostileMessage UueOverclaim(std::size_t size) {
  HostileMessage m{HostileShape::kUueOverclaim, "uue_overclaim", {}, 0, 0};
  m.text = kCommonHeaders + "To: rcpt@example.org\r\nSubject: uue\r\n\r\nbefore\r\n";
  m.text += "begin 644 claims.bin\r\n";
  // One honest line first (it also picks the UUE alphabet): 45 bytes in 60 characters.
  m.text += "M" + std::string(60, '!') + "\r\n";
  m.bytes = 45;
  // "~" is outside the alphabet, so it reads as the count 255, and the line carries nothing.
  while (m.text.size() < size) {
    m.text += "~\r\n";
    ++m.count;
  }
  m.text += "end\r\nafter\r\n";
  return m;
}

HostileMessage BinHexRuns(std::size_t size) {
  HostileMessage m{HostileShape::kBinHexRuns, "binhex_runs", {}, 0, 0};
  m.text = MultipartHeaders("binhex", "b");
  m.text += "--b\r\nContent-Type: application/mac-binhex40; name=\"a\"\r\n\r\n";
  m.text += "(This file must be converted with BinHex 4.0)\r\n";
  // Three bytes become four characters, plus a line break every 64.
  m.count = size * 3 / 4 * 64 / 66 / 3;
  m.bytes = m.count * 255;
  m.text += BinHexRunsBlock(m.count);
  m.text += "--b--\r\n";
  return m;
}

HostileMessage Parts(std::size_t size, bool empty) {
  HostileMessage m{empty ? HostileShape::kEmptyParts : HostileShape::kTinyAttachments,
                   empty ? "empty_parts" : "tiny_attachments",
                   {},
                   0,
                   0};
  m.text = MultipartHeaders(empty ? "empty parts" : "tiny attachments", "b");
  const std::string part =
      empty ? "--b\r\nContent-Type:x/y\r\n\r\n" : "--b\r\nContent-Type:x/y\r\n\r\nz\r\n";
  while (m.text.size() < size) {
    m.text += part;
    ++m.count;
  }
  // Copied content ends with the line break the boundary line does not take.
  m.bytes = empty ? 0 : 3 * m.count;
  m.text += "--b--\r\n";
  return m;
}

HostileMessage NestedMultiparts(std::size_t size) {
  HostileMessage m{HostileShape::kNestedMultiparts, "nested_multiparts", {}, 0, 0};
  m.text = MultipartHeaders("nested", "n0");
  const std::string filler(120, 'f');
  std::size_t levels = 0;
  while (m.text.size() < size) {
    m.text += "--n" + std::to_string(levels) + "\r\nContent-Type: multipart/mixed; boundary=n" +
              std::to_string(levels + 1) + "\r\n\r\n" + filler + "\r\n";
    ++levels;
  }
  m.text += "--n" + std::to_string(levels) + "\r\nContent-Type: text/plain\r\n\r\ninnermost\r\n";
  for (std::size_t level = levels + 1; level-- > 0;) {
    m.text += "--n" + std::to_string(level) + "--\r\n";
  }
  m.count = levels + 1;
  return m;
}

HostileMessage LongLine(std::size_t size) {
  HostileMessage m{HostileShape::kLongLine, "long_line", {}, 0, 0};
  m.text = MultipartHeaders("one long line", "b");
  m.text += "--b\r\nContent-Type: text/plain\r\n\r\n";
  m.bytes = size > m.text.size() ? size - m.text.size() : 1;
  for (std::size_t i = 0; i < m.bytes; ++i) m.text += static_cast<char>('a' + i % 26);
  m.text += "\r\n--b--\r\n";
  return m;
}

HostileMessage Ordinary(std::size_t size) {
  HostileMessage m{HostileShape::kOrdinary, "ordinary", {}, 0, 0};
  m.text = MultipartHeaders("=?ISO-8859-1?Q?Gr=FC=DFe?= with an attachment", "b");
  m.text += "--b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
  for (int i = 0; i < 40; ++i) m.text += "An ordinary line of text in an ordinary message.\r\n";
  m.text +=
      "--b\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
      "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::size_t room = size > m.text.size() ? size - m.text.size() : 0;
  m.bytes = (room / 78 + 1) * 57;
  std::string data(m.bytes, '\0');
  std::uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  m.text += SixBitLines(data, kBase64Alphabet, 76, true);
  m.text += "--b--\r\n";
  return m;
}

}  // namespace

std::vector<HostileShape> AllHostileShapes() {
  return {
      HostileShape::kFoldedHeader, HostileShape::kFoldedPartHeader, HostileShape::kEncodedWords,
      HostileShape::kRecipients,   HostileShape::kHeaderLines,      HostileShape::kUueOverclaim,
      HostileShape::kBinHexRuns,   HostileShape::kEmptyParts,       HostileShape::kNestedMultiparts,
      HostileShape::kLongLine,     HostileShape::kTinyAttachments,  HostileShape::kOrdinary};
}

HostileMessage MakePartsMessage(std::size_t count, std::string_view content, bool typed) {
  HostileMessage m{HostileShape::kTinyAttachments,
                   typed ? "typed_parts" : "untyped_parts",
                   {},
                   count,
                   count * (content.size() + 2)};
  m.text = MultipartHeaders(typed ? "typed parts" : "untyped parts", "b");
  const std::string part = std::string(typed ? "--b\r\nContent-Type:x/y\r\n\r\n" : "--b\r\n\r\n") +
                           std::string(content) + "\r\n";
  m.text.reserve(m.text.size() + count * part.size() + 8);
  for (std::size_t i = 0; i < count; ++i) m.text += part;
  m.text += "--b--\r\n";
  return m;
}

std::string BinHexRunsBlock(std::size_t repeats) {
  std::string data;
  data += '\x01';
  data += 'a';
  data += '\0';                  // version
  data += "TEXTttxt";            // type and creator
  data += std::string(2, '\0');  // flags
  const std::uint32_t fork = static_cast<std::uint32_t>(repeats * 255);
  for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(fork >> shift);
  data += std::string(4, '\0');  // resource fork length
  data += std::string(2, '\0');  // header check (never verified)
  for (std::size_t i = 0; i < repeats; ++i) data += "A\x90\xFF";
  data += std::string(4, '\0');  // data and resource fork checks
  const std::string lines = SixBitLines(data, kBinHexAlphabet, 64, false);
  // The block opens with a colon before its first character and closes with one after its
  // last, before the final line break.
  std::string block(1, ':');
  block.append(lines, 0, lines.size() - 2);
  block += ":\r\n";
  return block;
}

HostileMessage MakeHostileMessage(HostileShape shape, std::size_t size) {
  switch (shape) {
    case HostileShape::kFoldedHeader:
      return FoldedHeader(size);
    case HostileShape::kFoldedPartHeader:
      return FoldedPartHeader(size);
    case HostileShape::kEncodedWords:
      return EncodedWords(size);
    case HostileShape::kRecipients:
      return Recipients(size);
    case HostileShape::kHeaderLines:
      return HeaderLines(size);
    case HostileShape::kUueOverclaim:
      return UueOverclaim(size);
    case HostileShape::kBinHexRuns:
      return BinHexRuns(size);
    case HostileShape::kEmptyParts:
      return Parts(size, true);
    case HostileShape::kNestedMultiparts:
      return NestedMultiparts(size);
    case HostileShape::kLongLine:
      return LongLine(size);
    case HostileShape::kTinyAttachments:
      return Parts(size, false);
    case HostileShape::kOrdinary:
      return Ordinary(size);
  }
  return {};
}

}  // namespace test_support

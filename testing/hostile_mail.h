#pragma once

// Stored messages built to make a careless reader slow: each shape piles up one thing a
// message may hold many of (continuation lines, encoded words, addresses, header lines,
// parts, nesting, the length of one line, decoded output per input byte) until the message
// has the size asked for. Beside them an ordinary message of the same size, a text part and
// a base64 attachment, for comparison. Used by the loader's tests and by bench/.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

enum class HostileShape {
  kFoldedHeader,      // one Subject folded over continuation lines
  kFoldedPartHeader,  // a part's Content-Description folded over continuation lines, then
                      // thousands of short header lines in the same block
  kEncodedWords,      // a Subject made of encoded words, folded
  kRecipients,        // a To header with tens of thousands of addresses, folded
  kHeaderLines,       // tens of thousands of short header lines
  kUueOverclaim,      // UUE lines whose length character claims more than the line holds
  kBinHexRuns,        // a BinHex part made of run-length repeats
  kEmptyParts,        // tens of thousands of empty attachment parts
  kNestedMultiparts,  // thousands of multiparts, each inside the one before
  kLongLine,          // a text part that is one line
  kTinyAttachments,   // tens of thousands of one-byte attachments
  kOrdinary,          // a text part and a base64 attachment
};

struct HostileMessage {
  HostileShape shape;
  std::string name;  // short, for test names and benchmark rows
  std::string text;  // the stored message, lines ending in CR LF
  // What a sound reader finds; what each number counts depends on the shape (see Make...).
  std::size_t count = 0;
  std::size_t bytes = 0;
};

// Every shape, kOrdinary last.
std::vector<HostileShape> AllHostileShapes();

// A message of the shape, about `size` bytes long (never much shorter). `count` and `bytes`:
// kFoldedHeader: continuation lines, and the length of the unfolded Subject.
// kFoldedPartHeader: the short header lines after the description, and the length of the
//   unfolded description.
// kEncodedWords: encoded words, and the length of the decoded Subject.
// kRecipients: addresses in To.
// kHeaderLines: header lines.
// kUueOverclaim: overclaiming lines, and the bytes the block's characters carry.
// kBinHexRuns: run-length repeats, and the length of the data fork.
// kEmptyParts, kTinyAttachments: parts, and the bytes of all their content.
// kNestedMultiparts: nested multiparts (each a part of its own, plus the innermost text part).
// kLongLine: the length of the line.
// kOrdinary: the attachment's decoded bytes.
HostileMessage MakeHostileMessage(HostileShape shape, std::size_t size);

// A multipart message of exactly `count` parts, each holding `content` as one line: with
// `typed`, each part says "Content-Type: x/y" (an attachment without a name; the shape of
// kTinyAttachments), otherwise it has no header at all (plain text). `bytes` counts the
// content of all parts, line breaks included.
HostileMessage MakePartsMessage(std::size_t count, std::string_view content, bool typed);

// The run of the BinHex block in kBinHexRuns: `repeats` times the byte 'A' followed by the
// marker and the count 255, i.e. 255 copies each, as the data fork of a file named "a".
std::string BinHexRunsBlock(std::size_t repeats);

}  // namespace test_support

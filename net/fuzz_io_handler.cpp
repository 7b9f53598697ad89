// Differential fuzzing of the line reader: arbitrary bytes, served in arbitrary fill sizes,
// read by an arbitrary sequence of ReadLine / ReadLineSplit / CaptureLines / ReadBytes, must
// give exactly what a plain reading of the whole input in one piece gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/byte_stream.h"
#include "net/io_handler.h"
#include "net/net_errors.h"
#include "testing/dice.h"

namespace {

// Serves the input in fills of 1 to `largest` bytes and lets the dice pick which of the two append
// paths carries them. It keeps a view, so the input must outlive it.
class FuzzSource : public net::IOHandler {
 public:
  FuzzSource(std::string_view data, std::uint32_t seed, std::size_t largest)
      : data_(data), dice_(seed), largest_(largest) {}

 protected:
  std::size_t FillInputBuffer() override {
    if (pos_ == data_.size()) return 0;
    // The 1 + keeps a fill from being empty, since IOHandler takes 0 as the end of the source.
    // With 3 bytes left, a roll that gives 6 is capped at 3.
    const std::size_t n = std::min<std::size_t>(1 + dice_.Next() % largest_, data_.size() - pos_);
    if (dice_.Next() % 2 == 0) {
      std::memcpy(AppendSpace(n).data(), data_.data() + pos_, n);
      CommitAppend(n);
    } else {
      AppendToInputBuffer(data_.substr(pos_, n));
    }
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  test_support::Dice dice_;
  std::size_t largest_;
};

enum class Outcome { kLine, kClosed, kTooLong };

struct Result {
  Outcome outcome = Outcome::kLine;
  std::string text;
  bool cut = false;
  bool operator==(const Result&) const = default;
};

// The line rules applied to the whole input at once.
class Oracle {
 public:
  Oracle(std::string_view data, std::size_t max) : data_(data), max_(max) {}

  Result Line(bool split) {
    const std::string_view rest = data_.substr(pos_);
    if (rest.empty()) return {Outcome::kClosed, {}, false};
    // An LF at index max_ still ends an accepted line, hence the + 1. With max_ 4, "abcd\n" has
    // its LF at index 4 and is found; in "abcde\n" it is at 5, outside the window, so the line is
    // too long.
    const std::size_t lf = rest.substr(0, std::min(rest.size(), max_ + 1)).find('\n');
    if (lf != std::string_view::npos) {
      const std::size_t content = lf > 0 && rest[lf - 1] == '\r' ? lf - 1 : lf;
      pos_ += lf + 1;
      return {Outcome::kLine, std::string(rest.substr(0, content)), false};
    }
    if (rest.size() > max_) {
      // pos_ stays put, as the reader's cursor does when it throws, so a later split read starts
      // at the same byte.
      if (!split) return {Outcome::kTooLong, {}, false};
      pos_ += max_;
      return {Outcome::kLine, std::string(rest.substr(0, max_)), true};
    }
    pos_ = data_.size();
    return {Outcome::kLine, std::string(rest), false};
  }

  Result Bytes(std::size_t count) {
    const std::string_view rest = data_.substr(pos_);
    const std::size_t take = std::min(count, rest.size());
    pos_ += take;
    // A short read is kClosed yet keeps its bytes, just as ReadBytes leaves them in its
    // destination before it throws.
    return {take < count ? Outcome::kClosed : Outcome::kLine, std::string(rest.substr(0, take)),
            false};
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  std::size_t max_;
};

// Turns the reader's two expected errors into outcomes that can be compared; other exceptions pass
// through.
template <typename F>
Result Catch(F&& read) {
  try {
    return read();
  } catch (const net::ConnectionClosedGracefullyError&) {
    return {Outcome::kClosed, {}, false};
  } catch (const net::MaxLineLengthExceededError&) {
    return {Outcome::kTooLong, {}, false};
  }
}

void Check(bool ok) {
  // Unlike assert, abort also works with NDEBUG set, and libFuzzer reports it as a crash.
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 3) return 0;
  // The first byte sets the limit (200 gives 1 + 8 = 9), the second seeds the choice of
  // operations, and the third gives both the fill seed and the largest fill.
  const std::size_t max =
      bytes[0] == 255 ? net::IOHandler::kDefaultMaxLineLength : 1 + bytes[0] % 64;
  test_support::Dice ops(bytes[1]);
  const std::size_t largest = 1 + bytes[2] % 128;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 3, size - 3);

  FuzzSource reader(data, bytes[2], largest);
  reader.SetMaxLineLength(max);
  Oracle oracle(data, max);

  // The bound ends runs in which the same over-long line keeps raising under maException.
  const std::size_t steps = 4 * data.size() + 64;  // failed reads consume nothing
  for (std::size_t step = 0; step < steps; ++step) {
    Result got;
    Result want;
    switch (ops.Next() % 5) {
      case 0:  // ReadLine under the configured action
      case 1: {
        const bool split = ops.Next() % 2 == 0;
        reader.SetMaxLineAction(split ? net::maSplit : net::maException);
        got = Catch([&] {
          std::string line = reader.ReadLine();
          return Result{Outcome::kLine, std::move(line), reader.LastLineSplit()};
        });
        want = oracle.Line(split);
        break;
      }
      case 2: {
        got = Catch([&] {
          bool cut = false;
          std::string line = reader.ReadLineSplit(&cut);
          return Result{Outcome::kLine, std::move(line), cut};
        });
        // Split rules are expected here whatever action an earlier step left configured.
        want = oracle.Line(true);
        break;
      }
      case 3: {  // CaptureLines up to a delimiter, flattened to one text
        const bool dots = ops.Next() % 2 == 0;
        const bool split = ops.Next() % 2 == 0;
        const std::string delimiter = ops.Next() % 2 == 0 ? "." : "";
        reader.SetMaxLineAction(split ? net::maSplit : net::maException);
        std::string captured;
        got = Catch([&] {
          reader.CaptureLines(
              [&captured](std::string_view line) { captured.append(line).push_back('\n'); },
              delimiter, dots);
          return Result{};
        });
        // Set after Catch, because an error result comes back without text while the lines
        // captured before the error must still match.
        got.text = captured;
        for (;;) {
          Result line = oracle.Line(split);
          if (line.outcome != Outcome::kLine) {
            want.outcome = line.outcome;  // what was captured so far stays
            break;
          }
          // A cut piece can be the delimiter too: with limit 1 and splitting, "..\n" yields ".",
          // which ends the capture.
          if (line.text == delimiter) break;
          std::string_view kept = line.text;
          if (dots && kept.starts_with("..")) kept.remove_prefix(1);
          want.text.append(kept).push_back('\n');
        }
        break;
      }
      default: {
        const std::size_t count = ops.Next() % 200;
        net::MemoryStream dest;
        got = Catch([&] {
          reader.ReadBytes(count, dest);
          return Result{};
        });
        // dest lives outside the lambda, so the bytes written before an error can still be
        // compared.
        got.text = dest.Data();
        want = oracle.Bytes(count);
        break;
      }
    }
    Check(got == want);
    if (got.outcome == Outcome::kClosed) break;
  }
  return 0;
}

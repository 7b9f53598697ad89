// Loads a generated corpus of stored messages and reports messages/s, MB/s and peak memory,
// beside GMime 3 parsing the same files and decoding every part (when built with it).
//
//   bench_loader [--passes N] [--dir FOLDER]
//   bench_loader --generate FOLDER MEGABYTES      (only write a corpus, e.g. for profiling)
//   bench_loader --run READER FOLDER PASSES   (one measurement over a corpus)
//
// --run prints one line: messages, MB, messages/s, MB/s, peak RSS MB, parts per pass, and the
// CPU seconds (user + system) of one pass. Its FOLDER may be any folder of *.eml files, e.g.
// links to the messages of a Maildir.
//
// The corpus is written into a fresh folder (under TMPDIR unless --dir is given) and removed
// afterwards. It is generated twice, with attachments of 1 MB and of 8 MB, so that the peak
// memory of each reader can be compared across attachment sizes. Every measurement runs in a
// process of its own (this program started again with --run), so each peak is its own.
//
// Readers: "vellumora" (LoadMessageFile into one reused Message) and "gmime" do the same work
// per message: read the file through a file stream, read the headers (subject and sender with
// their encoded words decoded), decode every text part into memory and every attachment into
// a file of its own, and let go of the message before the next one. "gmime-best" is GMime's
// best case for reference: the file memory-mapped and every part decoded into a null stream.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "message/message.h"
#include "message/message_loader.h"

#ifdef VELLUMORA_WITH_GMIME
#include <fcntl.h>
#include <gmime/gmime.h>
#include <sys/mman.h>
#endif

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Corpus

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendBase64(std::string& out, std::string_view data) {
  std::size_t column = 0;
  std::size_t i = 0;
  auto put = [&](char c) {
    out += c;
    if (++column == 76) {
      out += "\r\n";
      column = 0;
    }
  };
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint8_t>(data[i]) << 16) |
                            (static_cast<std::uint8_t>(data[i + 1]) << 8) |
                            static_cast<std::uint8_t>(data[i + 2]);
    put(kBase64Alphabet[(n >> 18) & 63]);
    put(kBase64Alphabet[(n >> 12) & 63]);
    put(kBase64Alphabet[(n >> 6) & 63]);
    put(kBase64Alphabet[n & 63]);
  }
  if (i < data.size()) {
    std::uint32_t n = static_cast<std::uint8_t>(data[i]) << 16;
    if (i + 1 < data.size()) n |= static_cast<std::uint8_t>(data[i + 1]) << 8;
    put(kBase64Alphabet[(n >> 18) & 63]);
    put(kBase64Alphabet[(n >> 12) & 63]);
    put(i + 1 < data.size() ? kBase64Alphabet[(n >> 6) & 63] : '=');
    put('=');
  }
  if (column != 0) out += "\r\n";
}

void AppendQuotedPrintable(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t column = 0;
  for (const char c : text) {
    if (c == '\n') {
      out += "\r\n";
      column = 0;
      continue;
    }
    const auto byte = static_cast<std::uint8_t>(c);
    const bool literal = byte >= 33 && byte <= 126 && c != '=';
    const std::size_t width = literal || c == ' ' ? 1 : 3;
    if (column + width > 75) {
      out += "=\r\n";
      column = 0;
    }
    if (literal || c == ' ') {
      out += c;
    } else {
      out += '=';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
    column += width;
  }
  if (column != 0) out += "\r\n";
}

class CorpusWriter {
 public:
  CorpusWriter(fs::path folder, std::size_t attachment_bytes)
      : folder_(std::move(folder)), attachment_bytes_(attachment_bytes) {
    fs::create_directories(folder_);
  }

  void Generate() {
    for (int i = 0; i < 400; ++i) Write(PlainMessage(i));
    for (int i = 0; i < 150; ++i) Write(QuotedPrintableMessage(i));
    for (int i = 0; i < 12; ++i) Write(MultipartMessage(i));
  }

  int Count() const { return count_; }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  std::string Words(std::size_t length, bool latin1) {
    static constexpr std::string_view kWords[] = {
        "message",  "printer", "report",  "quarter", "invoice", "meeting", "the",    "and",   "of",
        "delivery", "network", "archive", "weekly",  "status",  "update",  "please", "review"};
    static constexpr std::string_view kLatin1[] = {
        "Gr\xFC\xDF"
        "e",
        "K\xF6ln", "M\xFCller", "caf\xE9"};
    std::string text;
    std::size_t line = 0;
    while (text.size() < length) {
      std::string_view word = kWords[rng_() % std::size(kWords)];
      if (latin1 && rng_() % 8 == 0) word = kLatin1[rng_() % std::size(kLatin1)];
      text += word;
      line += word.size() + 1;
      if (line > 68) {
        text += '\n';
        line = 0;
      } else {
        text += ' ';
      }
    }
    return text + "\n";
  }

  std::string Headers(int n, std::string_view kind) {
    std::string h;
    h += "Return-Path: <sender" + std::to_string(n) + "@example.org>\r\n";
    h += "Received: from mail.example.org (mail.example.org [192.0.2.1])\r\n";
    h += "\tby mx.example.net with ESMTP id " + std::to_string(100000 + n) + "\r\n";
    h += "From: =?ISO-8859-1?Q?J=FCrgen_M=FCller?= <juergen" + std::to_string(n) +
         "@example.org>\r\n";
    h += "To: Bob Example <bob@example.net>, carol@example.net\r\n";
    h += "Cc: =?iso-8859-1?q?Ren=E9e?= <renee@example.net>\r\n";
    h += "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?= " + std::string(kind) + " #" +
         std::to_string(n) + "\r\n";
    h += "Date: Tue, 2 Jan 2001 10:00:00 +0100\r\n";
    h += "Message-Id: <" + std::to_string(n) + "." + std::string(kind) + "@example.org>\r\n";
    h += "X-Priority: 3\r\n";
    return h;
  }

  std::string PlainMessage(int n) {
    std::string text = Headers(n, "plain") + "\r\n";
    std::string body = Words(3000 + rng_() % 4000, false);
    for (const char c : body) {
      if (c == '\n') {
        text += "\r\n";
      } else {
        text += c;
      }
    }
    return text;
  }

  std::string QuotedPrintableMessage(int n) {
    std::string text = Headers(n, "qp");
    text += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n";
    text += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    AppendQuotedPrintable(text, Words(8000 + rng_() % 8000, true));
    return text;
  }

  std::string MultipartMessage(int n) {
    const std::string mix = "=_mix_" + std::to_string(n);
    const std::string alt = "=_alt_" + std::to_string(n);
    std::string text = Headers(n, "attachment");
    text += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + mix + "\"\r\n\r\n";
    text += "This is a multi-part message in MIME format.\r\n\r\n";
    text +=
        "--" + mix + "\r\nContent-Type: multipart/alternative; boundary=\"" + alt + "\"\r\n\r\n";
    const std::string words = Words(4000, true);
    text += "--" + alt + "\r\nContent-Type: text/plain; charset=iso-8859-1\r\n";
    text += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    AppendQuotedPrintable(text, words);
    text += "--" + alt + "\r\nContent-Type: text/html; charset=iso-8859-1\r\n";
    text += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    AppendQuotedPrintable(text, "<html><body><p>" + words + "</p></body></html>\n");
    text += "--" + alt + "--\r\n\r\n";

    std::string data(attachment_bytes_, '\0');
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      const std::uint64_t r = rng_();
      for (int b = 0; b < 8; ++b) data[i + b] = static_cast<char>(r >> (8 * b));
    }
    text += "--" + mix + "\r\nContent-Type: application/octet-stream; name=\"data" +
            std::to_string(n) + ".bin\"\r\n";
    text += "Content-Disposition: attachment; filename=\"data" + std::to_string(n) + ".bin\"\r\n";
    text += "Content-Transfer-Encoding: base64\r\n\r\n";
    AppendBase64(text, data);
    text += "--" + mix + "\r\nContent-Type: image/png; name=\"logo.png\"\r\n";
    text += "Content-Transfer-Encoding: base64\r\nContent-ID: <logo@example.org>\r\n\r\n";
    AppendBase64(text, std::string_view(data).substr(0, 20000));
    text += "--" + mix + "--\r\n";
    return text;
  }

  void Write(const std::string& text) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.eml", count_++);
    std::ofstream out(folder_ / name, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write the corpus");
    bytes_ += text.size();
  }

  fs::path folder_;
  std::size_t attachment_bytes_;
  std::mt19937_64 rng_{20240611};
  int count_ = 0;
  std::uint64_t bytes_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Readers

std::vector<std::string> CorpusFiles(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".eml") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What a pass saw, so that neither reader can skip work unnoticed.
struct Tally {
  std::uint64_t parts = 0;
  std::uint64_t lines = 0;
  std::uint64_t names = 0;
};

void VellumoraPass(const std::vector<std::string>& files, const fs::path& scratch, Tally& tally) {
  message::Message msg;
  msg.SetAttachmentTempDirectory(scratch.string());
  for (const std::string& file : files) {
    message::LoadMessageFile(msg, file);
    tally.parts += static_cast<std::uint64_t>(msg.MessageParts().Count());
    tally.lines += static_cast<std::uint64_t>(msg.Body().Count());
    tally.names += msg.Subject().size() + msg.From().Address().size();
    for (int i = 0; i < msg.MessageParts().Count(); ++i) {
      if (const auto* text = dynamic_cast<const message::TextPart*>(&msg.MessageParts()[i])) {
        tally.lines += static_cast<std::uint64_t>(text->Body().Count());
      }
    }
  }
  msg.Clear();
}

#ifdef VELLUMORA_WITH_GMIME
struct GMimeWalk {
  Tally* tally;
  std::string scratch;
  bool discard;  // decode into a null stream instead of files
};

void DecodeGMimePart(GMimeObject* /*parent*/, GMimeObject* object, gpointer data) {
  auto& walk = *static_cast<GMimeWalk*>(data);
  if (!GMIME_IS_PART(object)) return;
  GMimePart* part = GMIME_PART(object);
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return;
  ++walk.tally->parts;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (!g_mime_part_is_attachment(part) && g_mime_content_type_is_type(type, "text", "*")) {
    GMimeStream* memory = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, memory);
    walk.tally->lines += g_mime_stream_length(memory) > 0 ? 1 : 0;
    g_object_unref(memory);
    return;
  }
  if (walk.discard) {
    GMimeStream* null = g_mime_stream_null_new();
    g_mime_data_wrapper_write_to_stream(content, null);
    g_object_unref(null);
    return;
  }
  std::string path = walk.scratch + "/gmimeXXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // Written through a buffer, as the loader's file stream is.
  GMimeStream* file = g_mime_stream_fs_new(fd);
  GMimeStream* buffered = g_mime_stream_buffer_new(file, GMIME_STREAM_BUFFER_BLOCK_WRITE);
  g_object_unref(file);
  g_mime_data_wrapper_write_to_stream(content, buffered);
  g_mime_stream_flush(buffered);
  g_object_unref(buffered);  // closes the descriptor
  unlink(path.c_str());
  if (const char* name = g_mime_part_get_filename(part)) walk.tally->names += std::strlen(name);
}

// GMime's own fastest way in is a memory map; reading through a file stream is what the
// loader does.
GMimeStream* OpenGMimeInput(const std::string& file, bool mapped) {
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + file);
  if (mapped) return g_mime_stream_mmap_new(fd, PROT_READ, MAP_PRIVATE);
  return g_mime_stream_fs_new(fd);
}

// `fastest`: memory-mapped input and decoding into a null stream, GMime's best case; otherwise
// the same work as the loader (file input, attachments decoded into files).
void GMimePass(const std::vector<std::string>& files, const fs::path& scratch, bool fastest,
               Tally& tally) {
  GMimeWalk walk{&tally, scratch.string(), fastest};
  for (const std::string& file : files) {
    GMimeStream* stream = OpenGMimeInput(file, fastest);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (message == nullptr) throw std::runtime_error("GMime cannot parse " + file);
    if (const char* subject = g_mime_message_get_subject(message)) {
      tally.names += std::strlen(subject);
    }
    InternetAddressList* from = g_mime_message_get_from(message);
    tally.names += static_cast<std::uint64_t>(internet_address_list_length(from));
    g_mime_message_foreach(message, DecodeGMimePart, &walk);
    g_object_unref(message);
  }
}
#endif

// User plus system CPU time of this process so far.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One measurement: `passes` timed passes over the corpus after one untimed warm-up pass.
int RunOne(const std::string& reader, const fs::path& corpus, int passes) {
  const std::vector<std::string> files = CorpusFiles(corpus);
  std::uint64_t bytes = 0;
  for (const std::string& file : files) bytes += fs::file_size(file);
  const fs::path scratch = corpus / "scratch";
  fs::create_directories(scratch);

  auto pass = [&](Tally& tally) {
    if (reader == "vellumora") {
      VellumoraPass(files, scratch, tally);
#ifdef VELLUMORA_WITH_GMIME
    } else if (reader == "gmime" || reader == "gmime-best") {
      GMimePass(files, scratch, reader == "gmime-best", tally);
#endif
    } else {
      throw std::runtime_error("unknown reader " + reader);
    }
  };
#ifdef VELLUMORA_WITH_GMIME
  if (reader.starts_with("gmime")) g_mime_init();
#endif
  Tally warm;
  pass(warm);
  Tally tally;
  const double cpu_start = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < passes; ++i) pass(tally);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu_seconds = CpuSeconds() - cpu_start;
  if (!fs::is_empty(scratch)) throw std::runtime_error("attachment files left behind");
  const double messages = static_cast<double>(files.size()) * passes;
  const double megabytes = static_cast<double>(bytes) * passes / 1e6;
  std::printf("%zu %.1f %.0f %.1f %.1f %llu %.3f\n", files.size(), static_cast<double>(bytes) / 1e6,
              messages / seconds, megabytes / seconds, static_cast<double>(PeakRssKb()) / 1024.0,
              static_cast<unsigned long long>(tally.parts / static_cast<unsigned>(passes)),
              cpu_seconds / passes);
  return 0;
}

std::string RunChild(const std::string& reader, const fs::path& corpus, int passes) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string command =
      "'" + self + "' --run " + reader + " '" + corpus.string() + "' " + std::to_string(passes);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start " + command);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pclose(pipe) != 0) throw std::runtime_error(reader + " run failed");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--run") {
      return RunOne(args[1], args[2], std::stoi(args[3]));
    }
    if (args.size() == 3 && args[0] == "--generate") {
      CorpusWriter writer(args[1], std::stoul(args[2]) * 1024 * 1024);
      writer.Generate();
      return 0;
    }
    int passes = 3;
    fs::path base = fs::temp_directory_path();
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == "--passes") {
        passes = std::stoi(args[i + 1]);
      } else if (args[i] == "--dir") {
        base = args[i + 1];
      } else {
        std::cerr << "usage: bench_loader [--passes N] [--dir FOLDER]\n";
        return 2;
      }
    }
    std::string pattern = (base / "bench-loader-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path work = pattern;

    std::vector<std::string> readers = {"vellumora"};
#ifdef VELLUMORA_WITH_GMIME
    readers.push_back("gmime");
    readers.push_back("gmime-best");
#endif
    std::printf("%-18s %-10s %8s %8s %9s %8s %12s %6s\n", "corpus", "reader", "messages", "MB",
                "msgs/s", "MB/s", "peak RSS MB", "parts");
    int status = 0;
    for (const std::size_t megabytes : {1u, 8u}) {
      const fs::path corpus = work / ("attachments-" + std::to_string(megabytes) + "MB");
      CorpusWriter writer(corpus, megabytes * 1024 * 1024);
      writer.Generate();
      for (const std::string& reader : readers) {
        try {
          const std::string line = RunChild(reader, corpus, passes);
          unsigned long files = 0;
          double mb = 0, msgs = 0, mbps = 0, rss = 0;
          unsigned long long parts = 0;
          if (std::sscanf(line.c_str(), "%lu %lf %lf %lf %lf %llu", &files, &mb, &msgs, &mbps, &rss,
                          &parts) != 6) {
            throw std::runtime_error("unexpected output: " + line);
          }
          std::printf("%-18s %-10s %8lu %8.1f %9.0f %8.1f %12.1f %6llu\n",
                      ("attachments " + std::to_string(megabytes) + " MB").c_str(), reader.c_str(),
                      files, mb, msgs, mbps, rss, parts);
          std::fflush(stdout);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s: %s\n", reader.c_str(), e.what());
          status = 1;
        }
      }
      fs::remove_all(corpus);
    }
    fs::remove_all(work);
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_loader: %s\n", e.what());
    return 1;
  }
}

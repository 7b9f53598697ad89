#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/temp_dir.h"
#include "testing/xml_check.h"

namespace test_support {

// What one run of the postrake program left behind.
struct PostrakeRun {
  test_support::ProgramResult result;
  // Whether the run ended with exit code 0 or 2 (a refused log-in or inbox, with the document
  // saved all the same) without the save error line, and the document file exists; and its
  // lines (split at CR LF).
  bool saved = false;
  std::vector<std::string> lines;
};

// How to run postrake beyond the server and the account.
struct PostrakeOptions {
  // The document (default: dir/export.xml).
  std::filesystem::path document;
  // When not empty, takes the program's standard output instead of collecting it.
  std::string standard_output_file;
  // More environment changes, as RunOptions::environment, after TMPDIR is set.
  std::vector<std::string> environment;
  // Runs the program through this command, e.g. {"prlimit", "--fsize=16384", "--"}.
  std::vector<std::string> wrapper;
  // As RunOptions::while_running.
  std::function<void(int pid)> while_running;
  // Whether the password goes on the command line as "p="; without, the environment must
  // give it (see `environment`).
  bool password_argument = true;
};

// The forms of `password` that postrake may put on the wire when it logs in as `user` at
// host:port, written out here from the mechanisms' descriptions: the password, its escapes
// inside the quotes of LOGIN, and the base64 initial responses of PLAIN, XOAUTH2 and
// OAUTHBEARER. None of them may appear in postrake's output.
std::vector<std::string> PasswordForms(const std::string& user, const std::string& password,
                                       const std::string& host, int port);

// Runs the postrake program against host:port with its own empty TMPDIR (dir/tmp), writing
// the document to options.document. Checks what every run must hold: nothing left in TMPDIR
// (no file, no folder), no temporary document file beside the document, no form of the
// password (PasswordForms) in either output stream, and a saved document that ends with CR LF
// and passes the schema.
PostrakeRun RunPostrake(const TempDir& dir, const std::string& host, int port,
                        const std::string& user, const std::string& password,
                        const PostrakeOptions& options);

// The same with the document and the standard output file alone.
PostrakeRun RunPostrake(const TempDir& dir, const std::string& host, int port,
                        const std::string& user, const std::string& password,
                        std::filesystem::path document = {},
                        const std::string& standard_output_file = {});

// The path of the TMPDIR RunPostrake gives the program.
std::filesystem::path PostrakeTmpdir(const TempDir& dir);

// Lines of `lines` from the first equal to `first` up to and including the next equal to
// `last`; empty when `first` is missing.
std::vector<std::string> Block(const std::vector<std::string>& lines, const std::string& first,
                               const std::string& last, int occurrence = 1);

}  // namespace test_support

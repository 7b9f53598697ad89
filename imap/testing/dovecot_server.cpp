/*
 * Runs a private Dovecot on a loopback port for tests, with its configuration, password file, mail
 * homes and log in one temporary directory. The constructor chooses the accounts by whether it
 * runs as root, lays out the files and calls Start, which picks a port, writes the configuration,
 * launches the server and waits until the port accepts. Stop finds the server through its pid file
 * in that directory, so the directory may be removed only after Stop.
 */
#include "imap/testing/dovecot_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace imap::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDovecotProgram = "/usr/sbin/dovecot";

// True when every folder from the root down to `dir` lets other users pass through.
bool ReachableByOthers(const std::filesystem::path& dir) {
  // Tests each prefix in turn: for /a/b these are /, /a and /a/b. One folder without the execute
  // bit for others closes off all below it, and a failed stat counts as closed.
  std::filesystem::path path;
  for (const auto& part : std::filesystem::absolute(dir)) {
    path /= part;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

// TMPDIR when Dovecot's service users can reach into it, else /tmp.
std::filesystem::path TempBase() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0' && ReachableByOthers(dir)) return dir;
  return "/tmp";
}

std::filesystem::path MakeTempDirectory() {
  // mkdtemp writes the final name over the X's, so the string must be writable and afterwards
  // holds the real path.
  std::string pattern = (TempBase() / "vellumora-dovecot-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  // Dovecot's service users must be able to reach the files inside.
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

// Runs a program and returns its exit status (-1 when it could not run).
int Run(const std::vector<std::string>& argv) {
  // The pointers borrow from `argv`, which outlives the call, and execv needs the null at the end.
  // The list is built before the fork, so the child has nothing left to allocate.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // The child either becomes the program or leaves with 127. _exit keeps it from running the
  // parent's exit handlers or flushing its buffers a second time.
  if (pid == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool LookUpUser(const std::string& name, uid_t& uid, gid_t& gid) {
  struct passwd pw;
  struct passwd* result = nullptr;
  char buffer[4096];
  // An unknown name is no error to getpwnam_r: it returns 0 and leaves `result` null, so both are
  // tested.
  if (::getpwnam_r(name.c_str(), &pw, buffer, sizeof buffer, &result) != 0 || result == nullptr) {
    return false;
  }
  uid = pw.pw_uid;
  gid = pw.pw_gid;
  return true;
}

// Creates the mail user unless it exists. Tests running in parallel may race to create it:
// useradd then fails on its lock or on the name, and the next look-up finds the user.
void EnsureMailUser(uid_t& uid, gid_t& gid) {
  const std::string name = DovecotServer::kMailUser;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (LookUpUser(name, uid, gid)) return;
    // The exit status is ignored; the look-up that follows decides.
    Run({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
         "/nonexistent", "--shell", "/usr/sbin/nologin", name});
    if (LookUpUser(name, uid, gid)) return;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("cannot create the mail user " + name);
}

std::string CurrentUserName() {
  struct passwd pw;
  struct passwd* result = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &result) != 0 || result == nullptr) {
    throw std::runtime_error("the current user has no name");
  }
  // pw_name points into `buffer`, so it is copied into the returned string before the buffer goes.
  return pw.pw_name;
}

// Binds with port 0, which makes the kernel choose a free one, and reads the choice back with
// getsockname. The socket is closed before returning so that the server can bind the port.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  if (port == 0) throw std::runtime_error("no free loopback port");
  return port;
}

bool PortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// True while `pid` runs (a zombie that nobody reaps counts as gone).
bool ProcessAlive(pid_t pid) {
  // EPERM means that the process exists but may not be signalled by this user.
  if (::kill(pid, 0) != 0) return errno == EPERM;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter stands two places after the ")" that closes the program name. The name may
  // itself hold blanks or parentheses, hence the search from the end: in "42 (dovecot) S 1" the
  // ")" is at 11 and the state at 13.
  const std::size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
}

// Gives 0 when the file is missing or holds no number, which the callers take as no known process.
pid_t ReadPid(const std::filesystem::path& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

std::string Tail(const std::string& text, std::size_t max) {
  return text.size() <= max ? text : text.substr(text.size() - max);
}

}  // namespace

// An empty text means that the server can be run.
std::string DovecotServer::UnavailableReason() {
  if (::access(kDovecotProgram, X_OK) != 0) {
    return std::string(kDovecotProgram) + " is not installed (package dovecot-imapd)";
  }
  return {};
}

DovecotServer::DovecotServer(std::vector<DovecotUser> users) : users_(std::move(users)) {
  // Root can give the mail, internal and log-in roles to separate accounts. Another user cannot
  // switch accounts, so all roles fall to the current one.
  if (::geteuid() == 0) {
    EnsureMailUser(mail_uid_, mail_gid_);
    internal_user_ = "dovecot";
    login_user_ = "dovenull";
  } else {
    mail_uid_ = ::geteuid();
    mail_gid_ = ::getegid();
    internal_user_ = login_user_ = CurrentUserName();
  }
  root_ = MakeTempDirectory();
  // The destructor does not run when a constructor throws, so the directory is removed here.
  try {
    std::filesystem::create_directories(root_ / "state");
    std::filesystem::create_directories(root_ / "home");
    {
      // The enclosing block closes the file, and so flushes it, before Dovecot starts. User alice
      // with password pw becomes "alice:{PLAIN}pw::::::".
      std::ofstream passwd(root_ / "passwd");
      for (const DovecotUser& u : users_)
        passwd << u.name << ":{PLAIN}" << u.password << "::::::\n";
    }
    // The passdb is read by the auth process, which runs as root or as the internal user.
    ::chmod((root_ / "passwd").c_str(), 0644);
    for (const DovecotUser& u : users_) {
      const std::filesystem::path home = root_ / "home" / u.name;
      std::filesystem::create_directories(home);
      // Homes made by root belong to root, and the mail user could not write to them.
      if (::geteuid() == 0 && ::chown(home.c_str(), mail_uid_, mail_gid_) != 0) {
        throw std::system_error(errno, std::generic_category(), "chown " + home.string());
      }
    }
    Start();
  } catch (...) {
    // With an error code, a failed removal cannot replace the exception being passed on.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    throw;
  }
}

DovecotServer::~DovecotServer() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// The path must agree with the userdb home and mail_location in WriteConfiguration.
Maildir DovecotServer::Inbox(const std::string& user) {
  return Maildir(root_ / "home" / user / "Maildir", mail_uid_, mail_gid_);
}

// Reads the file anew on each call; a log not yet there gives an empty text.
std::string DovecotServer::Log() const {
  std::ifstream in(root_ / "dovecot.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Needs port_ set beforehand. Each call replaces the file, and the stream closes on return, so
// Dovecot finds it complete.
void DovecotServer::WriteConfiguration() {
  const bool as_root = ::geteuid() == 0;
  std::ofstream conf(root_ / "dovecot.conf");
  conf << "protocols = imap\n"
       << "listen = 127.0.0.1\n"
       << "base_dir = " << (root_ / "run").string() << "\n"
       << "state_dir = " << (root_ / "state").string() << "\n"
       << "log_path = " << (root_ / "dovecot.log").string() << "\n"
       << "default_internal_user = " << internal_user_ << "\n"
       << "default_login_user = " << login_user_ << "\n"
       << "ssl = no\n"
       << "disable_plaintext_auth = no\n"
       << "auth_mechanisms = plain login\n"
       << "auth_verbose = yes\n"
       << "auth_failure_delay = 0\n"

       << "first_valid_uid = 1\n"
       << "mail_location = maildir:~/Maildir\n"
       << "mail_fsync = never\n"
       << "passdb {\n"
       << "  driver = passwd-file\n"
       << "  args = scheme=PLAIN username_format=%u " << (root_ / "passwd").string() << "\n"
       << "}\n"
       << "userdb {\n"
       << "  driver = static\n"
       << "  args = uid=" << mail_uid_ << " gid=" << mail_gid_
       << " home=" << (root_ / "home").string() << "/%u\n"
       << "}\n"
       << "service imap-login {\n"
       << "  inet_listener imap {\n"
       << "    address = 127.0.0.1\n"
       << "    port = " << port_ << "\n"
       << "  }\n"
       << "  inet_listener imaps {\n"
       << "    port = 0\n"
       << "  }\n";
  // Only root may chroot, so the service's default is cleared for other users.
  if (!as_root) conf << "  chroot =\n";
  conf << "}\n";
  // No growing delay after failed log-ins from one address: tests fail on purpose.
  conf << "service anvil {\n"
       << "  unix_listener anvil-auth-penalty {\n"
       << "    mode = 0\n"
       << "  }\n";
  if (!as_root) conf << "  chroot =\n";
  conf << "}\n";
}

void DovecotServer::Start() {
  std::string last_log;
  // A free port can be taken by someone else before Dovecot binds it; then try another.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreeLoopbackPort();
    WriteConfiguration();
    const std::string conf = (root_ / "dovecot.conf").string();
    // Dovecot goes to the background, so status 0 does not yet mean that it listens; the loop
    // waits for the port.
    if (Run({kDovecotProgram, "-c", conf}) == 0) {
      const auto deadline = std::chrono::steady_clock::now() + 15s;
      while (std::chrono::steady_clock::now() < deadline) {
        if (PortAccepts(port_)) return;
        const pid_t pid = ReadPid(root_ / "run" / "master.pid");
        // No pid yet means keep waiting. A known process that has gone ends the wait early,
        // without using up the 15 seconds.
        if (pid > 0 && !ProcessAlive(pid)) break;
        std::this_thread::sleep_for(20ms);
      }
    }
    last_log = Log();
    // Clears away this attempt's process and pid file, so the next one does not read an old pid.
    Stop();
  }
  throw std::runtime_error("Dovecot did not start; its log ends:\n" + Tail(last_log, 2000));
}

void DovecotServer::Stop() {
  const std::filesystem::path pid_file = root_ / "run" / "master.pid";
  const pid_t pid = ReadPid(pid_file);
  // kill with 0 or a negative number would signal whole process groups, the caller's own among
  // them.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ProcessAlive(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // Ten seconds after SIGTERM a server still running is killed outright.
  if (ProcessAlive(pid)) ::kill(pid, SIGKILL);
  std::error_code ignored;
  // A pid left behind could later belong to another process, which a second Stop would then
  // signal.
  std::filesystem::remove(pid_file, ignored);
}

}  // namespace imap::testing

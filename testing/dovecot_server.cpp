#include "testing/dovecot_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "testing/base64_text.h"
#include "testing/program_runner.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDovecotProgram = "/usr/sbin/dovecot";

// True when every folder from the root down to `dir` lets other users pass through.
bool ReachableByOthers(const std::filesystem::path& dir) {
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
  std::string pattern = (TempBase() / "vellumora-dovecot-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  // Dovecot's service users must be able to reach the files inside.
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

// Runs a program and returns its exit status (-1 when it could not run).
bool LookUpUser(const std::string& name, uid_t& uid, gid_t& gid) {
  struct passwd pw;
  struct passwd* result = nullptr;
  char buffer[4096];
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
    RunProgram({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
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
  return pw.pw_name;
}

std::string CurrentGroupName() {
  struct group gr;
  struct group* result = nullptr;
  char buffer[4096];
  if (::getgrgid_r(::getegid(), &gr, buffer, sizeof buffer, &result) != 0 || result == nullptr) {
    throw std::runtime_error("the current group has no name");
  }
  return gr.gr_name;
}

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

bool PortAccepts(int port, const std::string& address = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return false;
  }
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Starts Dovecot's master in the foreground as our child. It gets SIGTERM when this
// process ends, so a test that crashes or is killed does not leave a server behind.
pid_t StartInForeground(const std::filesystem::path& conf) {
  const std::string program = kDovecotProgram;
  const std::string config = conf.string();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-F"),
                          const_cast<char*>("-c"), const_cast<char*>(config.c_str()), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  return pid < 0 ? 0 : pid;
}

pid_t ReadPid(const std::filesystem::path& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// The URL-safe base64 of a web token's parts, without padding.
std::string Base64Url(std::string_view bytes) {
  std::string encoded = Base64Text(bytes);
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  for (char& c : encoded) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return encoded;
}

std::string Tail(const std::string& text, std::size_t max) {
  return text.size() <= max ? text : text.substr(text.size() - max);
}

}  // namespace

std::string OAuth2AccessToken(const std::string& key, const std::string& user) {
  const long now = static_cast<long>(::time(nullptr));
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  const std::string claims = R"({"sub":")" + user + R"(","iat":)" + std::to_string(now - 60) +
                             R"(,"exp":)" + std::to_string(now + 3600) + "}";
  const std::string signed_part = Base64Url(header) + "." + Base64Url(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac,
           &mac_length) == nullptr) {
    throw std::runtime_error("HMAC failed");
  }
  return signed_part + "." +
         Base64Url(std::string_view(reinterpret_cast<const char*>(mac), mac_length));
}

std::string DovecotServer::UnavailableReason() {
  if (::access(kDovecotProgram, X_OK) != 0) {
    return std::string(kDovecotProgram) + " is not installed (package dovecot-imapd)";
  }
  return {};
}

DovecotServer::DovecotServer(std::vector<DovecotUser> users, std::optional<DovecotTls> tls,
                             DovecotAuth auth, DovecotExtensions extensions)
    : users_(std::move(users)),
      tls_(std::move(tls)),
      auth_(std::move(auth)),
      extensions_(extensions) {
  if (tls_) tls_host_ = tls_->address;
  host_ = auth_.address;
  if (::geteuid() == 0) {
    EnsureMailUser(mail_uid_, mail_gid_);
    internal_user_ = "dovecot";
    login_user_ = "dovenull";
  } else {
    mail_uid_ = ::geteuid();
    mail_gid_ = ::getegid();
    internal_user_ = login_user_ = CurrentUserName();
    // Service sockets are handed to the internal group, which must then be our own.
    internal_group_setting_ = "default_internal_group = " + CurrentGroupName() + "\n";
  }
  root_ = MakeTempDirectory();
  try {
    std::filesystem::create_directories(root_ / "state");
    std::filesystem::create_directories(root_ / "home");
    {
      std::ofstream passwd(root_ / "passwd");
      for (const DovecotUser& u : users_)
        passwd << u.name << ":{PLAIN}" << u.password << "::::::\n";
    }
    // The passdb is read by the auth process, which runs as root or as the internal user.
    ::chmod((root_ / "passwd").c_str(), 0644);
    if (!auth_.oauth2_key.empty()) {
      // Dovecot looks the key up as <azp>/<alg>/<kid>, "default" for a claim the token lacks,
      // and takes an HMAC key in base64.
      const std::filesystem::path keys = root_ / "oauth2-keys" / "default" / "HS256";
      std::filesystem::create_directories(keys);
      std::ofstream(keys / "default") << Base64Text(auth_.oauth2_key);
      std::ofstream(root_ / "oauth2.conf")
          << "introspection_mode = local\n"
          << "local_validation_key_dict = fs:posix:prefix=" << (root_ / "oauth2-keys").string()
          << "/\n"
          << "username_attribute = sub\n";
      for (const auto& entry :
           std::filesystem::recursive_directory_iterator(root_ / "oauth2-keys")) {
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
      }
      ::chmod((root_ / "oauth2-keys").c_str(), 0755);
      ::chmod((root_ / "oauth2.conf").c_str(), 0644);
    }
    for (const DovecotUser& u : users_) {
      const std::filesystem::path home = root_ / "home" / u.name;
      std::filesystem::create_directories(home);
      if (::geteuid() == 0 && ::chown(home.c_str(), mail_uid_, mail_gid_) != 0) {
        throw std::system_error(errno, std::generic_category(), "chown " + home.string());
      }
    }
    Start();
  } catch (...) {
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

Maildir DovecotServer::Inbox(const std::string& user) {
  return Maildir(root_ / "home" / user / "Maildir", mail_uid_, mail_gid_);
}

std::string DovecotServer::Log() const {
  std::ifstream in(root_ / "dovecot.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void DovecotServer::WriteConfiguration() {
  const bool as_root = ::geteuid() == 0;
  std::ofstream conf(root_ / "dovecot.conf");
  conf << "protocols = imap\n"
       << "listen = " << host_ << "\n"
       << "base_dir = " << (root_ / "run").string() << "\n"
       << "state_dir = " << (root_ / "state").string() << "\n"
       << "log_path = " << (root_ / "dovecot.log").string() << "\n"
       << "default_internal_user = " << internal_user_ << "\n"
       << "default_login_user = " << login_user_ << "\n"
       << internal_group_setting_;
  if (tls_) {
    conf << "ssl = yes\n"
         << "ssl_cert = <" << tls_->cert_file << "\n"
         << "ssl_key = <" << tls_->key_file << "\n";
  } else {
    conf << "ssl = no\n";
  }
  std::string mechanisms;
  for (const std::string& mechanism : auth_.mechanisms) {
    mechanisms += (mechanisms.empty() ? "" : " ") + mechanism;
  }
  conf << "disable_plaintext_auth = " << (auth_.plaintext_auth ? "no" : "yes") << "\n"
       << "auth_mechanisms = " << mechanisms << "\n"
       << "auth_verbose = yes\n"
       << "auth_failure_delay = 0\n"

       << "first_valid_uid = 1\n"
       << "mail_location = maildir:~/Maildir\n"
       << "mail_fsync = never\n";
  if (extensions_.compress) {
    // imap_zlib builds on the zlib plugin, which reads stored mail that is compressed too
    // (plain files stay as they are).
    conf << "mail_plugins = $mail_plugins zlib\n"
         << "protocol imap {\n"
         << "  mail_plugins = $mail_plugins imap_zlib\n"
         << "}\n";
  }
  if (!auth_.oauth2_key.empty()) {
    conf << "passdb {\n"
         << "  driver = oauth2\n"
         << "  mechanisms = xoauth2 oauthbearer\n"
         << "  args = " << (root_ / "oauth2.conf").string() << "\n"
         << "}\n";
  }
  conf << "passdb {\n"
       << "  driver = passwd-file\n"
       << "  args = scheme=PLAIN username_format=%u " << (root_ / "passwd").string() << "\n";
  if (!auth_.oauth2_key.empty()) {
    // Tokens are the oauth2 passdb's alone; a password is no token.
    std::string password_mechanisms;
    for (const std::string& mechanism : auth_.mechanisms) {
      if (mechanism != "xoauth2" && mechanism != "oauthbearer") {
        password_mechanisms += " " + mechanism;
      }
    }
    conf << "  mechanisms =" << password_mechanisms << "\n";
  }
  conf << "}\n"
       << "userdb {\n"
       << "  driver = static\n"
       << "  args = uid=" << mail_uid_ << " gid=" << mail_gid_
       << " home=" << (root_ / "home").string() << "/%u\n"
       << "}\n"
       << "service imap-login {\n"
       << "  inet_listener imap {\n"
       << "    address = " << host_ << "\n"
       << "    port = " << port_ << "\n"
       << "  }\n"
       << "  inet_listener imaps {\n";
  if (tls_) {
    conf << "    address = " << tls_host_ << "\n"
         << "    port = " << tls_port_ << "\n"
         << "    ssl = yes\n";
  } else {
    conf << "    port = 0\n";
  }
  conf << "  }\n";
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
    if (tls_) {
      tls_port_ = tls_->port;
      while (tls_port_ == 0 || tls_port_ == port_) tls_port_ = FreeLoopbackPort();
    }
    WriteConfiguration();
    master_pid_ = StartInForeground(root_ / "dovecot.conf");
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (master_pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (PortAccepts(port_, host_) && (!tls_ || PortAccepts(tls_port_, tls_host_))) return;
      int status = 0;
      if (::waitpid(master_pid_, &status, WNOHANG) == master_pid_) {
        master_pid_ = 0;  // it gave up (the port was taken, or the configuration is wrong)
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    last_log = Log();
    Stop();
  }
  throw std::runtime_error("Dovecot did not start; its log ends:\n" + Tail(last_log, 2000));
}

void DovecotServer::Stop() {
  if (master_pid_ <= 0) return;
  // master.pid names the master process; it is our child, which we reap below.
  pid_t pid = ReadPid(root_ / "run" / "master.pid");
  if (pid <= 0) pid = master_pid_;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  while (::waitpid(master_pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(master_pid_, SIGKILL);
      ::waitpid(master_pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  master_pid_ = 0;
  std::error_code ignored;
  std::filesystem::remove(root_ / "run" / "master.pid", ignored);
}

}  // namespace test_support

/*
 * Mounts real FUSE file systems for tests by running the programs that serve them (bindfs, sshfs,
 * fusefat) as child processes. One class does the shared work: it enters a mount namespace, starts
 * the program, waits until the mount shows, and undoes both at the end. The others prepare what
 * their program needs, an SSH server or a formatted image, and hand over its command line. A step
 * that fails leaves a reason and the later steps are skipped. The mounts belong to the namespace
 * of the thread that made them, so the objects must be destroyed on that thread.
 */
#include "support/fuse_mounts.h"
#include "support/eventually.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace zaltrin::test {
namespace {

using namespace std::chrono_literals;

// The device number of a folder changes when a file system is mounted over it, which is how the
// wait below notices the mount.
std::optional<dev_t> device_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

// Starts argv with its output and its diagnostics (the programs' chatter) thrown away; the error number, or
// 0.
int spawn_quiet(std::vector<std::string> argv, pid_t& pid) {
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which is this function's own copy and must not
  // change until the spawn is done.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawnp returns the error number rather than setting errno, and looks the program up on
  // PATH when its name has no slash.
  const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Runs argv and waits for it; why it failed, or none.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  pid_t pid = -1;
  if (const int error = spawn_quiet(argv, pid); error != 0) return argv[0] + ": " + std::strerror(error);
  int status = 0;
  // A program ended by a signal counts as failed, as does any exit code but 0.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return argv[0] + " failed";
  return std::nullopt;
}

// A TCP port on 127.0.0.1 that nothing listens on now; 0 when none could be had.
int free_local_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // The port in address is still 0 here, which has the kernel choose a free one; getsockname then
  // tells which.
  if (socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (socket >= 0) ::close(socket);
  return port;
}

bool accepts_connections(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Also false when no socket could be made, since connect fails on a descriptor of -1.
  const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

}  // namespace

FuseProgramMount::FuseProgramMount(std::vector<std::string> argv, const std::filesystem::path& mount_point)
    : mount_point_(mount_point) {
  if ((reason_ = namespace_.enter())) return;
  std::filesystem::create_directories(mount_point);
  // Taken before the program starts; later, a fast mount could already be in place and no change
  // would ever be seen.
  const auto before = device_of(mount_point);
  // Started from this thread, the program lives in its mount namespace.
  if (const int error = spawn_quiet(argv, pid_); error != 0) {
    reason_ = argv[0] + ": " + std::strerror(error);
    pid_ = -1;
    return;
  }
  for (const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
       std::chrono::steady_clock::now() < deadline;) {
    if (device_of(mount_point) != before) {
      mounted_ = true;
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Already reaped, so the number may go to another process; -1 keeps the destructor from
      // signalling it.
      pid_ = -1;
      reason_ = argv[0] + " ended before it mounted";
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  // The program still runs here and pid_ is kept, so the destructor ends it.
  reason_ = argv[0] + " did not mount in time";
}

FuseProgramMount::~FuseProgramMount() {
  // Detaching works even while files on the mount are open, where a plain unmount would fail as
  // busy.
  if (mounted_) (void)::umount2(mount_point_.c_str(), MNT_DETACH);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

CachingView::CachingView(const std::filesystem::path& from, const std::filesystem::path& to)
    : mount_({"bindfs", "-f", from.string(), to.string()}, to) {}

SftpShare::SftpShare(const std::filesystem::path& from, const std::filesystem::path& to,
                     const std::filesystem::path& work_dir) {
  if ((reason_ = namespace_.enter())) return;
  const int port = free_local_port();
  if (port == 0) {
    reason_ = "no free port on 127.0.0.1";
    return;
  }
  if ((reason_ = start_server(work_dir, port))) return;
  // The host key is newly made and so unknown to ssh, which must neither refuse it nor note it in
  // the user's own file. BatchMode makes ssh fail rather than stop to ask for a password.
  const std::string options = "IdentityFile=" + (work_dir / "login_key").string() +
                              ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes";
  mount_.emplace(std::vector<std::string>{"sshfs", "-f", "-p", std::to_string(port), "-o", options,
                                          "root@127.0.0.1:" + from.string(), to.string()},
                 to);
}

// The server: its own keys and configuration in work_dir, its privilege separation folder on a tmpfs over
// /run that only this thread's namespace sees. Answers once it accepts connections; why it did not, or none.
std::optional<std::string> SftpShare::start_server(const std::filesystem::path& work_dir, int port) {
  // The tmpfs comes first: it covers what /run held, so the folder has to be made on it.
  if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || ::mkdir("/run/sshd", 0755) != 0)
    return std::string("no /run/sshd: ") + std::strerror(errno);
  std::filesystem::create_directories(work_dir);
  // The first key identifies the server, the second logs the client in; the public half of the
  // second becomes the list of accepted keys.
  for (const char* key : {"host_key", "login_key"}) {
    if (auto why = run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (work_dir / key).string()}))
      return why;
  }
  // Throws if authorized_keys is there already, so each share needs a work_dir of its own.
  std::filesystem::copy_file(work_dir / "login_key.pub", work_dir / "authorized_keys");
  // The stream is a temporary, closed at the end of this statement, so the configuration is fully
  // written before sshd reads it.
  std::ofstream(work_dir / "sshd_config")
      << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << (work_dir / "host_key").string()
      << "\nAuthorizedKeysFile " << (work_dir / "authorized_keys").string()
      << "\nPermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nPidFile none\n"
         "Subsystem sftp internal-sftp\n";
  if (const int error =
          spawn_quiet({"/usr/sbin/sshd", "-D", "-f", (work_dir / "sshd_config").string()}, server_);
      error != 0) {
    server_ = -1;
    return std::string("sshd: ") + std::strerror(error);
  }
  for (const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
       std::chrono::steady_clock::now() < deadline;) {
    if (accepts_connections(port)) return std::nullopt;
    int status = 0;
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      return "sshd ended before it listened";
    }
    std::this_thread::sleep_for(50ms);
  }
  return "sshd did not listen in time";
}

SftpShare::~SftpShare() {
  // Done by hand because members are destroyed only after this body: sshfs would otherwise lose
  // its server before its mount was gone.
  mount_.reset();
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    int status = 0;
    ::waitpid(server_, &status, 0);
  }
}

FatCard::FatCard(const std::filesystem::path& work_dir, unsigned megabytes)
    : image_(work_dir / "card.img"), root_(work_dir / "fat") {
  std::filesystem::create_directories(root_);
  // Empties an image left from before; a missing one is fine, as the fopen below creates it.
  if (::truncate(image_.c_str(), 0) != 0 && errno != ENOENT) reason_ = "cannot reset the image";
  if (!reason_) {
    if (FILE* file = std::fopen(image_.c_str(), "w")) std::fclose(file);
    // Widened before the shift: in 32 bits, 4096 megabytes would wrap to 0. A value of 64 gives
    // 67108864 bytes, which the file system need not store until they are written.
    if (::truncate(image_.c_str(), static_cast<off_t>(megabytes) << 20) != 0)
      reason_ = "cannot size the image";
  }
  if (!reason_) reason_ = run({"mkfs.vfat", image_.string()});
  if (!reason_)
    mount_.emplace(std::vector<std::string>{"fusefat", "-f", "-o", "rw+", image_.string(), root_.string()},
                   root_);
}

}  // namespace zaltrin::test

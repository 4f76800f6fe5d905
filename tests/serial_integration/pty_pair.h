// A pseudo-terminal pair made by socat: the library opens |library_path()|, the test plays the
// device on |device_path()| (raw, no echo). The pair goes when the object does.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace telvor::test {

class PtyPair {
 public:
  PtyPair(const std::filesystem::path& folder, const std::string& name) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    library_ = (folder_ / name).string();
    device_ = (folder_ / (name + ".device")).string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string a = "pty,raw,echo=0,link=" + library_;
      const std::string b = "pty,raw,echo=0,link=" + device_;
      ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !(exists(library_) && exists(device_)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // waiting for socat to start, not for time to pass
    }
    fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~PtyPair() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool ok() const { return fd_ >= 0; }
  const std::string& library_path() const { return library_; }

  // Writes |bytes|, giving up when the pair takes nothing for 500 ms (nobody reads the other end).
  void write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 500) <= 0) return;
    }
  }
  // Reads what the library wrote until |count| bytes came or |limit| passed.
  std::string read(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      const auto n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  static bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
  }
  std::filesystem::path folder_;
  std::string library_, device_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

}  // namespace telvor::test

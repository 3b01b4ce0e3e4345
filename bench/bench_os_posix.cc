// The system-specific part of bench_support.h on POSIX.
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "bench/bench_support.h"

namespace vardek::bench {

void RawReplaceFile(const std::string& path, const std::vector<ByteSpan>& spans) {
  const std::string fresh = path + ".new";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) Fail("raw create " + fresh + ": " + std::strerror(errno));
  for (const ByteSpan& s : spans) {
    for (size_t done = 0; done < s.size;) {
      const ssize_t w = ::write(fd, s.data + done, s.size - done);
      if (w <= 0) Fail("raw write " + fresh + ": " + std::strerror(errno));
      done += static_cast<size_t>(w);
    }
  }
  if (::fsync(fd) != 0) Fail("raw fsync " + fresh + ": " + std::strerror(errno));
  if (::close(fd) != 0) Fail("raw close " + fresh + ": " + std::strerror(errno));
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    Fail("raw rename " + fresh + ": " + std::strerror(errno));
  }
}

void RawAppendFlushed(const std::string& path, std::string_view bytes, int times) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND, 0644);
  if (fd < 0) Fail("raw create " + path + ": " + std::strerror(errno));
  for (int k = 0; k < times; ++k) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w <= 0) Fail("raw write " + path + ": " + std::strerror(errno));
      done += static_cast<size_t>(w);
    }
    if (::fsync(fd) != 0) Fail("raw fsync " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
  ::unlink(path.c_str());
}

int RunSelf(const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) Fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) Fail(std::string("waitpid: ") + std::strerror(errno));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

uint64_t PeakMemoryBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // "... kB"
  }
  return 0;
}

}  // namespace vardek::bench
